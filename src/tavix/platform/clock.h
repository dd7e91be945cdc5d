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
    // Sleeps for d in steps of at most 10 ms, ending early once the application's interrupt
    // (SIGINT) is set. Returns false when it ended early. For the library's blocking waits.
    static bool sleep_unless_interrupted(duration d);
    // Busy-waits until t, reading the clock over and over without giving up the processor: for
    // waits too short or too exact for a sleep. On the virtual clock it advances the clock to t.
    static void spin_until(time_point t);
    // Sleeps of the calling thread end as close to their deadline as the system allows (a timer
    // slack of 1 ns on Linux instead of the default 50 us), for threads that time pulses.
    static void set_precise_sleeps();
    // Seconds since an arbitrary start, as a double.
    static double monotonic();
    // True while the clock is the simulated board's virtual clock.
    static bool is_virtual();
};

} // namespace tavix::platform
