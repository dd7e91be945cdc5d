#pragma once
// KY-012 active buzzer on one GPIO output pin (HIGH is on). Each switch writes the pin and
// then holds the caller for sleep_time seconds on the board's clock; the state changes only
// after the wait, so the sound goes on while turn_on returns.
//
// It reports nothing and has no cleanup or close: its pin keeps its last level until all pins
// are released. Failures are printed as one line, never raised. No thread, timer or lock of
// its own: every call runs on the caller's thread.
#include "tavix/shared/hardware_component.h"

#include <atomic>
#include <optional>

namespace tavix::hardware {

class ActiveBeeper : public HardwareComponent {
    Q_OBJECT
public:
    // Sets the pin up as an output, no level written, then stores pin_number; a failure is
    // printed and leaves pin_number without a value. Raises std::runtime_error only when the
    // GPIO library is absent.
    explicit ActiveBeeper(int pin_number, QObject* parent = nullptr);
    ~ActiveBeeper() override;

    // Write HIGH (LOW) to the pin, hold the caller for sleep_time seconds, then store the
    // state. The first failing step (a failed construction, the write, the wait: NaN, a
    // negative time or one too long) ends it, printed, and leaves the state as it was. Once the
    // application's interrupt (SIGINT) is set, the wait ends within 10 ms; the state is stored.
    void turn_on(double sleep_time = 2);
    void turn_off(double sleep_time = 2);
    // The state stored by the last switch that completed; the pin is not read.
    bool is_on() const;

    // No value when the set-up failed.
    std::optional<int> pin_number;
    // False from construction on; read and written whole, from any thread.
    std::atomic<bool> state{false};
};

} // namespace tavix::hardware
