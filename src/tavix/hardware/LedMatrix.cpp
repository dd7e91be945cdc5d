#include "tavix/hardware/LedMatrix.h"

#include "tavix/hardware/matrix_backends_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

namespace {

const QString kScrollComplete = QStringLiteral("ON_SCROLL_COMPLETE");

// a / b rounded toward minus infinity (b > 0), in 64 bits so that a may be any difference of
// ints.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); }

int saturated(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString normalised(const QString& interface) { return interface.trimmed().toLower(); }

} // namespace

std::unique_ptr<detail::MatrixBackend> LedMatrix::make_backend(const QString& interface, int width, int height,
                                                               const Options& o) {
    if (interface == u"spi") {
        if (height != 8) throw std::invalid_argument("MAX7219 height must be 8 (got " + std::to_string(height) + ")");
        if (((width % 8) + 8) % 8 != 0) throw std::invalid_argument("For MAX7219: width must be a multiple of 8");
        if (!o.mosi_pin || !o.sclk_pin || !o.cs_pin)
            throw std::invalid_argument("SPI interface requires explicit mosi_pin, sclk_pin, and cs_pin");
        return std::make_unique<detail::SPIBackend>(width, height, *o.mosi_pin, *o.sclk_pin, *o.cs_pin, o.rotate,
                                                    o.block_orientation, o.blocks_arranged_in_reverse_order);
    }
    if (interface == u"i2c") return std::make_unique<detail::I2CBackend>(width, height, o.i2c_bus, o.i2c_address);
    throw std::invalid_argument("interface must be 'spi' or 'i2c'");
}

LedMatrix::LedMatrix(const QString& interface_name, int width, int height, Options options)
    : LedMatrix(normalised(interface_name), make_backend(normalised(interface_name), width, height, options)) {}

// The frame takes the size the device shows, so a turned chain is drawn whole.
LedMatrix::LedMatrix(QString interface_name, std::unique_ptr<detail::MatrixBackend> backend)
    : HardwareComponent(nullptr),
      interface(std::move(interface_name)),
      width_(backend->canvas_size().first),
      height_(backend->canvas_size().second),
      _frame(width_, height_),
      _backend(std::move(backend)),
      _event_handlers({kScrollComplete}) {
    connect(&_scroll_timer, &QTimer::timeout, this, &LedMatrix::_scroll_step);
}

LedMatrix::~LedMatrix() {
    // No step may reach the device once it starts going away.
    _scroll_timer.stop();
    _scroll_data.reset();
    _is_scrolling = false;
}

int LedMatrix::text_row() const { return saturated(floor_div(std::int64_t{height_} - _tiny.height, 2)); }

void LedMatrix::set_text(const QString& text, int x, int y) {
    _current_text = text;
    // Held within the int range: a row past it is off the frame either way.
    _tiny.draw(_frame, {x, saturated(std::int64_t{text_row()} + y)}, text);
}

void LedMatrix::set_pixel(int x, int y, bool state) {
    if (x >= 0 && x < width_ && y >= 0 && y < height_) _frame.putpixel(x, y, state ? 255 : 0);
}

bool LedMatrix::get_pixel(int x, int y) const {
    if (x < 0 || x >= width_ || y < 0 || y >= height_) return false;
    return _frame.getpixel(x, y) > 0;
}

void LedMatrix::show() { _backend->display_image(_frame); }

void LedMatrix::clear() {
    _frame = MonoFrame(width_, height_);
    _current_text.clear();
    _backend->clear();
}

void LedMatrix::set_brightness(double level) {
    _last_brightness = std::isnan(level) || level >= 1.0 ? 1.0 : level <= 0.0 ? 0.0 : level;
    _backend->set_brightness(_last_brightness);
}

int LedMatrix::scroll_interval_ms(double speed) {
    // std::max(1.0, NaN) is 1.0.
    return std::max(10, static_cast<int>(std::trunc(1000.0 / std::max(1.0, speed))));
}

void LedMatrix::scroll_text(const QString& text, double speed, bool loop, int gap) {
    stop_scroll();
    // The strip's columns in 64 bits: two display widths, the gap and the text need not fit an
    // int.
    const std::int64_t text_w = _tiny.text_width(text);
    const std::int64_t canvas_w = 2 * std::int64_t{width_} + gap + text_w;
    MonoFrame held(saturated(2 * std::int64_t{width_} + text_w), height_);
    _tiny.draw(held, {width_, text_row()}, text);
    _scroll_data = ScrollData{std::move(held), gap, std::int64_t{width_} + gap, text_w, canvas_w, 0, canvas_w - width_,
                              loop};
    _is_scrolling = true;
    _scroll_timer.start(scroll_interval_ms(speed));
}

MonoFrame LedMatrix::ScrollData::window(std::int64_t left, int width) const {
    const int rows = held.height();
    // The text columns that the window shows; strip columns below 0 or from canvas_w on do not
    // exist (a negative gap may put text there).
    const std::int64_t from = std::max({left, text_x, std::int64_t{0}});
    const std::int64_t to = std::min({left + width, text_x + text_w, canvas_w});
    if (from >= to) return MonoFrame(width, rows);
    // A scroll step's window lies within the held columns: one crop.
    const std::int64_t lo = left - held_x, hi = lo + width;
    if (lo >= 0 && hi <= held.width() && (left >= 0 || text_x >= 0))
        return held.crop(static_cast<int>(lo), 0, static_cast<int>(hi), rows);
    MonoFrame shown(width, rows);
    shown.paste(held.crop(static_cast<int>(from - held_x), 0, static_cast<int>(to - held_x), rows),
                static_cast<int>(from - left), 0);
    return shown;
}

void LedMatrix::stop_scroll() {
    if (_scroll_timer.isActive()) _scroll_timer.stop();
    _is_scrolling = false;
    _scroll_data.reset();
    clear();
}

LedMatrix::HandlerId LedMatrix::on(const QString& event_name, Handler handler) {
    return _event_handlers.on(event_name, std::move(handler));
}

bool LedMatrix::remove_handler(HandlerId id) { return _event_handlers.remove(id); }

void LedMatrix::_emit(const QString& event_name) { _event_handlers.emit(event_name); }

void LedMatrix::_scroll_step() {
    try {
        scroll_step_unguarded();
    } catch (...) {
        // The step is not advanced: the next tick tries the same window again.
        print_line("Scroll error: " + QString::fromStdString(error_text(std::current_exception())));
    }
}

void LedMatrix::scroll_step_unguarded() {
    if (!_scroll_data || !_is_scrolling) return;
    ScrollData& s = *_scroll_data;
    // A window reaching past a narrow strip reads dark there.
    _frame.paste(s.window(s.current_x, width_));
    show();
    ++s.current_x;
    if (s.current_x > s.max_x) {
        if (s.loop) {
            s.current_x = 0;
        } else {
            stop_scroll();
            _emit(kScrollComplete);
        }
    }
}

void LedMatrix::orientation_test() {
    clear();
    // A chain turned upright runs its modules down the frame: 8-row bands instead of 8-column
    // blocks.
    const bool bands = interface == u"spi" && height_ > width_;
    const int blocks = std::max(1, (bands ? height_ : width_) / 8);
    for (int i = 0; i < blocks; ++i) {
        const int x0 = bands ? 0 : 8 * i;
        const int y0 = bands ? 8 * i : 0;
        for (int d = 0; d < 8; ++d) {
            set_pixel(x0 + d, y0, true);
            set_pixel(x0 + d, y0 + 7, true);
            set_pixel(x0, y0 + d, true);
            set_pixel(x0 + 7, y0 + d, true);
        }
        set_text(QString::number((i + 1) % 10), x0 + 2, bands ? y0 - text_row() : 0);
    }
    show();
}

} // namespace tavix::hardware
