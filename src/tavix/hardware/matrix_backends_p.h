#pragma once
// Not API: the two device back ends of LedMatrix and the rotation codes of the SPI one.
//
// A back end owns its device for its whole life and never closes it; every operation runs on
// the caller's thread and lets every device or bus error through.
#include "tavix/hardware/MonoFrame.h"
#include "tavix/platform/ht16k33.h"
#include "tavix/platform/i2c.h"
#include "tavix/platform/max7219.h"

#include <memory>
#include <optional>
#include <utility>

namespace tavix::hardware::detail {

class MatrixBackend {
public:
    virtual ~MatrixBackend();
    // Shows the picture now.
    virtual void display_image(const MonoFrame& img) = 0;
    // Turns every LED off now.
    virtual void clear() = 0;
    // 0.0 darkest .. 1.0 brightest (clamped; not-a-number is 1.0), mapped onto the device's
    // scale with halves to even, stored, then sent.
    virtual void set_brightness(double level) = 0;
    // The level last stored, on the device's scale.
    virtual int device_level() const = 0;
    // (columns, rows) of the picture the device shows whole.
    virtual std::pair<int, int> canvas_size() const = 0;
};

// Quarter turns 0..3 as they are; degrees 0, 90, 180, 270, -90 as their quarter turns;
// std::invalid_argument "rotate must be 0..3 or degrees (0, 90, 180, 270, -90)" otherwise.
int coerce_rotate(int val);

// level clamped to 0..1 (NaN: 1), times scale, rounded with halves to even.
int scaled_level(double level, int scale);

// The SPI port and chip-select line that three pins select; std::invalid_argument naming the
// first pin that is wrong, in the order data, clock, chip select, pair, port.
std::pair<int, int> spi_port_and_device(int mosi_pin, int sclk_pin, int cs_pin);

class SPIBackend final : public MatrixBackend {
public:
    SPIBackend(int width, int height, int mosi_pin, int sclk_pin, int cs_pin, int rotate = 0,
               int block_orientation = 0, bool blocks_arranged_in_reverse_order = false);

    void display_image(const MonoFrame& img) override;
    void clear() override;
    void set_brightness(double level) override;
    int device_level() const override { return _contrast; }
    // The chain's own size after its rotation: 8 * modules x 8, or 8 x 8 * modules when
    // turned a quarter or three quarters.
    std::pair<int, int> canvas_size() const override { return {_device->width(), _device->height()}; }

    const platform::MAX7219Chain& device() const { return *_device; }
    int port() const { return _port; }
    int device_number() const { return _device_number; }

    const int width;
    const int height;

private:
    int _port = 0;
    int _device_number = 0;
    std::unique_ptr<platform::MAX7219Chain> _device;
    int _contrast = 160;
};

class I2CBackend final : public MatrixBackend {
public:
    I2CBackend(int width, int height, int i2c_bus = 1, int i2c_address = 0x70);

    void display_image(const MonoFrame& img) override;
    void clear() override;
    void set_brightness(double level) override;
    int device_level() const override { return _brightness; }
    // width x height as given; the matrix shows their overlap with its 8 x 8.
    std::pair<int, int> canvas_size() const override { return {width, height}; }

    const platform::HT16K33Matrix8x8& matrix() const { return *_matrix; }

    const int width;
    const int height;
    const int i2c_bus;  // kept; the matrix is always on the board's SCL/SDA bus

private:
    std::unique_ptr<platform::I2CBus> _i2c;
    std::unique_ptr<platform::HT16K33Matrix8x8> _matrix;
    int _brightness = 8;
};

} // namespace tavix::hardware::detail
