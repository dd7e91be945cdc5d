// The stepper drive on the linux back end over the fake line chip, in real time, against its
// floor: the loop a Linux programmer writes for the same pulse train, a thread of its own that
// toggles the same line through the same board at absolute deadlines (rising every interval,
// falling one pulse width later) with clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME) and no
// spinning. The floor's thread gets the drive thread's timer slack (1 ns), so the two differ
// in how they wait and nothing else. At 800 and 5000 pulses per second: step-interval error
// (|interval between rising edges - nominal|) p50/p99/max and the mean interval's offset from
// the nominal one, in us, and CPU time per second of motion in % of one core. First the peak
// memory of a 10-million-step move above the idle process.
//
// Usage: bench_stepper [seconds per speed, default 5]
#include "bench_stats.h"

#include "doubles/board_pulse_drive.h"
#include "doubles/fake_chip.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/platform/linux/linux_driver_p.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <thread>

using tavix::platform::detail::GpioCore;
using tavix::platform::linux_board::FakeChip;
using tavix::platform::linux_board::LinuxDriver;
using tavix::platform::linux_board::monotonic_ns;
using tavix::test::BoardPulseDrive;

namespace {

constexpr int kDir = 20, kStep = 21;
constexpr qint64 kPulseHighUs = 120;

// Interval errors and offsets (us) and CPU time of one or more rounds of motion.
struct Run {
    std::vector<double> error;   // |interval - nominal|
    double offset_sum = 0;       // sum of (interval - nominal)
    std::int64_t cpu_ns = 0;
    std::int64_t wall_ns = 0;
    void add(const Run& other) {
        error.insert(error.end(), other.error.begin(), other.error.end());
        offset_sum += other.offset_sum;
        cpu_ns += other.cpu_ns;
        wall_ns += other.wall_ns;
    }
    bench::Stats stats() const { return bench::stats(error); }
    double mean_offset() const { return error.empty() ? 0 : offset_sum / static_cast<double>(error.size()); }
    double cpu() const { return 100.0 * static_cast<double>(cpu_ns) / static_cast<double>(std::max<std::int64_t>(wall_ns, 1)); }
};

// A board of its own over a fresh fake chip, with DIR and STEP as outputs.
struct FakeBoard {
    FakeChip chip;
    GpioCore board{std::make_unique<LinuxDriver>([c = chip] { return std::make_unique<FakeChip>(c); })};
};

Run measure(const FakeChip& chip, double nominal_us, std::int64_t cpu, std::int64_t wall) {
    std::vector<std::int64_t> rises;
    for (const auto& w : chip.writes(kStep))
        if (w.value == 1) rises.push_back(w.ts_ns);
    Run r;
    for (std::size_t i = 3; i < rises.size(); ++i) {  // the first steps warm up
        const double offset = static_cast<double>(rises[i] - rises[i - 1]) / 1000.0 - nominal_us;
        r.error.push_back(std::abs(offset));
        r.offset_sum += offset;
    }
    r.cpu_ns = cpu;
    r.wall_ns = wall;
    return r;
}

// Runs until the drive reports the end of its motion.
void wait_for_end(BoardPulseDrive& drive) {
    QEventLoop loop;
    QObject::connect(&drive, &BoardPulseDrive::finished, &loop, &QEventLoop::quit);
    QObject::connect(&drive, &BoardPulseDrive::aborted, &loop, &QEventLoop::quit);
    loop.exec();
}

Run run_drive(double pps, double seconds) {
    FakeBoard b;
    BoardPulseDrive drive(b.board, kDir, kStep, std::nullopt, kPulseHighUs);
    const auto pulses = static_cast<qint64>(pps * seconds);
    b.chip.record_writes(kStep, static_cast<std::size_t>(2 * pulses + 100));
    const auto cpu0 = bench::cpu_ns();
    const auto t0 = monotonic_ns();
    drive.rotate(true, static_cast<double>(pulses), pps);
    wait_for_end(drive);
    return measure(b.chip, 1e6 / pps, bench::cpu_ns() - cpu0, monotonic_ns() - t0);
}

void sleep_until_ns(std::int64_t ns) {
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

Run run_floor(double pps, double seconds) {
    FakeBoard b;
    b.board.setup(kStep, tavix::gpio::OUT);
    const auto pulses = static_cast<std::int64_t>(pps * seconds);
    const auto interval_ns = static_cast<std::int64_t>(std::llround(1e9 / pps));
    b.chip.record_writes(kStep, static_cast<std::size_t>(2 * pulses + 100));
    const auto cpu0 = bench::cpu_ns();
    const auto t0 = monotonic_ns();
    std::thread([&] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        std::int64_t rise = monotonic_ns();
        for (std::int64_t i = 0; i < pulses; ++i) {
            b.board.output(kStep, 1);
            sleep_until_ns(rise + kPulseHighUs * 1000);
            b.board.output(kStep, 0);
            rise += interval_ns;
            sleep_until_ns(rise);
        }
    }).join();
    return measure(b.chip, static_cast<double>(interval_ns) / 1000.0, bench::cpu_ns() - cpu0, monotonic_ns() - t0);
}

// Resident set size and its peak, in kB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Peak memory of a 10-million-step move while it runs for `seconds`, above the idle process:
// the peak is reset (clear_refs 5) once the drive is made, and read when the move has ended.
void run_memory(double seconds) {
    FakeBoard b;
    BoardPulseDrive drive(b.board, kDir, kStep);
    const qint64 pulses = 10'000'000;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = status_kb("VmRSS");
    const long peak_before = status_kb("VmHWM");
    drive.rotate(true, static_cast<double>(pulses), 5000, 500, 500);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &drive, [&] { drive.stop_rotation(); });
    wait_for_end(drive);
    const long peak = status_kb("VmHWM");
    std::printf("10-million-step move (5000 pulses/s, 500 ms ramps, stopped after %.1f s, %zu pulses made):\n",
                seconds, b.chip.write_count(kStep) / 2);
    std::printf("  idle RSS %ld kB, peak %ld kB (reset to %ld kB before the move): %+ld kB above idle\n", idle, peak,
                peak_before, peak - idle);
    std::printf("  an interval list built in full would hold %.1f MB\n", static_cast<double>(pulses) * 8 / 1e6);
    const bool flat = peak - idle < 1024;
    std::printf("  target under 1 MB above idle: %s\n", flat ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [seconds per speed > 0]\n", argv[0]);
        return 2;
    }
    // First, while the process has made no worker thread yet.
    run_memory(std::min(seconds, 3.0));
    std::printf("\n");
    std::printf("Stepper drive (linux back end, fake line) vs its floor, a clock_nanosleep(TIMER_ABSTIME) loop\n"
                "toggling the same line at the same rate\n");
    std::printf("%.1f s per speed in rounds of about half a second, drive and floor in turn; %lld us pulses, no\n"
                "ramps; interval error and mean offset in us, CPU in %% of one core\n\n",
                seconds, static_cast<long long>(kPulseHighUs));
    std::printf("%9s | %-25s %7s %6s | %-25s %7s %6s | %9s %9s\n", "", "drive error p50/p99/max", "offset", "CPU",
                "floor error p50/p99/max", "offset", "CPU", "p99 ratio", "CPU ratio");
    bool ok = true;
    for (double pps : {800.0, 5000.0}) {
        // Rounds of half a second, the drive's and the floor's in turn, so that both meet the
        // same load of the machine; each goes first in every other round.
        Run drive, floor;
        const int rounds = std::max(1, static_cast<int>(std::lround(seconds * 2)));
        for (int i = 0; i < rounds; ++i) {
            if (i % 2 == 0) drive.add(run_drive(pps, seconds / rounds));
            floor.add(run_floor(pps, seconds / rounds));
            if (i % 2 == 1) drive.add(run_drive(pps, seconds / rounds));
        }
        const bench::Stats d = drive.stats(), f = floor.stats();
        const double p99_ratio = d.p99 / std::max(f.p99, 0.001);
        const double cpu_ratio = drive.cpu() / std::max(floor.cpu(), 0.001);
        std::printf("%5.0f pps | %7.1f %8.1f %8.1f %+7.1f %5.1f%% | %7.1f %8.1f %8.1f %+7.1f %5.1f%% | %8.2fx %8.2fx\n",
                    pps, d.p50, d.p99, d.max, drive.mean_offset(), drive.cpu(), f.p50, f.p99, f.max,
                    floor.mean_offset(), floor.cpu(), p99_ratio, cpu_ratio);
        std::printf("           intervals: drive %zu (%zu beyond its p99), floor %zu (%zu beyond its p99)\n",
                    drive.error.size(), bench::beyond(drive.error.size(), 0.99), floor.error.size(),
                    bench::beyond(floor.error.size(), 0.99));
        // Within a microsecond counts as level: the clock reads and writes alone differ by that.
        const bool p99_ok = p99_ratio <= 1.2 || d.p99 <= f.p99 + 1.0;
        const bool cpu_ok = cpu_ratio <= 1.1;
        std::printf("           targets: p99 within 1.2x of the floor: %s; CPU within 1.1x: %s\n",
                    p99_ok ? "met" : "MISSED", cpu_ok ? "met" : "MISSED");
        ok = ok && p99_ok && cpu_ok;
    }
    std::printf("\n%s\n", ok ? "Interval and CPU targets met." : "Some interval or CPU targets missed.");
    return 0;
}
