#include "tavix/hardware/CharDisplay.h"

#include "tavix/hardware/char_display_mirror_p.h"
#include "tavix/hardware/char_display_p.h"
#include "tavix/hardware/i2c_sensor_lib/bus_broker.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_released_p.h"
#include "tavix/platform/i2c.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tavix::hardware {

namespace detail {

CharDisplayClassState& char_display_state() {
    static CharDisplayClassState* s = new CharDisplayClassState;  // lives for the whole process
    return *s;
}

} // namespace detail

using platform::Clock;
using namespace std::chrono_literals;

namespace {

detail::CharDisplayClassState& state() { return detail::char_display_state(); }

std::unique_lock<std::recursive_mutex> lock_state() { return std::unique_lock(state().mutex); }

// What the Linux I2C driver reports when no device acknowledges the address.
constexpr int kNoAcknowledge = EREMOTEIO;
// Pause after a probe that a device acknowledged, and before repeating a refused write.
constexpr auto kBusPause = 10ms;
// How long write() holds its caller after the text, and the step in which it looks whether the
// hold is to end early.
constexpr auto kTextHold = 2s;
constexpr auto kHoldStep = 10ms;
// The initialisation by instruction: the wait after each of the three "8-bit interface"
// nibbles (the first needs more than 4.1 ms) and after the "4-bit interface" one.
constexpr double kWakeWaitMs = 5;
constexpr double kFourBitWaitMs = 1;
constexpr int kResetAttempts = 3;
// Row starts of the four rows: 0x00, 0x40, cols, 0x40 + cols.
constexpr int kRowStarts = 4;

void sleep_ms(double ms) {
    Clock::sleep_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

QString what_of(const std::exception_ptr& error) { return QString::fromStdString(error_text(error)); }

// A geometry setter's value: a number (or bool), else a TypeError naming the parameter.
int number_param(const QVariant& value, const char* name) {
    if (!is_number(value) && !is_bool(value))
        throw TypeError(std::string(name) + " must be an int, got " + kind_name(value).toStdString());
    return to_int(value, name);
}

bool is_claimed(int address) { return BusBroker::claimed_addrs().contains(address); }

// What loading the display's module does, before anything of the display is made: the GPIO
// library must be there, and BCM numbering is chosen when none is. Gives back `parent`.
QObject* with_gpio_ready(QObject* parent) {
    if (!gpio::available())
        throw std::runtime_error("CharDisplay needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
    return parent;
}

} // namespace

// ---- operations in flight

class CharDisplay::Scope {
public:
    enum Budget { Shared, NoResync };

    // An operation nested in one of the same display on this thread shares its resync attempt;
    // one of another display (made from a receiver) has its own.
    explicit Scope(CharDisplay& display, Budget budget = Shared) : display_(&display), outer_(t_innermost) {
        if (budget == Shared && outer_ && outer_->display_ == &display && !outer_->gone_) root_ = outer_->root_;
        if (budget == NoResync) resync_tried_ = true;
        t_innermost = this;
        std::lock_guard lock(display._ops_mutex);
        ++display._ops;
    }
    ~Scope() {
        t_innermost = outer_;
        if (gone_) return;  // the display was destroyed from a receiver of this operation
        std::lock_guard lock(display_->_ops_mutex);
        if (--display_->_ops == 0) display_->_ops_done.notify_all();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The display was destroyed on this thread while this operation was in a receiver.
    bool gone() const { return gone_; }

    // One attempt per operation; a byte sent outside any operation may always try.
    static bool may_resync(const CharDisplay& display) {
        for (Scope* s = t_innermost; s; s = s->outer_) {
            if (s->display_ != &display || s->gone_) continue;
            if (s->root_->resync_tried_) return false;
            s->root_->resync_tried_ = true;
            return true;
        }
        return true;
    }

    // The destructor on this thread: its operations here stop counting and touch the display no
    // more. Gives how many there were.
    static int abandon(const CharDisplay& display) {
        int n = 0;
        for (Scope* s = t_innermost; s; s = s->outer_) {
            if (s->display_ != &display || s->gone_) continue;
            s->gone_ = true;
            ++n;
        }
        return n;
    }

private:
    static thread_local Scope* t_innermost;

    CharDisplay* display_;
    Scope* outer_;
    Scope* root_ = this;
    bool gone_ = false;
    bool resync_tried_ = false;
};

thread_local CharDisplay::Scope* CharDisplay::Scope::t_innermost = nullptr;

// What a deferred step holds of its display: the destructor cuts it off before anything else,
// so a step either finds the display gone or runs as an operation in flight, which the
// destructor waits for.
struct CharDisplay::Life {
    std::mutex mutex;
    CharDisplay* display = nullptr;
};

// ---- construction and class-wide state

CharDisplay::CharDisplay(Options options, QObject* parent)
    : HardwareComponent(with_gpio_ready(parent)),
      _cols(to_int(options.cols, "cols")),
      _rows(to_int(options.rows, "rows")),
      _bl(truth(options.backlight)),
      _pm(options.pmap_index >= 0 && options.pmap_index < int(COMMON_PMAPS.size()) ? COMMON_PMAPS[options.pmap_index]
                                                                                  : COMMON_PMAPS[0]),
      _parallel(options.rs_pin.has_value()),
      _init_address(options.address) {
    _mirror = std::make_unique<detail::ControllerMirror>();
    _life = std::make_shared<Life>();
    _life->display = this;
    if (_parallel) {
        _rs = options.rs_pin;
        _en = options.en_pin;
        _d4 = options.d4_pin;
        _d5 = options.d5_pin;
        _d6 = options.d6_pin;
        _d7 = options.d7_pin;
        _rw = options.rw_pin;
    }
    guard_leaving();
}

CharDisplay::~CharDisplay() {
    // Deleted on another thread than the registry's clean-up: that clean-up of the display
    // finishes first, or passes over it.
    leave();
    {
        const std::lock_guard lock(_life->mutex);
        _life->display = nullptr;
    }
    ++_hold_epoch;
    try {
        shut_down(false);
    } catch (...) {
        // Nothing may leave a destructor; shut_down prints what it meets.
    }
    // An operation on another thread ends at its next byte (the bus is closed) or hold step; it
    // must leave before the members it uses go. One of this thread is in a receiver of ours: it
    // returns from there without touching the display.
    std::unique_lock lock(_ops_mutex);
    _ops -= Scope::abandon(*this);
    _ops_done.wait(lock, [this] { return _ops == 0; });
}

bool CharDisplay::out_of_step() const { return _mirror->lost(); }

int CharDisplay::instance_count() {
    const auto lock = lock_state();
    return state().instance_count;
}

std::set<int> CharDisplay::gpio_pins_used() {
    const auto lock = lock_state();
    return state().gpio_pins_used;
}

// ---- hardware set-up

bool CharDisplay::_ensure_hardware_setup() {
    // Another display's set-up or clean-up, or this one's clean-up, waits; a display released
    // for good claims nothing again.
    const auto lock = lock_state();
    if (_retired) return false;
    if (_hardware_setup_done) return true;
    try {
        if (_parallel)
            setup_parallel();
        else
            setup_i2c();
    } catch (...) {
        const QString why = what_of(std::current_exception());
        if (_gpio_setup_done) _cleanup_gpio_pins();
        print_line(QStringLiteral("LCD hardware setup failed: ") + why);
        return false;
    }
    _hardware_setup_done = true;
    return true;
}

std::vector<int> CharDisplay::parallel_pins() const {
    std::vector<int> pins;
    for (const std::optional<int>& pin : {_rs, _en, _d4, _d5, _d6, _d7})
        if (pin) pins.push_back(*pin);
    if (rw_wired()) pins.push_back(*_rw);
    return pins;
}

void CharDisplay::setup_parallel() {
    // Every line needs its pin before any pin is touched.
    const std::pair<const char*, const std::optional<int>*> lines[] = {
        {"rs_pin", &_rs}, {"en_pin", &_en}, {"d4_pin", &_d4}, {"d5_pin", &_d5}, {"d6_pin", &_d6}, {"d7_pin", &_d7}};
    QStringList missing;
    for (const auto& [name, pin] : lines)
        if (!*pin) missing << QString::fromLatin1(name);
    if (!missing.isEmpty())
        throw std::invalid_argument("Parallel LCD needs a pin for each of RS, EN and D4 to D7; not given: " +
                                    missing.join(QStringLiteral(", ")).toStdString());

    const std::vector<int> pins = parallel_pins();
    std::set<int> conflicts;
    for (int pin : pins)
        if (state().gpio_pins_used.contains(pin)) conflicts.insert(pin);
    if (!conflicts.empty()) {
        QStringList listed;
        for (int pin : conflicts) listed << QString::fromStdString(std::to_string(pin));
        throw std::runtime_error("GPIO pins {" + listed.join(QStringLiteral(", ")).toStdString() +
                                 "} already in use by another LCD instance");
    }

    std::vector<int> configured;
    try {
        for (int pin : pins) {
            gpio::setup(pin, gpio::OUT, {.initial = gpio::LOW});
            configured.push_back(pin);
        }
    } catch (...) {
        // A refused pin leaves nothing behind: the pins set up before it are released.
        try {
            if (!configured.empty()) gpio::cleanup(configured);
        } catch (...) {
            // The refusal is what the caller reports.
        }
        throw;
    }
    _gpio_setup_done = true;
    state().gpio_pins_used.insert(pins.begin(), pins.end());
    ++state().instance_count;
    _hardware_reset_parallel();
}

void CharDisplay::setup_i2c() {
    _i2c = BusBroker::get_bus();
    if (is_none(_init_address)) {
        print_line(QStringLiteral("No address specified, auto-detecting LCD..."));
        _addr = _auto_detect_lcd();
        if (!_addr) throw std::runtime_error("No LCD found on I2C bus");
        print_line(QStringLiteral("LCD auto-detected at 0x") + hex_text(*_addr));
    } else {
        const int requested = to_int(_init_address, "address");
        _addr = _find_available_address(requested);
        if (*_addr != requested)
            print_line(QStringLiteral("LCD: Address 0x%1 already in use, using 0x%2 instead")
                           .arg(hex_text(requested), hex_text(*_addr)));
    }
    _lock = &BusBroker::get_addr_lock(*_addr);
    const int chosen = *_addr;
    if (!_verify_i2c_device())
        throw std::runtime_error("No I2C device found at 0x" + hex_text(*_addr).toStdString());
    if (*_addr != chosen) _lock = &BusBroker::get_addr_lock(*_addr);
    if (!BusBroker::claim_address(*_addr))
        throw std::runtime_error("I2C address 0x" + hex_text(*_addr).toStdString() + " already in use");
    _claimed = true;
    _i2c_open = true;
    ++state().instance_count;
    _hardware_reset();
}

void CharDisplay::probe(int address) {
    _i2c->writeto(address, {0x00});
    Clock::sleep_for(kBusPause);
}

bool CharDisplay::_verify_i2c_device() {
    if (!_i2c || !_addr || _retired) return false;
    try {
        probe(*_addr);
        return true;
    } catch (const std::system_error& e) {
        if (e.code().value() != kNoAcknowledge) return false;
        print_line(QStringLiteral("No I2C device detected at 0x") + hex_text(*_addr));
        print_line(QStringLiteral("Scanning for LCD at common addresses..."));
        for (int candidate : COMMON_LCD_ADDRESSES) {
            if (candidate == *_addr || is_claimed(candidate)) continue;
            try {
                probe(candidate);
                _addr = candidate;
                return true;
            } catch (...) {
                // Not there: the next one.
            }
        }
        return false;
    } catch (...) {
        print_line(QStringLiteral("I2C verification error at 0x%1: %2").arg(hex_text(*_addr), what_of(std::current_exception())));
        return false;
    }
}

std::optional<int> CharDisplay::_auto_detect_lcd() {
    if (_retired) return std::nullopt;
    _i2c = BusBroker::get_bus();
    for (int candidate : COMMON_LCD_ADDRESSES) {
        if (is_claimed(candidate)) continue;
        try {
            probe(candidate);
            return candidate;
        } catch (...) {
            // Not there: the next one.
        }
    }
    return std::nullopt;
}

int CharDisplay::_find_available_address(int requested_addr) {
    if (!is_claimed(requested_addr)) return requested_addr;
    for (int candidate : COMMON_LCD_ADDRESSES)
        if (!is_claimed(candidate)) return candidate;
    for (int offset = 1; offset <= 15; ++offset) {
        const int candidate = (requested_addr + offset) & 0x7F;
        if (candidate >= 0x20 && !is_claimed(candidate)) return candidate;
    }
    // Claimed, but nothing better: the claim at set-up refuses it.
    return requested_addr;
}

// ---- byte path

std::recursive_mutex& CharDisplay::bus_lock() const {
    if (_parallel) return _parallel_lock;
    if (!_lock) throw std::runtime_error("LCD I2C bus is not set up: call init() first");
    return *_lock;
}

bool CharDisplay::refuse_byte() const {
    // Released for good at the application's end, or being released by a registry clean-up
    // (the handlers held, the application not ending): a worker still writing ends quietly.
    if (_retired || (handlers_held() && !application_ending())) return false;
    throw std::runtime_error(_parallel ? "LCD GPIO pins are not set up: call init() first"
                                       : "LCD I2C bus is not set up: call init() first");
}

bool CharDisplay::_cmd(int v) {
    if (!_send(v & 0xFF, false)) return false;
    sleep_ms(CMD_DELAY_MS);
    return true;
}

bool CharDisplay::_data(int v) { return _send(v & 0xFF, true); }

bool CharDisplay::_send(int value, bool rs) {
    const int high = (value >> 4) & 0x0F;
    const int low = value & 0x0F;
    if (!_parallel && !_lock) return refuse_byte();
    std::lock_guard guard(bus_lock());
    // Closed by a clean-up: nothing more reaches the bus, not even a writer's next byte.
    if (!bus_open()) return refuse_byte();
    if (_mirror->lost() && Scope::may_resync(*this)) resync_locked();
    bool high_sent = false;
    try {
        if (_parallel) {
            _write4_parallel(high, rs);
            high_sent = true;
            _write4_parallel(low, rs);
        } else {
            _write4(high, rs);
            high_sent = true;
            _write4(low, rs);
        }
    } catch (...) {
        // The high nibble went in alone: the controller now waits for a low one.
        if (high_sent) _mirror->note_lost(std::current_exception());
        throw;
    }
    _mirror->sent(value, rs);
    return true;
}

void CharDisplay::resync_locked() {
    _mirror->resync({.wake = [this] { wake_sequence(true); },
                     .send = [this](int value, bool rs) { rs ? _data(value) : _cmd(value); }});
}

std::uint8_t CharDisplay::_pins(bool rs, bool rw, bool en, int d) const {
    int b = 0;
    if (rs) b |= 1 << _pm.RS;
    if (rw) b |= 1 << _pm.RW;
    if (en) b |= 1 << _pm.EN;
    if (_bl) b |= 1 << _pm.BL;
    if (d & 1) b |= 1 << _pm.D4;
    if (d & 2) b |= 1 << _pm.D5;
    if (d & 4) b |= 1 << _pm.D6;
    if (d & 8) b |= 1 << _pm.D7;
    return static_cast<std::uint8_t>(b);
}

void CharDisplay::_write4(int nibble, bool rs) {
    if (_parallel) return;
    const std::uint8_t base = _pins(rs, false, false, nibble & 0x0F);
    _write_byte(base);
    _strobe(base);
}

void CharDisplay::_strobe(int base) {
    if (_parallel) return;
    const int en = 1 << _pm.EN;
    try {
        _write_byte(base | en);
        sleep_ms(EN_PULSE_MS);
        _write_byte(base & ~en);  // the controller takes the nibble as EN falls
        sleep_ms(0.5);
    } catch (...) {
        print_line(QStringLiteral("Strobe error: ") + what_of(std::current_exception()));
        _mirror->note_lost(std::current_exception());
    }
}

void CharDisplay::_write_byte(int b) { write_expander(b, true); }

void CharDisplay::write_expander(int b, bool transfer) {
    if (_parallel) return;
    if (!_i2c || !_addr || !_i2c_open) {
        if (_retired) return;
        throw std::runtime_error("LCD I2C bus is not set up: call init() first");
    }
    const auto byte = static_cast<std::uint8_t>(b & 0xFF);
    try {
        _i2c->writeto(*_addr, {byte});
    } catch (const std::system_error& e) {
        if (e.code().value() != kNoAcknowledge) throw;
        print_line(QStringLiteral("LCD I2C error at 0x%1: %2").arg(hex_text(*_addr), QString::fromUtf8(e.what())));
        Clock::sleep_for(kBusPause);
        try {
            _i2c->writeto(*_addr, {byte});
        } catch (...) {
            // One repetition only; the transfer goes on, and the next operation first brings
            // the controller back in step.
            if (transfer) _mirror->note_lost(std::current_exception());
        }
    }
}

// ---- initialisation and reset

void CharDisplay::wake_nibble(int nibble) {
    if (_parallel)
        _write4_parallel(nibble, false);
    else
        _write4(nibble, false);
}

void CharDisplay::init() {
    if (_retired) return;
    Scope scope(*this);
    if (_initialized) {
        _software_reset();
        return;
    }
    if (!_ensure_hardware_setup()) {
        if (!_retired) print_line(QStringLiteral("LCD init failed: hardware setup unsuccessful"));
        return;
    }
    // The sequence brings the controller in step whatever it was left in; a transfer it loses
    // leaves it out of step again, and init with it.
    const bool after_loss = _mirror->forget_loss();
    sleep_ms(50);
    wake_sequence(after_loss);
    _mirror->rethrow_if_lost();
    _cmd(_rows > 1 ? FUNCTION_SET | FUNCTION_2LINE : FUNCTION_SET);
    _mirror->rethrow_if_lost();
    sleep_ms(1);
    for (int step : {DISPLAY_CONTROL, CLEAR, ENTRY_MODE_SET | ENTRY_LEFT | ENTRY_NOSHIFT, DISPLAY_CONTROL | DISPLAY_ON}) {
        if (step == CLEAR)
            clear();
        else
            _cmd(step);
        _mirror->rethrow_if_lost();
    }
    // Not when a clean-up on another thread released the display meanwhile.
    const auto lock = lock_state();
    if (_hardware_setup_done) _initialized = true;
}

void CharDisplay::wake_sequence(bool after_loss) {
    if (after_loss) {
        // EN may have been left high: lowering it alone may complete an instruction, which
        // gets its time before the first nibble.
        if (_parallel)
            gpio::output(*_en, gpio::LOW);
        else
            _write_byte(_pins(false, false, false, 0));
        if (_mirror->lost()) return;
        sleep_ms(CMD_DELAY_MS);
    }
    // The controller's initialisation by instruction in 4-bit mode: three times "8-bit
    // interface", then "4-bit interface". Whatever the nibble phase, the three leave it in
    // 8-bit mode; from then on bytes go as nibble pairs.
    for (int i = 0; i < 3; ++i) {
        wake_nibble(0x3);
        if (_mirror->lost()) return;
        sleep_ms(kWakeWaitMs);
    }
    wake_nibble(0x2);
    if (_mirror->lost()) return;
    sleep_ms(kFourBitWaitMs);
}

void CharDisplay::_software_reset() {
    if (_retired) return;
    try {
        Scope scope(*this);
        const unsigned epoch = _hold_epoch.load();
        if (!_cmd(CLEAR)) return;
        defer([this, epoch] {
            try {
                // Nothing for a clean-up since: it raises the epoch before it takes the lock.
                const std::lock_guard guard(bus_lock());
                if (_hold_epoch.load() != epoch) return;
                _cmd(RETURN_HOME);
            } catch (...) {
                print_line(QStringLiteral("LCD return home failed: ") + what_of(std::current_exception()));
            }
        });
    } catch (...) {
        if (!_parallel) _hardware_reset();
    }
}

void CharDisplay::_hardware_reset() {
    if (_parallel || _retired) return;
    for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
        try {
            std::lock_guard guard(bus_lock());
            _write_byte(0x00);  // every output low: backlight off, EN low
            sleep_ms(10);
            const int bl_bit = _bl ? 1 << _pm.BL : 0;
            _write_byte(bl_bit);
            sleep_ms(10);
            for (int i = 0; i < 3; ++i) {
                _write_byte(bl_bit | 1 << _pm.EN);
                sleep_ms(1);
                _write_byte(bl_bit);
                sleep_ms(1);
            }
            return;
        } catch (const std::system_error& e) {
            if (attempt + 1 < kResetAttempts) {
                print_line(QStringLiteral("Hardware reset attempt ") + QString::fromStdString(std::to_string(attempt + 1)) +
                           QStringLiteral(" failed, retrying..."));
                sleep_ms(50);
                continue;
            }
            print_line(QStringLiteral("Hardware reset warning: ") + QString::fromUtf8(e.what()));
            return;
        } catch (...) {
            print_line(QStringLiteral("Hardware reset warning: ") + what_of(std::current_exception()));
            return;
        }
    }
}

// ---- text, cursor, custom characters, backlight

void CharDisplay::defer(std::function<void()> step) {
    // The step runs as an operation of the display, or not at all once its destructor has
    // begun, whichever thread that runs on.
    auto run = [life = _life, step = std::move(step)] {
        std::optional<Scope> scope;
        {
            const std::lock_guard lock(life->mutex);
            if (!life->display) return;
            scope.emplace(*life->display);
        }
        step();
    };
    // A timer needs an event dispatcher on the thread that starts it: one of another thread (a
    // std::thread, or main() before the application exists) asks the emitter's thread to start
    // it, through that thread's dispatcher, which outlives the display (Qt cannot deliver to an
    // emitter that another thread is deleting).
    QThread* const home = signals.thread();
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance(home);
    if (QThread::currentThread() == home && dispatcher) {
        QTimer::singleShot(CLEAR_DELAY_MS, std::move(run));
        return;
    }
    QObject* const context = dispatcher ? static_cast<QObject*>(dispatcher) : &signals;
    QMetaObject::invokeMethod(
        context, [run = std::move(run)] { QTimer::singleShot(CLEAR_DELAY_MS, run); }, Qt::QueuedConnection);
}

void CharDisplay::write(const QVariant& text) {
    if (_retired) return;
    Scope scope(*this);
    const unsigned epoch = _hold_epoch.load();
    const QString shown = text_form(text);
    for (char32_t code : shown.toUcs4()) {
        // Released on the way, quietly (see refuse_byte): the rest of the text with it.
        if (!_data(static_cast<int>(code))) return;
    }
    hold_text(epoch);
    if (!handlers_held()) Q_EMIT signals.textWritten(shown);
}

void CharDisplay::hold_text(unsigned cut_epoch) {
    const Clock::time_point end = Clock::now() + kTextHold;
    for (;;) {
        if (interrupt_requested() || application_ending() || _hold_epoch.load() != cut_epoch) return;
        const Clock::time_point now = Clock::now();
        if (now >= end) return;
        Clock::sleep_until(std::min<Clock::time_point>(end, now + kHoldStep));
    }
}

void CharDisplay::write_at(const QVariant& row, const QVariant& col, const QVariant& text) {
    if (_retired) return;
    Scope scope(*this);
    set_cursor(col, row);
    if (scope.gone()) return;  // destroyed by a cursorMoved receiver
    write(text);
}

void CharDisplay::set_cursor(const QVariant& col, const QVariant& row) {
    if (_retired) return;
    const qint64 cols = _cols;
    const qint64 rows = _rows;
    const qint64 c = std::max<qint64>(0, std::min(to_whole_number(col), cols - 1));
    const qint64 r = std::max<qint64>(0, std::min(to_whole_number(row), rows - 1));
    const qint64 row_starts[kRowStarts] = {0x00, 0x40, cols, 0x40 + cols};
    if (r >= kRowStarts)
        throw std::out_of_range("row " + std::to_string(r) + " has no start address (rows 0 to 3 have one)");
    const int address = static_cast<int>((row_starts[r] + c) & 0x7F);
    Scope scope(*this);
    _cmd(SET_DDRAM_ADDR | address);
    if (!handlers_held()) Q_EMIT signals.cursorMoved(static_cast<int>(c), static_cast<int>(r));
}

void CharDisplay::clear() {
    if (_retired) return;
    Scope scope(*this);
    if (_cmd(CLEAR)) defer_cleared();
}

void CharDisplay::defer_cleared() {
    // The program's receivers are not called once its handlers are held.
    if (handlers_held()) return;
    defer([this] {
        if (!handlers_held()) Q_EMIT signals.cleared();
    });
}

void CharDisplay::create_char(const QVariant& slot, const QVariantList& bitmap8) {
    if (_retired) return;
    const int index = static_cast<int>(to_whole_number(slot) & 0x07);
    if (bitmap8.size() < 8)
        throw std::out_of_range("bitmap8 needs 8 rows, got " + std::to_string(bitmap8.size()));
    Scope scope(*this);
    if (!_cmd(SET_CGRAM_ADDR | index << 3)) return;
    for (int i = 0; i < 8; ++i)
        if (!_data(static_cast<int>(to_whole_number(bitmap8[i]) & 0x1F))) return;
}

void CharDisplay::set_backlight(const QVariant& on) {
    if (_retired) return;
    Scope scope(*this);
    _bl = truth(on);
    if (!_parallel && _lock) {
        std::lock_guard guard(*_lock);
        try {
            // The backlight alone: EN stays low, the controller takes nothing.
            if (_i2c_open) write_expander(_pins(false, false, false, 0), false);
        } catch (...) {
            print_line(QStringLiteral("LCD backlight write failed: ") + what_of(std::current_exception()));
        }
    }
    if (!handlers_held()) Q_EMIT signals.backlightChanged(_bl);
}

void CharDisplay::set_cols(const QVariant& cols) {
    if (!_retired) _cols = number_param(cols, "cols");
}

void CharDisplay::set_rows(const QVariant& rows) {
    if (!_retired) _rows = number_param(rows, "rows");
}

// ---- parallel bus

void CharDisplay::_write4_parallel(int nibble, bool rs) {
    if (!_gpio_setup_done) return;
    gpio::output(*_rs, rs ? gpio::HIGH : gpio::LOW);
    if (rw_wired()) gpio::output(*_rw, gpio::LOW);
    gpio::output(*_d4, nibble & 1 ? gpio::HIGH : gpio::LOW);
    gpio::output(*_d5, nibble & 2 ? gpio::HIGH : gpio::LOW);
    gpio::output(*_d6, nibble & 4 ? gpio::HIGH : gpio::LOW);
    gpio::output(*_d7, nibble & 8 ? gpio::HIGH : gpio::LOW);
    gpio::output(*_en, gpio::HIGH);
    try {
        sleep_ms(EN_PULSE_MS);
        gpio::output(*_en, gpio::LOW);  // the controller takes the nibble as EN falls
    } catch (...) {
        // EN stays high: the nibble goes in with whatever lines the next change leaves.
        _mirror->note_lost(std::current_exception());
        throw;
    }
}

void CharDisplay::_hardware_reset_parallel() {
    if (!_gpio_setup_done) return;
    try {
        gpio::output(*_rs, gpio::LOW);
        gpio::output(*_en, gpio::LOW);
        if (rw_wired()) gpio::output(*_rw, gpio::LOW);
        for (int pin : {*_d4, *_d5, *_d6, *_d7}) gpio::output(pin, gpio::LOW);
    } catch (...) {
        print_line(QStringLiteral("Parallel hardware reset warning: ") + what_of(std::current_exception()));
    }
}

void CharDisplay::_cleanup_gpio_pins() {
    const auto state_lock = lock_state();  // whether it is the last display counted stays true
    std::lock_guard guard(_parallel_lock);  // between two bytes of a writer on another thread
    if (!_gpio_setup_done) return;
    const std::vector<int> pins = parallel_pins();
    // Pins the board's own clean-up released are no longer ours to drive or release.
    std::vector<int> held;
    std::ranges::copy_if(pins, std::back_inserter(held), [](int pin) { return !gpio::detail::released_by_cleanup(pin); });
    try {
        for (int pin : held) {
            try {
                gpio::output(pin, gpio::LOW);
            } catch (...) {
                // One pin that cannot be driven does not keep the others from it.
            }
        }
        for (int pin : pins) state().gpio_pins_used.erase(pin);
        // Only the last display counted gives its pins back; with others still counted they
        // stay outputs at LOW.
        if (!held.empty() && state().instance_count <= 1) gpio::cleanup(held);
    } catch (...) {
        print_line(QStringLiteral("GPIO cleanup warning: ") + what_of(std::current_exception()));
    }
    _gpio_setup_done = false;
}

// ---- clean-up

void CharDisplay::cleanup() {
    if (_retired) return;
    ++_hold_epoch;
    shut_down(true);
}

void CharDisplay::shut_down(bool signal_cleared) {
    // Another display's set-up or clean-up on another thread waits, and this display's set-up.
    const auto state_lock = lock_state();
    // Released at the application's end: for good. Set before the bus closes, so that a writer
    // in flight finds it at its next byte.
    if (application_ending()) _retired = true;
    try {
        if (_hardware_setup_done) {
            // No byte of an operation on another thread falls between these steps, nor after them.
            std::unique_lock<std::recursive_mutex> bus;
            if (_parallel || _lock) bus = std::unique_lock(bus_lock());
            const bool pins_gone = _parallel && std::ranges::any_of(parallel_pins(), gpio::detail::released_by_cleanup);
            if (_initialized && !pins_gone) {
                try {
                    // The display is cleared anyway: out of step, the controller only needs
                    // waking, once, not its state and text restored.
                    Scope scope(*this, Scope::NoResync);
                    bool woken = false;
                    for (int instruction : {DISPLAY_CONTROL, CLEAR}) {  // display, cursor and blink off
                        if (_mirror->lost() && !woken) {
                            woken = true;
                            _mirror->forget_loss();
                            wake_sequence(true);
                        }
                        _cmd(instruction);
                    }
                    // The destructor's emitter goes with the display.
                    if (signal_cleared) defer_cleared();
                } catch (...) {
                    // The bus is released all the same.
                }
            }
            if (_parallel) {
                _cleanup_gpio_pins();
            } else {
                if (_lock) {
                    std::lock_guard guard(*_lock);
                    try {
                        _write_byte(0x00);  // every backpack output low, the backlight too
                    } catch (...) {
                        // The byte path has said what it had to.
                    }
                    _i2c_open = false;
                }
                if (_claimed) {
                    BusBroker::release_address(*_addr);
                    _claimed = false;
                }
            }
            state().instance_count = std::max(0, state().instance_count - 1);
        }
    } catch (...) {
        print_line(QStringLiteral("Cleanup warning: ") + what_of(std::current_exception()));
    }
    _i2c_open = false;
    _initialized = false;
    _hardware_setup_done = false;
}

} // namespace tavix::hardware
