// The simulated board's API for tests, examples and devices.
#include "tavix/platform/sim/sim_board.h"

#include "tavix/platform/board.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/platform/sim/sim_driver_p.h"
#include "tavix/platform/virtual_clock_p.h"

#include <limits>
#include <stdexcept>

namespace tavix::platform::sim {

using detail::BoardLock;
using detail::core;
using detail::sim_driver;
using detail::SimDriver;

namespace {
void check_pin(int pin, const char* op) {
    if (pin < 0 || pin >= detail::kPins)
        throw std::invalid_argument(std::string("sim::") + op + ": GPIO " + std::to_string(pin) +
                                    " is not a pin of the board (BCM 0 to 27)");
}
void check_level(int level, const char* op) {
    if (level != 0 && level != 1)
        throw std::invalid_argument(std::string("sim::") + op + ": level must be 0 or 1 (got " +
                                    std::to_string(level) + ")");
}
// Runs f(driver) with the board locked.
template <class F>
auto locked(F&& f) {
    SimDriver& d = sim_driver();
    BoardLock lock(core().mutex());
    return f(d);
}
PinState state_locked(SimDriver& d, int pin) {
    PinState s;
    d.fill_state(pin, s);
    const auto info = core().pin_info_locked(pin);
    s.released = info.released;
    s.edge = info.edge;
    s.bouncetime = info.bouncetime;
    return s;
}
std::string kind_text(const PwmEvent& e) {
    using K = PwmEvent::Kind;
    switch (e.kind) {
    case K::Create: return "PWM(" + detail::number_text(e.frequency) + ")";
    case K::Start: return "start(" + detail::number_text(e.duty) + ")";
    case K::DutyCycle: return "ChangeDutyCycle(" + detail::number_text(e.duty) + ")";
    case K::Frequency: return "ChangeFrequency(" + detail::number_text(e.frequency) + ")";
    case K::Stop: return "stop()";
    }
    return "?";
}
} // namespace

bool active() { return backend() == Backend::Sim; }

void reset() {
    sim_driver();
    core().reset();
    std::vector<std::function<void()>> listeners = locked([](SimDriver& d) { return d.reset_listeners(); });
    for (auto& fn : listeners) fn();
}

void flush() {
    sim_driver();
    core().flush();
}

void on_reset(std::function<void()> fn) {
    locked([&](SimDriver& d) { d.add_reset_listener(std::move(fn)); });
}

bool virtual_clock() {
    sim_driver();
    return detail::virtual_clock_enabled();
}

void set_virtual_clock(bool on) {
    locked([&](SimDriver& d) {
        if (on == detail::virtual_clock_enabled()) return;
        detail::set_virtual_clock_enabled(on);
        d.clock_switched();
    });
}

void set_virtual_clock_default(bool on) {
    locked([&](SimDriver& d) {
        detail::set_virtual_clock_default(on);
        if (on == detail::virtual_clock_enabled()) return;
        detail::set_virtual_clock_enabled(on);
        d.clock_switched();
    });
}

void advance(Clock::duration d) {
    if (d < Clock::duration::zero()) throw std::invalid_argument("sim::advance: the time cannot go back");
    if (!virtual_clock()) {
        Clock::sleep_for(d);
        return;
    }
    locked([&](SimDriver& s) { s.advance_locked(d.count()); });
}

Clock::duration input_step() {
    return locked([](SimDriver& d) { return Clock::duration(d.input_step_ns()); });
}

void set_input_step(Clock::duration step) {
    if (step <= Clock::duration::zero()) throw std::invalid_argument("sim::set_input_step: the step must be > 0");
    locked([&](SimDriver& d) { d.set_input_step_ns(step.count()); });
}

void set_input(int pin, int level) {
    check_pin(pin, "set_input");
    check_level(level, "set_input");
    locked([&](SimDriver& d) { d.drive(pin, level); });
}

void release_input(int pin) {
    check_pin(pin, "release_input");
    locked([&](SimDriver& d) { d.drive(pin, std::nullopt); });
}

void schedule_input(int pin, int level, Clock::duration after) {
    check_pin(pin, "schedule_input");
    check_level(level, "schedule_input");
    locked([&](SimDriver& d) {
        // A far-future (or far-past) delay saturates at the ends of board time.
        std::int64_t at = 0;
        if (__builtin_add_overflow(d.now_ns(), after.count(), &at))
            at = after.count() > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        d.schedule(at, pin, level);
    });
}

int level(int pin) {
    check_pin(pin, "level");
    return locked([&](SimDriver& d) {
        d.settle();
        return d.level(pin);
    });
}

std::optional<int> output_level(int pin) {
    check_pin(pin, "output_level");
    return locked([&](SimDriver& d) { return d.output_level(pin); });
}

PinState pin_state(int pin) {
    check_pin(pin, "pin_state");
    return locked([&](SimDriver& d) {
        d.settle();
        return state_locked(d, pin);
    });
}

std::string PwmEvent::text() const { return kind_text(*this); }

std::vector<PwmEvent> pwm_history(int pin) {
    check_pin(pin, "pwm_history");
    return locked([&](SimDriver& d) { return d.pwm_history(pin); });
}

std::vector<std::string> pwm_history_text(int pin) {
    std::vector<std::string> out;
    for (const PwmEvent& e : pwm_history(pin)) out.push_back(e.text());
    return out;
}

std::string JournalEntry::line() const {
    std::string s = text;
    if (!result.empty()) s += " -> " + result;
    if (!error.empty()) s += " !! " + error;
    if (count > 1) s += " x" + std::to_string(count);
    return s;
}

std::vector<JournalEntry> journal() {
    return locked([](SimDriver& d) { return d.journal(); });
}

std::vector<std::string> journal_text() {
    std::vector<std::string> out;
    for (const JournalEntry& e : journal()) out.push_back(e.line());
    return out;
}

void clear_journal() {
    locked([](SimDriver& d) { d.clear_journal(); });
}

void inject_failure(Failure failure) {
    if (failure.op.empty()) throw std::invalid_argument("sim::inject_failure: name the operation to fail");
    locked([&](SimDriver& d) { d.inject(std::move(failure)); });
}

void clear_failures() {
    locked([](SimDriver& d) { d.clear_failures(); });
}

int attach(std::shared_ptr<Device> device, std::vector<int> pins) {
    return locked([&](SimDriver& d) { return d.attach_device(std::move(device), pins); });
}

void detach(int id) {
    locked([&](SimDriver& d) { d.detach_device(id); });
}

// ---- Wires: inside a device's hook, the board lock is already held.

Clock::time_point Wires::now() const { return Clock::now(); }
int Wires::level(int pin) const {
    check_pin(pin, "Wires::level");
    board_.settle();
    return board_.level(pin);
}
std::optional<int> Wires::output_level(int pin) const {
    check_pin(pin, "Wires::output_level");
    return board_.output_level(pin);
}
PinState Wires::pin_state(int pin) const {
    check_pin(pin, "Wires::pin_state");
    board_.settle();
    return state_locked(board_, pin);
}
void Wires::drive(int pin, int level) {
    check_pin(pin, "Wires::drive");
    check_level(level, "Wires::drive");
    board_.drive(pin, level);
}
void Wires::release(int pin) {
    check_pin(pin, "Wires::release");
    board_.drive(pin, std::nullopt);
}
void Wires::drive_at(Clock::time_point t, int pin, int level) {
    check_pin(pin, "Wires::drive_at");
    check_level(level, "Wires::drive_at");
    board_.schedule(t.time_since_epoch().count(), pin, level);
}
void Wires::release_at(Clock::time_point t, int pin) {
    check_pin(pin, "Wires::release_at");
    board_.schedule(t.time_since_epoch().count(), pin, std::nullopt);
}
void Wires::cancel(int pin) {
    check_pin(pin, "Wires::cancel");
    board_.cancel(pin);
}

} // namespace tavix::platform::sim
