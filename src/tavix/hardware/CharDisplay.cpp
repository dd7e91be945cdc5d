#include "tavix/hardware/CharDisplay.h"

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

#include <QStringList>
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
// Bytes kept to send again after a lost transfer: a full display memory and some.
constexpr std::size_t kReplayLimit = 128;
constexpr int kResetAttempts = 3;
// Row starts of the four rows: 0x00, 0x40, cols, 0x40 + cols.
constexpr int kRowStarts = 4;

// One public operation on this thread: it makes at most one attempt to bring a controller
// back in step, so a silent backpack does not cost a restore per byte.
thread_local int t_operation_depth = 0;
thread_local bool t_resync_tried = false;

struct Operation {
    Operation() {
        if (t_operation_depth++ == 0) t_resync_tried = false;
    }
    ~Operation() { --t_operation_depth; }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
};

bool may_resync() {
    if (t_operation_depth == 0) return true;  // a byte sent on its own
    if (t_resync_tried) return false;
    t_resync_tried = true;
    return true;
}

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
    if (_parallel) {
        _rs = options.rs_pin;
        _en = options.en_pin;
        _d4 = options.d4_pin;
        _d5 = options.d5_pin;
        _d6 = options.d6_pin;
        _d7 = options.d7_pin;
        _rw = options.rw_pin;
    }
}

CharDisplay::~CharDisplay() {
    ++_hold_epoch;
    try {
        shut_down(false);
    } catch (...) {
        // Nothing may leave a destructor; shut_down prints what it meets.
    }
    // A writer on another thread is past its last byte or in its hold, which ends at its next
    // step: it must leave before the members it uses go.
    while (_writers.load() > 0) std::this_thread::sleep_for(1ms);
}

int CharDisplay::instance_count() { return state().instance_count; }

std::set<int> CharDisplay::gpio_pins_used() { return state().gpio_pins_used; }

// ---- hardware set-up

bool CharDisplay::_ensure_hardware_setup() {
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
    ++state().instance_count;
    _hardware_reset();
}

void CharDisplay::probe(int address) {
    _i2c->writeto(address, {0x00});
    Clock::sleep_for(kBusPause);
}

bool CharDisplay::_verify_i2c_device() {
    if (!_i2c || !_addr) return false;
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

void CharDisplay::_cmd(int v) {
    _send(v & 0xFF, false);
    sleep_ms(CMD_DELAY_MS);
}

void CharDisplay::_data(int v) { _send(v & 0xFF, true); }

void CharDisplay::_send(int value, bool rs) {
    const int high = (value >> 4) & 0x0F;
    const int low = value & 0x0F;
    std::lock_guard guard(bus_lock());
    if (_parallel && !_gpio_setup_done)
        throw std::runtime_error("LCD GPIO pins are not set up: call init() first");
    if (_lost && may_resync()) resync_locked();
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
        if (high_sent) note_lost(std::current_exception());
        throw;
    }
    // What the controller was meant to take, whether or not a nibble got lost on the way.
    if (_lost && _since_in_step) {
        if (_since_in_step->size() < kReplayLimit)
            _since_in_step->emplace_back(static_cast<std::uint8_t>(value), rs);
        else
            _since_in_step.reset();
    }
    _sent.apply(value, rs);
}

void CharDisplay::note_lost(std::exception_ptr error) {
    _lost_error = std::move(error);
    if (!_lost) {
        _in_step = _sent;
        _since_in_step.emplace();
    }
    _lost = true;
}

void CharDisplay::throw_if_lost() const {
    if (_lost) std::rethrow_exception(_lost_error);
}

void CharDisplay::ControllerState::apply(int value, bool rs) {
    if (rs) {
        const bool up = entry & ENTRY_LEFT;
        if (cgram) {
            cgram_bytes[address & 0x3F] = static_cast<std::uint8_t>(value);
            address = (address + (up ? 1 : -1)) & 0x3F;
        } else if (function & FUNCTION_2LINE) {
            // Two lines: 0x00..0x27 and 0x40..0x67, each running on into the other.
            if (up)
                address = address == 0x27 ? 0x40 : address == 0x67 ? 0x00 : (address + 1) & 0x7F;
            else
                address = address == 0x40 ? 0x27 : address == 0x00 ? 0x67 : (address - 1) & 0x7F;
        } else {
            address = up ? (address == 0x4F ? 0 : address + 1) : (address == 0 ? 0x4F : address - 1);
        }
        return;
    }
    if (value & SET_DDRAM_ADDR) {
        address = value & 0x7F;
        cgram = false;
    } else if (value & SET_CGRAM_ADDR) {
        address = value & 0x3F;
        cgram = true;
    } else if (value & FUNCTION_SET) {
        function = value;
    } else if (value & 0x10) {
        // Cursor or display shift: never sent.
    } else if (value & DISPLAY_CONTROL) {
        display = value;
    } else if (value & ENTRY_MODE_SET) {
        entry = value;
    } else if (value & (RETURN_HOME | CLEAR)) {
        address = 0;
        cgram = false;
        if (value == CLEAR) entry |= ENTRY_LEFT;
    }
}

void CharDisplay::resync_locked() {
    const ControllerState target = _sent;
    const ControllerState in_step = _in_step;
    const auto since = _since_in_step;
    const auto give_up = [&] {
        // Another lost transfer: the next attempt starts from the same point.
        _sent = target;
        _in_step = in_step;
        _since_in_step = since;
        _lost = true;
    };
    _lost = false;
    try {
        restore(since ? in_step : target);
        if (!_lost && since) {
            for (const auto& [value, rs] : *since) {
                if (rs)
                    _data(value);
                else
                    _cmd(value);
                if (_lost) break;
            }
        }
    } catch (...) {
        give_up();
        throw;
    }
    if (_lost) give_up();
}

void CharDisplay::restore(const ControllerState& state) {
    wake_sequence(true);
    if (_lost) return;
    for (int instruction : {state.function, state.display, state.entry}) {
        _cmd(instruction);
        if (_lost) return;
    }
    std::optional<int> next;  // the CGRAM address the controller writes next
    for (int a = 0; a < int(state.cgram_bytes.size()); ++a) {
        if (!state.cgram_bytes[a]) continue;
        if (next != a) _cmd(SET_CGRAM_ADDR | a);
        _data(*state.cgram_bytes[a]);
        if (_lost) return;
        next = a + 1;
    }
    _cmd(state.cgram ? SET_CGRAM_ADDR | state.address : SET_DDRAM_ADDR | state.address);
    if (!_lost) _sent = state;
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
        note_lost(std::current_exception());
    }
}

void CharDisplay::_write_byte(int b) {
    if (_parallel) return;
    if (!_i2c || !_addr) throw std::runtime_error("LCD I2C bus is not set up: call init() first");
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
            note_lost(std::current_exception());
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
    if (_initialized) {
        _software_reset();
        return;
    }
    if (!_ensure_hardware_setup()) {
        print_line(QStringLiteral("LCD init failed: hardware setup unsuccessful"));
        return;
    }
    // The sequence brings the controller in step whatever it was left in; a transfer it loses
    // leaves it out of step again, and init with it.
    const bool after_loss = _lost.exchange(false);
    sleep_ms(50);
    wake_sequence(after_loss);
    throw_if_lost();
    _cmd(_rows > 1 ? FUNCTION_SET | FUNCTION_2LINE : FUNCTION_SET);
    throw_if_lost();
    sleep_ms(1);
    for (int step : {DISPLAY_CONTROL, CLEAR, ENTRY_MODE_SET | ENTRY_LEFT | ENTRY_NOSHIFT, DISPLAY_CONTROL | DISPLAY_ON}) {
        if (step == CLEAR)
            clear();
        else
            _cmd(step);
        throw_if_lost();
    }
    _initialized = true;
}

void CharDisplay::wake_sequence(bool after_loss) {
    if (after_loss) {
        // EN may have been left high: lowering it alone may complete an instruction, which
        // gets its time before the first nibble.
        if (_parallel)
            gpio::output(*_en, gpio::LOW);
        else
            _write_byte(_pins(false, false, false, 0));
        if (_lost) return;
        sleep_ms(CMD_DELAY_MS);
    }
    // The controller's initialisation by instruction in 4-bit mode: three times "8-bit
    // interface", then "4-bit interface". Whatever the nibble phase, the three leave it in
    // 8-bit mode; from then on bytes go as nibble pairs.
    for (int i = 0; i < 3; ++i) {
        wake_nibble(0x3);
        if (_lost) return;
        sleep_ms(kWakeWaitMs);
    }
    wake_nibble(0x2);
    if (_lost) return;
    sleep_ms(kFourBitWaitMs);
}

void CharDisplay::_software_reset() {
    try {
        Operation operation;
        _cmd(CLEAR);
        QTimer::singleShot(CLEAR_DELAY_MS, &signals, [this] {
            try {
                Operation operation;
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
    if (_parallel) return;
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

void CharDisplay::write(const QVariant& text) {
    struct Writer {
        std::atomic<int>& count;
        explicit Writer(std::atomic<int>& c) : count(c) { ++count; }
        ~Writer() { --count; }
    } writer(_writers);
    const unsigned epoch = _hold_epoch.load();
    const QString shown = text_form(text);
    Operation operation;
    for (char32_t code : shown.toUcs4()) _data(static_cast<int>(code));
    hold_text(epoch);
    Q_EMIT signals.textWritten(shown);
}

void CharDisplay::hold_text(unsigned cut_epoch) {
    const Clock::time_point end = Clock::now() + kTextHold;
    for (;;) {
        if (interrupt_requested() || _hold_epoch.load() != cut_epoch) return;
        const Clock::time_point now = Clock::now();
        if (now >= end) return;
        Clock::sleep_until(std::min<Clock::time_point>(end, now + kHoldStep));
    }
}

void CharDisplay::write_at(const QVariant& row, const QVariant& col, const QVariant& text) {
    Operation operation;
    set_cursor(col, row);
    write(text);
}

void CharDisplay::set_cursor(const QVariant& col, const QVariant& row) {
    const qint64 cols = _cols;
    const qint64 rows = _rows;
    const qint64 c = std::max<qint64>(0, std::min(to_whole_number(col), cols - 1));
    const qint64 r = std::max<qint64>(0, std::min(to_whole_number(row), rows - 1));
    const qint64 row_starts[kRowStarts] = {0x00, 0x40, cols, 0x40 + cols};
    if (r >= kRowStarts)
        throw std::out_of_range("row " + std::to_string(r) + " has no start address (rows 0 to 3 have one)");
    const int address = static_cast<int>((row_starts[r] + c) & 0x7F);
    Operation operation;
    _cmd(SET_DDRAM_ADDR | address);
    Q_EMIT signals.cursorMoved(static_cast<int>(c), static_cast<int>(r));
}

void CharDisplay::clear() {
    Operation operation;
    _cmd(CLEAR);
    QTimer::singleShot(CLEAR_DELAY_MS, &signals, &LCDSignalEmitter::cleared);
}

void CharDisplay::create_char(const QVariant& slot, const QVariantList& bitmap8) {
    const int index = static_cast<int>(to_whole_number(slot) & 0x07);
    if (bitmap8.size() < 8)
        throw std::out_of_range("bitmap8 needs 8 rows, got " + std::to_string(bitmap8.size()));
    Operation operation;
    _cmd(SET_CGRAM_ADDR | index << 3);
    for (int i = 0; i < 8; ++i) _data(static_cast<int>(to_whole_number(bitmap8[i]) & 0x1F));
}

void CharDisplay::set_backlight(const QVariant& on) {
    _bl = truth(on);
    if (!_parallel && _lock) {
        std::lock_guard guard(*_lock);
        try {
            _write_byte(_pins(false, false, false, 0));
        } catch (...) {
            print_line(QStringLiteral("LCD backlight write failed: ") + what_of(std::current_exception()));
        }
    }
    Q_EMIT signals.backlightChanged(_bl);
}

void CharDisplay::set_cols(const QVariant& cols) { _cols = number_param(cols, "cols"); }

void CharDisplay::set_rows(const QVariant& rows) { _rows = number_param(rows, "rows"); }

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
        note_lost(std::current_exception());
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
    ++_hold_epoch;
    shut_down(true);
}

void CharDisplay::shut_down(bool signal_cleared) {
    try {
        if (_hardware_setup_done) {
            // No byte of a writer on another thread falls between these steps.
            std::unique_lock<std::recursive_mutex> bus;
            if (_parallel || _lock) bus = std::unique_lock(bus_lock());
            const bool pins_gone = _parallel && std::ranges::any_of(parallel_pins(), gpio::detail::released_by_cleanup);
            if (_initialized && !pins_gone) {
                try {
                    Operation operation;
                    _cmd(DISPLAY_CONTROL);  // display, cursor and blink off
                    _cmd(CLEAR);
                    // The destructor's emitter goes with the display.
                    if (signal_cleared) QTimer::singleShot(CLEAR_DELAY_MS, &signals, &LCDSignalEmitter::cleared);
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
    _initialized = false;
    _hardware_setup_done = false;
}

} // namespace tavix::hardware
