#include "tavix/hardware/matrix_backends_p.h"

#include "tavix/platform/spi.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavix::hardware::detail {

namespace {

const std::vector<int> kMosiPins{10, 20};
const std::vector<int> kSclkPins{11, 21};
const std::vector<int> kCsPins{7, 8, 16, 17, 18};
// Chip-select pins of each port, as listed in kCsPins, and the line each one is.
struct PortPins {
    int mosi, sclk;
    std::vector<std::pair<int, int>> cs;  // pin, line
};
const PortPins kPorts[2] = {{10, 11, {{7, 1}, {8, 0}}}, {20, 21, {{16, 2}, {17, 1}, {18, 0}}}};

std::string pin_list(const std::vector<int>& pins) {
    std::string text = "[";
    for (std::size_t i = 0; i < pins.size(); ++i) text += (i ? ", " : "") + std::to_string(pins[i]);
    return text + "]";
}

void check_pin(const char* name, int pin, const std::vector<int>& valid) {
    if (std::find(valid.begin(), valid.end(), pin) == valid.end())
        throw std::invalid_argument(std::string("Invalid ") + name + " pin " + std::to_string(pin) +
                                    ". Valid pins: " + pin_list(valid));
}

} // namespace

MatrixBackend::~MatrixBackend() = default;

int coerce_rotate(int val) {
    if (val >= 0 && val <= 3) return val;
    switch (val) {
    case 90: return 1;
    case 180: return 2;
    case 270:
    case -90: return 3;
    default: throw std::invalid_argument("rotate must be 0..3 or degrees (0, 90, 180, 270, -90)");
    }
}

int scaled_level(double level, int scale) {
    const double clamped = std::isnan(level) || level >= 1.0 ? 1.0 : level <= 0.0 ? 0.0 : level;
    // The default rounding mode rounds halves to even.
    return static_cast<int>(std::nearbyint(clamped * scale));
}

std::pair<int, int> spi_port_and_device(int mosi_pin, int sclk_pin, int cs_pin) {
    check_pin("MOSI", mosi_pin, kMosiPins);
    check_pin("SCLK", sclk_pin, kSclkPins);
    check_pin("CS", cs_pin, kCsPins);
    for (int port = 0; port < 2; ++port) {
        const PortPins& p = kPorts[port];
        if (p.mosi != mosi_pin) continue;
        if (p.sclk != sclk_pin) break;
        std::vector<int> own;
        for (auto [pin, line] : p.cs) {
            if (pin == cs_pin) return {port, line};
            own.push_back(pin);
        }
        throw std::invalid_argument("CS pin " + std::to_string(cs_pin) + " does not belong to SPI port " +
                                    std::to_string(port) + ". Valid pins: " + pin_list(own));
    }
    throw std::invalid_argument("MOSI and SCLK pins must belong to the same SPI bus");
}

SPIBackend::SPIBackend(int width, int height, int mosi_pin, int sclk_pin, int cs_pin, int rotate,
                       int block_orientation, bool blocks_arranged_in_reverse_order)
    : width(width), height(height) {
    std::tie(_port, _device_number) = spi_port_and_device(mosi_pin, sclk_pin, cs_pin);
    const int cascaded = std::max(1, static_cast<int>(std::floor(width / 8.0)));
    auto serial = platform::open_spi_device(_port, platform::ChipSelect::native(_device_number),
                                            {.mode = platform::MAX7219Chain::SPI_MODE,
                                             .speed_hz = platform::MAX7219Chain::DEFAULT_SPEED_HZ});
    // The rotation is checked once the serial interface exists.
    const int turns = coerce_rotate(rotate);
    _device = std::make_unique<platform::MAX7219Chain>(
        std::move(serial), platform::MAX7219Chain::Options{.cascaded = cascaded,
                                                           .rotate = turns,
                                                           .block_orientation = block_orientation,
                                                           .blocks_arranged_in_reverse_order =
                                                               blocks_arranged_in_reverse_order});
    _device->contrast(_contrast);
}

void SPIBackend::display_image(const MonoFrame& img) { _device->display(img.bitmap()); }

void SPIBackend::clear() { display_image(MonoFrame(_device->width(), _device->height())); }

void SPIBackend::set_brightness(double level) {
    _contrast = scaled_level(level, 255);
    _device->contrast(_contrast);
}

I2CBackend::I2CBackend(int width, int height, int i2c_bus, int i2c_address)
    : width(width), height(height), i2c_bus(i2c_bus) {
    _i2c = platform::open_i2c_bus(platform::SCL, platform::SDA);
    _matrix = std::make_unique<platform::HT16K33Matrix8x8>(*_i2c, i2c_address);
    _matrix->fill(0);
    _matrix->set_brightness(_brightness);
}

void I2CBackend::display_image(const MonoFrame& img) {
    _matrix->fill(0);
    const int h = std::min(img.height(), height), w = std::min(img.width(), width);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) _matrix->set_pixel(x, y, img.lit(x, y));
    _matrix->show();
}

void I2CBackend::clear() {
    _matrix->fill(0);
    _matrix->show();
}

void I2CBackend::set_brightness(double level) {
    _brightness = scaled_level(level, 15);
    _matrix->set_brightness(_brightness);
}

} // namespace tavix::hardware::detail
