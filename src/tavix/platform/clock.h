#pragma once
// Monotonic time for durations and timeouts. On the simulated board in tests the clock is
// virtual: sleeps advance it at once and take no real time, and every gpio::input() advances
// it by a small fixed step (sim::set_input_step), so loops that poll a pin end
// deterministically. Elsewhere it is the system's monotonic clock.
#include <chrono>

namespace tavix::platform {

class Clock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    static time_point now();
    static void sleep_for(duration d);
    static void sleep_until(time_point t);
    // Seconds since an arbitrary start, as a double.
    static double monotonic();
    // True while the clock is the simulated board's virtual clock.
    static bool is_virtual();
};

} // namespace tavix::platform
