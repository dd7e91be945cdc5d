// A servo's pulses on the linux back end over the fake line, against their floor: a bare loop
// of clock_nanosleep(TIMER_ABSTIME) waking at the same edges. The channel is driven the way a
// positional servo drives it (started at duty 0, then the duty of its angle, from the servo's
// own mapping). The servo reads the pulse width as its angle, so the figure is the width's
// jitter: |fall - rise - nominal width| for each pulse, in us.
//
// 1. Holding 0, 90 and 180 degrees, each beside the floor at the same duty, in rounds of one
//    second, the servo's and the floor's in turn, so that both meet the same load of the
//    machine. A tail percentile is printed only where at least 10 pulses lie beyond it: at
//    50 pulses a second, p99 needs 1100 pulses, p90 110.
// 2. A smooth move's duty sequence as the worker plans it (0 -> 180 degrees in 1000 ms, one
//    change every 50 ms, then back), repeated: the jitter of the pulses no change fell into,
//    and for those one did, how much wider they were than the wider of their two nominal
//    widths (a pulse that grew by the new width would show here).
//
// Usage: bench_servo [rounds, default 4]   (a round holds each angle 1 s and runs its floor
//                                           1 s; the smooth moves take 1.25 s per round)
#include "board/bench_stats.h"
#include "board/sleep_floor.h"

#include "doubles/board_pwm.h"
#include "doubles/fake_chip.h"
#include "tavix/hardware/ServoMotor.h"
#include "tavix/hardware/SmoothMovementWorker.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/platform/linux/linux_driver_p.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using tavix::hardware::ServoMotor;
using tavix::hardware::SmoothMovementWorker;
using tavix::platform::detail::GpioCore;
using tavix::platform::linux_board::FakeChip;
using tavix::platform::linux_board::LinuxDriver;
using tavix::platform::linux_board::monotonic_ns;

namespace {

constexpr int kPin = 18;
constexpr double kHz = 50;
constexpr double kPeriodUs = 1e6 / kHz;
constexpr double kDegreesPerUs = 180.0 / 2000.0;  // 0.5 .. 2.5 ms span 180 degrees
constexpr std::size_t kWarmUp = 3;                // pulses left out at the start

struct Pulse {
    std::int64_t rise, fall;  // ns
    double width_us() const { return static_cast<double>(fall - rise) / 1000.0; }
};

// A channel on a board of its own over the fake line, recording its line's writes.
struct Channel {
    FakeChip chip;
    GpioCore board{std::make_unique<LinuxDriver>([c = chip] { return std::make_unique<FakeChip>(c); })};
    std::unique_ptr<tavix::test::BoardPWM> pwm;

    explicit Channel(double seconds) {
        board.setup(kPin, tavix::gpio::OUT);
        chip.record_writes(kPin, static_cast<std::size_t>(2 * kHz * seconds) + 100);
        pwm = std::make_unique<tavix::test::BoardPWM>(board, kPin, kHz);
        pwm->start(0);  // a positional servo's output from its construction on
    }
    // Every pulse but the last, which the stop may have cut short.
    std::vector<Pulse> pulses() const {
        std::vector<Pulse> out;
        const auto writes = chip.writes(kPin);
        for (std::size_t i = 0; i + 1 < writes.size(); ++i)
            if (writes[i].value == 1 && writes[i + 1].value == 0) out.push_back({writes[i].ts_ns, writes[i + 1].ts_ns});
        if (!out.empty()) out.pop_back();
        return out;
    }
};

std::vector<double> jitter_us(const std::vector<Pulse>& pulses, double nominal_us) {
    std::vector<double> out;
    for (std::size_t i = kWarmUp; i < pulses.size(); ++i) out.push_back(std::abs(pulses[i].width_us() - nominal_us));
    return out;
}

constexpr double kRoundSeconds = 1.0;

// One round of the servo's channel holding `duty`: the jitter of its pulses.
std::vector<double> servo_round(double duty) {
    Channel channel(kRoundSeconds);
    channel.pwm->ChangeDutyCycle(duty);
    std::this_thread::sleep_for(std::chrono::duration<double>(kRoundSeconds));
    channel.pwm->stop();
    return jitter_us(channel.pulses(), duty / 100.0 * kPeriodUs);
}

// One round of the floor at the same duty.
std::vector<double> floor_round(double duty) {
    const bench::FloorRun floor = bench::sleep_floor(kHz, duty, kRoundSeconds);
    std::vector<Pulse> pulses;
    for (std::size_t i = 0; i < floor.rises.size(); ++i) pulses.push_back({floor.rises[i], floor.falls[i]});
    return jitter_us(pulses, duty / 100.0 * kPeriodUs);
}

// p50, a tail percentile that at least 10 samples stand beyond (p99, p90 or none), and max.
struct Figures {
    std::size_t n = 0;
    double tail_q = 0.5;
    double p50 = 0, tail = 0, max = 0;
};

Figures figures(const std::vector<double>& v, double tail_q) {
    Figures f;
    f.n = v.size();
    f.tail_q = tail_q;
    f.p50 = bench::quantile(v, 0.5);
    f.tail = bench::quantile(v, tail_q);
    f.max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    return f;
}

void append(std::vector<double>& to, const std::vector<double>& from) { to.insert(to.end(), from.begin(), from.end()); }

// One row: the servo's and the floor's figures at the same percentile, and their ratio there.
bool print_hold(const char* name, const std::vector<double>& servo, const std::vector<double>& floor) {
    const double q = bench::tail_quantile(std::min(servo.size(), floor.size()));
    const Figures s = figures(servo, q), f = figures(floor, q);
    const double ratio = s.tail / std::max(f.tail, 0.001);
    std::printf("%-10s | %5zu %5zu | p%-2d %4zu | %8.1f %8.1f %9.1f | %8.1f %8.1f %9.1f | %8.2fx\n", name, s.n, f.n,
                bench::percent(q), bench::beyond(s.n, q), s.p50, s.tail, s.max, f.p50, f.tail, f.max, ratio);
    // A floor near 0 makes any ratio large: 1 us above it counts as within.
    return ratio <= 1.5 || s.tail <= f.tail + 1.0;
}

// "p50/p90/max 1.0 / 2.0 / 3.0 us (N beyond p90)", without a tail where too few samples lie beyond it.
void print_spread(const std::vector<double>& v) {
    const double q = bench::tail_quantile(v.size());
    const Figures f = figures(v, q);
    if (q > 0.5)
        std::printf("p50/p%d/max %.1f / %.1f / %.1f us (%zu beyond p%d)", bench::percent(q), f.p50, f.tail, f.max,
                    bench::beyond(f.n, q), bench::percent(q));
    else
        std::printf("p50/max %.1f / %.1f us (%zu beyond p50)", f.p50, f.max, bench::beyond(f.n, q));
}

struct Move {
    std::size_t changes = 0;
    std::vector<double> clean;   // jitter of the pulses no change fell into, us
    std::vector<double> excess;  // how far a pulse a change fell into was wider than the wider nominal width, us
    double widest_us = 0;
};

Move smooth_moves(double seconds) {
    struct Change {
        std::int64_t begin, end;  // ns around the duty call
        double duty;
    };
    const SmoothMovementWorker plan_of(0, 180, 1000);
    const auto plan = plan_of.plan();
    std::vector<double> duties;  // there and back
    for (std::int64_t i = 0; i <= plan.steps; ++i) duties.push_back(ServoMotor::_angle_to_duty(plan.angle_step * i));
    for (std::int64_t i = plan.steps - 1; i > 0; --i) duties.push_back(duties[static_cast<std::size_t>(i)]);

    Channel channel(seconds);
    std::vector<Change> changes;
    changes.reserve(static_cast<std::size_t>(seconds * 1000.0 / static_cast<double>(plan.sleep_ms)) + 10);
    const std::int64_t t0 = monotonic_ns();
    const std::int64_t end = t0 + static_cast<std::int64_t>(seconds * 1e9);
    const std::int64_t step_ns = plan.sleep_ms * 1'000'000;
    for (std::size_t k = 0;; ++k) {
        const std::int64_t at = t0 + static_cast<std::int64_t>(k) * step_ns;
        if (at >= end) break;
        const timespec ts{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const double duty = duties[k % duties.size()];
        const std::int64_t begin = monotonic_ns();
        channel.pwm->ChangeDutyCycle(duty);
        changes.push_back({begin, monotonic_ns(), duty});
    }
    channel.pwm->stop();

    Move m;
    m.changes = changes.size();
    std::vector<double>& clean = m.clean;
    std::vector<double>& excess = m.excess;
    std::size_t next = 0;  // first change not yet in force
    double in_force = 0;
    for (const Pulse& p : channel.pulses()) {
        while (next < changes.size() && changes[next].end <= p.rise) in_force = changes[next++].duty;
        const bool touched = next < changes.size() && changes[next].begin < p.fall;
        if (touched) {
            const double wider_us = std::max(in_force, changes[next].duty) / 100.0 * kPeriodUs;
            excess.push_back(std::max(0.0, p.width_us() - wider_us));
            m.widest_us = std::max(m.widest_us, p.width_us());
        } else if (in_force > 0) {
            clean.push_back(std::abs(p.width_us() - in_force / 100.0 * kPeriodUs));
        }
    }
    return m;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [rounds >= 1]\n", argv[0]);
        return 2;
    }
    std::printf("Servo pulses at 50 Hz: software PWM (linux back end, fake line) vs bare clock_nanosleep(TIMER_ABSTIME)\n");
    std::printf("loop at the same edges; pulse width jitter |width - nominal| in us; %d rounds of %.0f s per angle,\n"
                "servo and floor in turn\n",
                rounds, kRoundSeconds);
    std::printf("1 us of pulse width is %.3f degrees (180 degrees over 0.5 .. 2.5 ms)\n\n", kDegreesPerUs);
    const double angles[] = {0.0, 90.0, 180.0};
    std::vector<double> servo[3], floor[3];
    for (int r = 0; r < rounds; ++r)
        for (std::size_t a = 0; a < 3; ++a) {
            // Each goes first in every other round.
            const double duty = ServoMotor::_angle_to_duty(angles[a]);
            if (r % 2 == 0) append(servo[a], servo_round(duty));
            append(floor[a], floor_round(duty));
            if (r % 2 == 1) append(servo[a], servo_round(duty));
        }

    std::printf("%-10s | %-11s | %-8s | %-28s | %-28s | %9s\n", "holding", "servo floor", "tail >",
                "servo jitter p50/tail/max", "floor jitter p50/tail/max", "tail ratio");
    bool ok = true;
    std::vector<double> all_servo, all_floor;
    for (std::size_t a = 0; a < 3; ++a) {
        char name[16];
        std::snprintf(name, sizeof name, "%6.0f deg", angles[a]);
        ok = print_hold(name, servo[a], floor[a]) && ok;
        append(all_servo, servo[a]);
        append(all_floor, floor[a]);
    }
    print_hold("all three", all_servo, all_floor);
    std::printf("(servo, floor: pulses measured; tail: the percentile printed, with how many pulses lie beyond it;\n"
                "a tail stands on at least 10 of them, so p99 needs 1100 pulses: run 8 rounds or more for it)\n");
    {
        const double q = bench::tail_quantile(servo[1].size());
        const Figures h = figures(servo[1], q);
        std::printf("90 deg: p%d %.1f us = %.3f degrees, max %.1f us = %.3f degrees\n", bench::percent(q), h.tail,
                    h.tail * kDegreesPerUs, h.max, h.max * kDegreesPerUs);
    }
    std::printf("Target, tail within 1.5x of the floor (or 1 us above it) at every angle: %s\n\n", ok ? "met" : "MISSED");

    const Move m = smooth_moves(1.25 * rounds);
    std::printf("Smooth moves 0 <-> 180 degrees, a duty change every 50 ms (%zu changes):\n", m.changes);
    std::printf("  %zu pulses no change fell into: jitter ", m.clean.size());
    print_spread(m.clean);
    std::printf("\n  %zu pulses a change fell into: wider than the wider of their two nominal widths by\n  ",
                m.excess.size());
    print_spread(m.excess);
    std::printf("; widest pulse %.1f us (the range ends at 2500 us)\n", m.widest_us);
    return 0;
}
