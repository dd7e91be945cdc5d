// Converter reads through the bus broker on the simulated board, with and without the
// address lock: what the lock costs a reader, and what the locks do when eight threads read
// four channels of two converters. The simulated converters finish every conversion at once,
// so the figures are the software path only (driver, bus, wrapper, lock).
#include "tavix/hardware/i2c_sensor_lib/bus_broker.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using tavix::hardware::BusBroker;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto RUN = std::chrono::milliseconds(100);
constexpr int ROUNDS = 21;

// Conversions per second of `read` run in a loop for RUN.
template <class F>
double rate(F&& read) {
    long n = 0;
    const auto start = Steady::now();
    auto now = start;
    do {
        for (int i = 0; i < 256; ++i) read();
        n += 256;
        now = Steady::now();
    } while (now - start < RUN);
    return n / std::chrono::duration<double>(now - start).count();
}

double threaded_rate(int threads) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const int addr = t % 2 ? 0x49 : 0x48;
            const int channel = (t / 2) % 4;
            auto [reader, lock] = BusBroker::get_adc_reader(addr);
            while (!go) std::this_thread::yield();
            long n = 0;
            while (!stop) {
                std::lock_guard guard(*lock);
                reader->read_adc(channel);
                ++n;
            }
            counts[t] = n;
        });
    const auto start = Steady::now();
    go = true;
    std::this_thread::sleep_for(RUN);
    stop = true;
    for (auto& th : pool) th.join();
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    long total = 0;
    for (long c : counts) total += c;
    return total / seconds;
}

} // namespace

int main() {
    ::setenv("TAVIX_BOARD", "sim", 1);
    for (int addr : {0x48, 0x49}) {
        auto chip = std::make_shared<tavix::platform::sim::SimADS1115>();
        chip->set_instant(true);
        for (int ch = 0; ch < 4; ++ch) chip->set_voltage(ch, 0.5 + ch * 0.25);
        tavix::platform::sim::i2c().attach(addr, chip);
    }
    auto [reader, lock] = BusBroker::get_adc_reader(0x48);
    reader->read_adc(0);  // warm: input object made, bus opened

    // The one-thread figures on one CPU, away from migrations.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    sched_setaffinity(0, sizeof one, &one);

    // Interleaved rounds, so that both kinds see the same machine: the rates are the best
    // rounds, the lock's cost the median of the rounds' ratios.
    double unlocked = 0, locked = 0;
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        const double u = rate([&] { reader->read_adc(0); });
        const double l = rate([&] {
            std::lock_guard guard(*lock);
            reader->read_adc(0);
        });
        unlocked = std::max(unlocked, u);
        locked = std::max(locked, l);
        ratios.push_back(u / l);
    }
    std::nth_element(ratios.begin(), ratios.begin() + ROUNDS / 2, ratios.end());
    const double cost = (ratios[ROUNDS / 2] - 1) * 100;
    // The lock alone, taken and given back as a reader does: its share of one read.
    double lock_alone = 0;
    for (int round = 0; round < 5; ++round) lock_alone = std::max(lock_alone, rate([&] {
                                                        std::lock_guard guard(*lock);
                                                        asm volatile("" ::: "memory");
                                                    }));

    sched_setaffinity(0, sizeof all, &all);

    double eight = 0;
    for (int round = 0; round < 3; ++round) eight = std::max(eight, threaded_rate(8));

    std::printf("read_adc, 1 thread, no lock:      %10.0f conversions/s (%6.0f ns each)\n", unlocked, 1e9 / unlocked);
    std::printf("read_adc, 1 thread, address lock: %10.0f conversions/s (%6.0f ns each)\n", locked, 1e9 / locked);
    std::printf("address lock cost at 1 thread:    %10.1f %% (median of %d rounds; target <= 5 %%)\n", cost, ROUNDS);
    std::printf("address lock alone (no read):     %10.1f ns = %.1f %% of an unlocked read (upper bound: in a read\n"
                "                                  its atomics overlap other work)\n",
                1e9 / lock_alone, unlocked / lock_alone * 100);
    std::printf("read_adc, 8 threads, 2 converters x 4 channels, address locks: %10.0f conversions/s in all\n", eight);
    return 0;
}
