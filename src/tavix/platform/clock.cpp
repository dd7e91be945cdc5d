#include "tavix/platform/clock.h"

#include "tavix/platform/board.h"
#include "tavix/platform/sim/sim_driver_p.h"
#include "tavix/platform/virtual_clock_p.h"
#include "tavix/shared/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace tavix::platform {

namespace detail {
namespace {
std::atomic<std::int64_t> g_virtual_ns{kVirtualStartNs};
std::atomic<bool> g_virtual_default{false};

std::atomic<bool>& enabled_flag() {
    static std::atomic<bool> flag{virtual_clock_default()};
    return flag;
}
} // namespace

bool virtual_clock_default() { return g_virtual_default.load(std::memory_order_acquire); }
void set_virtual_clock_default(bool on) { g_virtual_default.store(on, std::memory_order_release); }
bool virtual_clock_enabled() { return enabled_flag().load(std::memory_order_acquire); }
void set_virtual_clock_enabled(bool on) { enabled_flag().store(on, std::memory_order_release); }
std::int64_t virtual_now_ns() { return g_virtual_ns.load(std::memory_order_acquire); }
void set_virtual_now_ns(std::int64_t ns) { g_virtual_ns.store(ns, std::memory_order_release); }
} // namespace detail

namespace {
void real_sleep_until(const timespec& ts) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
timespec to_timespec(Clock::time_point t) {
    const auto ns = t.time_since_epoch().count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}
// On the virtual clock every wait, slept or spun, moves the clock to its end at once.
void advance_virtual_to(Clock::time_point t) {
    const auto d = t - Clock::now();
    if (d > Clock::duration::zero()) detail::sim_advance(d);
}
} // namespace

Clock::time_point Clock::now() {
    if (detail::virtual_clock_enabled()) return time_point(duration(detail::virtual_now_ns()));
    // steady_clock is CLOCK_MONOTONIC, the clock of the sleeps below.
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

void Clock::sleep_for(duration d) {
    if (d <= duration::zero()) return;
    if (detail::virtual_clock_enabled()) {
        detail::sim_advance(d);
        return;
    }
    real_sleep_until(to_timespec(now() + d));
}

void Clock::sleep_until(time_point t) {
    if (detail::virtual_clock_enabled()) return advance_virtual_to(t);
    if (t.time_since_epoch().count() > 0) real_sleep_until(to_timespec(t));
}

bool Clock::sleep_unless_interrupted(duration d) {
    constexpr duration kStep = std::chrono::milliseconds(10);
    const time_point end = now() + d;
    for (;;) {
        if (interrupt_requested()) return false;
        const time_point t = now();
        if (t >= end) return true;
        sleep_until(std::min(end, t + kStep));
    }
}

void Clock::spin_until(time_point t) {
    if (detail::virtual_clock_enabled()) return advance_virtual_to(t);
    while (now() < t) {
    }
}

void Clock::set_precise_sleeps() { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

double Clock::monotonic() { return std::chrono::duration<double>(now().time_since_epoch()).count(); }

bool Clock::is_virtual() { return detail::virtual_clock_enabled(); }

} // namespace tavix::platform
