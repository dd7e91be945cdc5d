#pragma once
// LedMatrix (also DotGrid): an LED dot-matrix display, either a chain of MAX7219-driven 8x8
// modules on an SPI port (8 rows, a multiple of 8 columns) or an HT16K33 8x8 matrix on the
// I2C bus.
//
// The display's picture is kept in a 1-bit frame of exactly its size: the size the device
// shows, which for a MAX7219 chain turned a quarter or three quarters (rotate 90 or 270) is
// 8 columns by 8 * modules rows, and otherwise the width and height given. Drawing (set_text,
// set_pixel) changes only the frame; show() sends it; clear() blanks frame and display at
// once; set_brightness acts at once. Text is drawn in the Tiny5x7 font, its glyph tops on
// row (height - 7) / 2 (rounded down) plus the given y.
//
// Scrolling: scroll_text draws the text once into a strip (a display width of blank, gap
// columns, the text, a display width of blank) and the scroll timer shows one display-sized
// window of it per step, one column further each step. At the end of a pass that does not
// loop the scroll stops, the display is cleared and "ON_SCROLL_COMPLETE" is emitted. The gap
// is not held in memory and positions along the strip are 64-bit, so any gap is a run of
// blank frames that costs nothing.
//
// Thread: everything runs on the thread that made the display (the GUI thread); the scroll
// advances only while its event loop runs, and the handlers run inside the step. No lock.
// Destruction stops the scroll timer before the device is released.
//
// Errors: construction raises std::invalid_argument for bad sizes, pins, rotation or
// interface name, and lets the device's errors through (std::runtime_error on a board without
// the bus, std::system_error from the bus). show, clear and set_brightness let device errors
// through. A scroll step never throws: a failure is printed as "Scroll error: <what>" and the
// same step is tried again at the next tick.
#include "tavix/hardware/MonoFrame.h"
#include "tavix/hardware/Tiny5x7.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/named_events.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace tavix::hardware {

namespace detail {
class MatrixBackend;
}

// Named constructor parameters of LedMatrix, with their defaults:
// LedMatrix("spi", 32, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8}).
struct LedMatrixOptions {
    // SPI pins (BCM): data 10 or 20, clock 11 or 21, chip select 8 or 7 on port 0 (10, 11),
    // 18, 17 or 16 on port 1 (20, 21). Required for "spi".
    std::optional<int> mosi_pin;
    std::optional<int> sclk_pin;
    std::optional<int> cs_pin;
    // Quarter turns 0..3 or degrees 0, 90, 180, 270, -90.
    int rotate = 0;
    // How far each module is turned on the board, in degrees (0, 90, 180, 270, -90).
    int block_orientation = 90;
    // The leftmost module is the last one of the chain.
    bool blocks_arranged_in_reverse_order = true;
    // Kept for the caller's information: the HT16K33 is always reached on the board's
    // SCL/SDA bus.
    int i2c_bus = 1;
    int i2c_address = 0x70;
};

class LedMatrix : public HardwareComponent {
    Q_OBJECT
public:
    using Options = LedMatrixOptions;
    using Handler = NamedEvents::Handler;
    using HandlerId = NamedEvents::HandlerId;

    // interface: "spi" or "i2c", letter case and surrounding blanks ignored. For "spi":
    // height must be 8 ("MAX7219 height must be 8 (got N)"), width a multiple of 8 ("For
    // MAX7219: width must be a multiple of 8"), and the three pins given ("SPI interface
    // requires explicit mosi_pin, sclk_pin, and cs_pin"). Another name: "interface must be
    // 'spi' or 'i2c'", before any device is touched. The display is neither cleared nor shown.
    // width_ and height_ then hold the size of the display as the device shows it (see above).
    LedMatrix(const QString& interface, int width, int height, Options options = {});
    ~LedMatrix() override;
    LedMatrix(const LedMatrix&) = delete;
    LedMatrix& operator=(const LedMatrix&) = delete;

    const QString interface;
    const int width_;
    const int height_;

    // ---- Drawing

    // Remembers text and adds its glyph pixels to the frame (nothing is darkened or sent).
    virtual void set_text(const QString& text, int x, int y);
    void display_text(const QString& text, int x, int y) { set_text(text, x, y); }
    QString get_text() const { return _current_text; }
    // Pixels outside the display are ignored (set) or dark (get). The frame only.
    void set_pixel(int x, int y, bool state);
    bool get_pixel(int x, int y) const;
    // Sends the frame to the display.
    virtual void show();
    // New blank frame, empty text, display blanked at once. A scroll goes on.
    virtual void clear();
    // Clamped to 0.0..1.0 (not-a-number: 1.0), remembered, applied at once.
    void set_brightness(double level);
    double get_brightness() const { return _last_brightness; }
    int get_size_width() const { return width_; }
    int get_size_height() const { return height_; }
    std::pair<int, int> get_size() const { return {width_, height_}; }

    // ---- Scrolling and events

    // Stops any scroll (blanking the display), draws the text into the strip and starts the
    // timer: one column per step, every max(10, 1000 / max(1, speed)) ms (truncated; a
    // not-a-number speed gives 1000 ms). The first step comes one interval later.
    void scroll_text(const QString& text, double speed = 20.0, bool loop = false, int gap = 4);
    // Stops the timer, forgets the scroll and clears (also when nothing scrolls). No event.
    void stop_scroll();
    bool is_scrolling() const { return _is_scrolling; }
    // Adds a handler for "ON_SCROLL_COMPLETE" (the only name); std::invalid_argument
    // "Unknown event: " + name otherwise. A handler that throws is skipped silently.
    HandlerId on(const QString& event_name, Handler handler);
    bool remove_handler(HandlerId id);
    // Clears, frames each whole 8-column block (rows 0..7) and numbers it 1, 2, ... 9, 0 with
    // set_text, then shows. On a MAX7219 chain turned upright (taller than wide) the blocks
    // are the 8-row bands, top to bottom, each digit's top on its band's top row. Pixels
    // outside the display are dropped.
    void orientation_test();

    // ---- Internals, public for tests

    // The scroll in progress. The strip (canvas) is canvas_w columns by height_ rows: width_
    // + gap blank columns, the text (text_w columns from text_x), width_ blank columns. Only
    // the part after the gap is held, as `held`, whose column 0 is strip column held_x (the
    // gap), so a gap of any size costs nothing.
    struct ScrollData {
        MonoFrame held;
        std::int64_t held_x;
        std::int64_t text_x;
        std::int64_t text_w;
        std::int64_t canvas_w;
        std::int64_t current_x;
        std::int64_t max_x;
        bool loop;
        // Strip columns left .. left + width - 1; those outside the strip are dark.
        MonoFrame window(std::int64_t left, int width) const;
    };
    const std::optional<ScrollData>& scroll_data() const { return _scroll_data; }
    const QTimer& scroll_timer() const { return _scroll_timer; }
    const MonoFrame& frame() const { return _frame; }
    const Tiny5x7& font() const { return _tiny; }
    const detail::MatrixBackend& backend() const { return *_backend; }
    // Scroll step interval in ms for a speed in columns per second.
    static int scroll_interval_ms(double speed);
    void _emit(const QString& event_name);
    // One scroll step; the timer's slot. Never throws (see above).
    void _scroll_step();

private:
    LedMatrix(QString interface, std::unique_ptr<detail::MatrixBackend> backend);
    static std::unique_ptr<detail::MatrixBackend> make_backend(const QString& interface, int width, int height,
                                                               const Options& options);
    void scroll_step_unguarded();
    // Row of the glyph tops that centres the font vertically.
    int text_row() const;

    MonoFrame _frame;
    Tiny5x7 _tiny{1};
    std::unique_ptr<detail::MatrixBackend> _backend;
    NamedEvents _event_handlers;
    bool _is_scrolling = false;
    double _last_brightness = 1.0;
    QString _current_text;
    QTimer _scroll_timer;
    std::optional<ScrollData> _scroll_data;
};

using DotGrid = LedMatrix;

} // namespace tavix::hardware
