#pragma once
// CharDisplay: an HD44780 character display driven in 4-bit mode, either through a PCF8574
// I2C backpack (the expander's eight outputs carry RS, RW, EN, the backlight and D4..D7) or
// straight over GPIO pins (RS, EN, D4..D7 and optionally RW).
//
//     CharDisplay lcd({.cols = 20, .rows = 4});            // I2C, address detected
//     CharDisplay lcd({.address = 0x27});                  // I2C at 0x27 or a free substitute
//     CharDisplay lcd({.rs_pin = 25, .en_pin = 24, .d4_pin = 23, .d5_pin = 17, .d6_pin = 18, .d7_pin = 22});
//     lcd.init();
//     lcd.write_at(1, 3, "Hello");
//
// Construction touches no pin and no bus, so a program may make its displays before the Qt
// application exists. init() does the hardware set-up (pins claimed against the other
// displays of the process, or an I2C address chosen, verified and claimed through the
// BusBroker with the address's lock), then the controller's start-up sequence; a later
// init() only clears the display and homes the cursor. cleanup() gives everything back, and
// the display may be initialised again afterwards (not after a clean-up at the application's
// end: see Application end).
//
// Timing: every wait is a blocking sleep on tavix::platform::Clock (virtual in tests). A
// byte costs 3 ms on the I2C bus (two nibbles, each EN held 1 ms and 0.5 ms after it
// falls) and 2 ms on the parallel bus; each instruction adds a 2 ms wait; write() and
// write_at() hold the caller for 2 s after the text. The hold ends early, in steps of at most
// 10 ms, once the application's interrupt is set, once the application is ending, or once
// cleanup() (or the destructor) has started: the text is on the display already.
//
// Threads: every operation runs on its caller's thread. Each byte goes out under the bus
// lock (on the I2C bus the address's re-entrant lock, on the parallel bus the display's own),
// so text and cursor moves from several threads interleave byte by byte, never inside a byte.
// cleanup() may run on the GUI thread while another thread writes: it takes the same lock
// between two bytes, and from then on nothing reaches the bus or the pins: the writer's next
// byte fails ("call init() first"), as every operation after cleanup() does until the next
// init() (see Application end for the exceptions). init() is for one thread while no other thread uses the display; the class-wide state
// (the count, the pins held, the address claims) is locked, so displays may be set up, cleaned
// up and deleted on different threads. The deferred steps (the `cleared` signal, the
// return-home instruction after a software reset) run on timers of the emitter's thread (the
// thread that made the display), whichever thread asked for them, as operations of the display:
// the destructor waits for one that runs, and one due after it began does nothing.
//
// Application end (tavix::application_ending()):
//   - A display cleaned up while the application ends (by the registry's clean-up, normally) is
//     released for good: every later call, init() included, returns at once without touching
//     the bus or the pins, holding, signalling or failing, and the display never claims its
//     address or pins again. A write in flight on another thread ends quietly at its next byte.
//   - A display still set up (one the program did not register) carries out every call in
//     full, so a farewell written in aboutToQuit is shown whole; write() skips its hold. (On
//     the parallel bus only before the registry's clean-up, which releases every GPIO pin:
//     after it the board's error for a released pin reaches the caller.)
//   - Otherwise an operation on a display that is not set up fails as it always does, with one
//     exception outside the ending: while a registry clean-up holds the program's handlers,
//     an operation that finds the display released returns quietly (a worker writing while the
//     registry releases the display ends without an error).
// While tavix::handlers_held() is true (a registry clean-up, or the application ending) no
// signal of the display is emitted.
//
// Lifetime: the destructor may run on any thread. It releases what cleanup() releases, then
// waits for every operation of the display in flight on other threads (each ends at its next
// byte or hold step) and for a deferred step that runs; a registry clean-up of the display in
// progress on another thread finishes first, and one that comes later passes over it. So a
// receiver of the display's signals must not block on the thread that deletes the display (a
// blocking queued call to it, or waiting for that thread): the two would wait for each other.
// Destroying the display from a receiver of its own signals connected directly (on the thread
// of the operation that emits) is safe: that operation returns at once, without touching the
// display.
// Lost transfers: the controller pairs nibbles into bytes, so a nibble that did not arrive
// (a write refused twice, a failed EN pulse, a bus error between a byte's two nibbles) puts
// every later byte out of step. The display remembers it, and before its next byte brings the
// controller back with the initialisation by instruction (which works from any nibble phase),
// restores what it had been told until then (line mode, display switches, entry mode, the
// custom characters sent, the address counter) and sends again the bytes sent since (up to
// 128 of them). One such attempt per operation of the display (an operation of another display
// made from a receiver has its own): a backpack that stays silent costs each operation one more
// refused write, not one per byte. The clean-up only wakes the controller (the initialisation
// by instruction) before it switches the display off and clears it.
//
// Errors: set-up failures are printed by init(), which then returns normally; a transfer
// lost during init()'s sequence reaches its caller. Other bus failures are absorbed or printed
// as each operation says, and the others reach the caller.
#include "tavix/shared/hardware_component.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tavix::platform {
class I2CBus;
}

namespace tavix::hardware::detail {
class ControllerMirror;
}

namespace tavix::hardware {

// The display's signals; a display's emitter is its member `signals`.
class LCDSignalEmitter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    // set_backlight: the new state.
    void backlightChanged(bool on);
    // write: the text form written, after the 2 s hold.
    void textWritten(const QString& text);
    // set_cursor: the clamped column and row.
    void cursorMoved(int col, int row);
    // clear: 3 ms after the instruction, from the emitter thread's event loop.
    void cleared();
};

// Named constructor parameters of CharDisplay, with their defaults.
struct CharDisplayOptions {
    // I2C address of the backpack (a whole number, or text holding one); no value: detect.
    QVariant address{};
    // Characters per row and rows; whole-number conversion (16.0 and "16" are 16).
    QVariant cols = 16;
    QVariant rows = 2;
    // Index into CharDisplay::COMMON_PMAPS; outside 0..2 selects map 0.
    int pmap_index = 0;
    // Backlight state to start with (truth value).
    QVariant backlight = true;
    // BCM pins of the parallel bus; an RS pin (0 included) selects it. An RW pin of 0 counts
    // as no RW line.
    std::optional<int> rs_pin{};
    std::optional<int> en_pin{};
    std::optional<int> d4_pin{};
    std::optional<int> d5_pin{};
    std::optional<int> d6_pin{};
    std::optional<int> d7_pin{};
    std::optional<int> rw_pin{};
};

class CharDisplay : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    using Options = CharDisplayOptions;

    // Which expander output (bit 0..7) carries each line.
    struct PinMap {
        int RS, RW, EN, BL, D4, D5, D6, D7;
        bool operator==(const PinMap&) const = default;
    };

    // HD44780 instructions and their flags.
    static constexpr int CLEAR = 0x01;
    static constexpr int RETURN_HOME = 0x02;
    static constexpr int ENTRY_MODE_SET = 0x04;
    static constexpr int DISPLAY_CONTROL = 0x08;
    static constexpr int FUNCTION_SET = 0x20;
    static constexpr int SET_CGRAM_ADDR = 0x40;
    static constexpr int SET_DDRAM_ADDR = 0x80;
    static constexpr int ENTRY_LEFT = 0x02;
    static constexpr int ENTRY_NOSHIFT = 0x00;
    static constexpr int DISPLAY_ON = 0x04;
    static constexpr int FUNCTION_2LINE = 0x08;
    // Milliseconds: the wait after every instruction, the clear delay (the `cleared` signal,
    // the return home of a software reset), and how long EN is held high for one nibble.
    static constexpr int CMD_DELAY_MS = 2;
    static constexpr int CLEAR_DELAY_MS = 3;
    static constexpr int EN_PULSE_MS = 1;

    // The three common backpack wirings.
    static constexpr std::array<PinMap, 3> COMMON_PMAPS{{
        {0, 1, 2, 3, 4, 5, 6, 7},
        {0, 1, 3, 2, 4, 5, 6, 7},
        {4, 5, 6, 7, 0, 1, 2, 3},
    }};
    // Backpack addresses tried, in this order, by detection and the fallback searches.
    static constexpr std::array<int, 9> COMMON_LCD_ADDRESSES{0x27, 0x3F, 0x26, 0x23, 0x20, 0x38, 0x3E, 0x3D, 0x3C};

    // Converts and stores the options; no pin, bus or class-wide change. cols and rows that
    // are no whole number fail here with the conversion's error. Selects BCM numbering when
    // none is set; std::runtime_error when the GPIO library is missing.
    explicit CharDisplay(Options options = {}, QObject* parent = nullptr);
    // Releases what cleanup() releases (display off, pins or address claim, the count), without
    // the `cleared` signal; ends the holds of writers on other threads and waits for every
    // operation of the display in flight on other threads. Any thread; safe from a directly
    // connected receiver of the display's signals (see Lifetime above).
    ~CharDisplay() override;
    CharDisplay(const CharDisplay&) = delete;
    CharDisplay& operator=(const CharDisplay&) = delete;

    // Displays whose hardware set-up succeeded and that were not cleaned up yet.
    static int instance_count();
    // GPIO pins held by parallel-bus displays.
    static std::set<int> gpio_pins_used();

    // ---- Start-up

    // First call: hardware set-up (a failure is printed, then "LCD init failed: hardware
    // setup unsuccessful", and init returns), then the start-up sequence, leaving the display
    // cleared, on, cursor hidden. Once initialised: clear now, return home 3 ms later. A bus
    // error during the sequence, or a transfer it lost (after the byte path's own line), reaches
    // the caller and leaves the display uninitialised; the next init repeats the sequence.
    void init();

    // ---- Text, cursor, custom characters, backlight

    // One data byte per character of the text form (the low 8 bits of each code point; codes
    // 0..7 show the custom characters; nothing is wrapped or cut), then a 2 s hold (cut short
    // by the interrupt, the application's end or a clean-up), then textWritten. On either bus
    // before set-up or after cleanup() it fails at the first byte: no hold, no signal.
    void write(const QVariant& text);
    // set_cursor(col, row), then write(text). Row first.
    void write_at(const QVariant& row, const QVariant& col, const QVariant& text);
    // Column first. Both are whole-number converted and clamped to the display; rows 2 and 3
    // start at cols and 0x40 + cols. std::out_of_range for a row clamped to 4 or more (a
    // display set to more than four rows), before anything is sent.
    void set_cursor(const QVariant& col, const QVariant& row);
    // The clear instruction; `cleared` follows 3 ms later.
    void clear();
    // Custom character slot & 7 from the first eight rows of bitmap8 (low five bits each,
    // bit 4 the leftmost dot). std::out_of_range when bitmap8 has fewer than eight rows,
    // before anything is sent. Leaves the controller addressing CGRAM: move the cursor or
    // clear before writing text.
    void create_char(const QVariant& slot, const QVariantList& bitmap8);
    // Stores the truth value of `on`; on the I2C bus while set up (not after cleanup()), writes
    // the backlight bit to the backpack at once (a failure is printed; no enable pulse goes
    // with it, so it leaves the controller in step); then backlightChanged.
    void set_backlight(const QVariant& on);

    bool is_initialized() const { return _initialized; }
    // A transfer was lost since the controller was last known in step.
    bool out_of_step() const;
    int get_cols() const { return _cols; }
    int get_rows() const { return _rows; }
    bool is_backlight_on() const { return _bl; }
    // Numbers only (truncated; true is 1), else tavix::TypeError; no range check; used by the
    // next set_cursor.
    void set_cols(const QVariant& cols);
    void set_rows(const QVariant& rows);

    // Display off and cleared when initialised, then the bus given back: the parallel pins
    // driven low (and released when this is the only display counted), or on I2C the
    // backpack's outputs driven low under the address lock and the address claim released.
    // Counts the display down. Never fails: errors are printed ("Cleanup warning: ..."), except
    // for pins the board's own clean-up has released already, which it leaves alone silently.
    // A text hold in progress on another thread ends at once; a byte in progress is waited for,
    // and no later one reaches the bus. No `cleared` while the program's handlers are held.
    // While the application ends, releases the display for good (see Application end).
    void cleanup() override;

    LCDSignalEmitter signals;

    // ---- State, for inspection

    bool is_parallel() const { return _parallel; }
    const PinMap& pin_map() const { return _pm; }
    const QVariant& init_address() const { return _init_address; }
    // The I2C address in use, once chosen.
    std::optional<int> addr() const { return _addr; }
    // The address's lock, once set up on the I2C bus (kept after clean-up; the bus is closed).
    std::recursive_mutex* lock() const { return _lock; }
    bool hardware_setup_done() const { return _hardware_setup_done; }
    bool claimed() const { return _claimed; }
    bool gpio_setup_done() const { return _gpio_setup_done; }

    // ---- Internals, public for tests

    // Hardware set-up, once: true when ready; false after a failure it printed.
    bool _ensure_hardware_setup();
    // Probes addr; when nothing acknowledges there, may move addr to an answering common
    // address that is not claimed.
    bool _verify_i2c_device();
    // The first common address that is not claimed and answers.
    std::optional<int> _auto_detect_lcd();
    // requested_addr when it is not claimed, else a free substitute (no probe).
    int _find_available_address(int requested_addr);

    // Byte path: an instruction (then the command wait) or data, high nibble first. On a bus
    // that is not set up: "call init() first", or nothing (false) on a display released for
    // good or while a registry clean-up holds the handlers outside the application's end.
    bool _cmd(int v);
    bool _data(int v);
    bool _send(int value, bool rs);
    // I2C only (nothing on the parallel bus): one nibble, one expander byte, the EN pulse.
    void _write4(int nibble, bool rs);
    std::uint8_t _pins(bool rs, bool rw, bool en, int d) const;
    void _write_byte(int b);
    void _strobe(int base);

    void _software_reset();
    void _hardware_reset();

    // Parallel bus.
    void _write4_parallel(int nibble, bool rs);
    void _hardware_reset_parallel();
    void _cleanup_gpio_pins();

private:
    // One operation of this display on the calling thread: counted for the destructor, which
    // waits for those of other threads and cuts those of its own thread loose; it holds the
    // operation's one attempt at a resync.
    class Scope;
    struct Life;

    void setup_parallel();
    void setup_i2c();
    void probe(int address);
    void wake_nibble(int nibble);
    // The four nibbles that bring the controller to 4-bit mode from any state.
    void wake_sequence(bool after_loss);
    // Brings the controller back in step after a lost transfer (bus lock held).
    void resync_locked();
    // An expander byte; `transfer`: part of a nibble's transfer, so that a byte refused twice
    // puts the controller out of step (a backlight-only byte latches nothing).
    void write_expander(int b, bool transfer);
    bool bus_open() const { return _parallel ? _gpio_setup_done.load() : _i2c_open.load(); }
    // A byte for a bus that is not open: the error, or false when it is to end quietly.
    bool refuse_byte() const;
    // Runs `step` CLEAR_DELAY_MS ms later on the emitter's thread, whichever thread asks.
    void defer(std::function<void()> step);
    // `cleared`, CLEAR_DELAY_MS ms later; nothing while the program's handlers are held.
    void defer_cleared();
    void hold_text(unsigned cut_epoch);
    void shut_down(bool signal_cleared);
    // The lock each byte goes out under; std::runtime_error before set-up.
    std::recursive_mutex& bus_lock() const;
    bool rw_wired() const { return _rw && *_rw != 0; }
    // RS, EN, D4..D7 and the RW pin when wired, in that order (the pins given).
    std::vector<int> parallel_pins() const;

    std::atomic<bool> _initialized = false;
    std::atomic<bool> _hardware_setup_done = false;
    std::atomic<bool> _claimed = false;
    std::atomic<bool> _gpio_setup_done = false;
    // The backpack's address may be written: from the claim to the clean-up's last byte.
    std::atomic<bool> _i2c_open = false;
    // What the controller was told; guarded by the bus lock.
    std::unique_ptr<detail::ControllerMirror> _mirror;
    // Serialises the parallel bus's bytes with its clean-up.
    mutable std::recursive_mutex _parallel_lock;
    // Cleaned up while the application ends: every call returns at once from then on.
    std::atomic<bool> _retired = false;
    // Raised by every clean-up: holds that began before it end.
    std::atomic<unsigned> _hold_epoch = 0;
    // Cut off by the destructor before anything else; the deferred steps hold it.
    std::shared_ptr<Life> _life;
    // Operations in flight (Scope), for the destructor.
    std::mutex _ops_mutex;
    std::condition_variable _ops_done;
    int _ops = 0;
    std::atomic<int> _cols;
    std::atomic<int> _rows;
    std::atomic<bool> _bl;
    PinMap _pm;
    bool _parallel;
    std::recursive_mutex* _lock = nullptr;
    QVariant _init_address;
    std::shared_ptr<platform::I2CBus> _i2c;
    std::optional<int> _addr;
    std::optional<int> _rs, _en, _d4, _d5, _d6, _d7, _rw;
};

} // namespace tavix::hardware
