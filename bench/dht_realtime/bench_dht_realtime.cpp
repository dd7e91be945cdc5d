// Reads of the simulated DHT22 in real time, as a desktop application makes them, with the
// machine idle and under a load of busy threads.
//
//     bench_dht_realtime [reads] [busy threads...]
//
// Each load runs `reads` measurements (default 100), each through a fresh DHTReader (a reader
// answers from its last measurement for 2 s), with the sensor set to a new reading before
// each; a read succeeds when it returns exactly that reading. Loads default to 0 and twice
// the number of processors. The figures: reads that succeed per 100, the failures by kind,
// and the sensor's answers during which the reader paused while it timed a 0 bit.
#include "tavix/hardware/DHTReader.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_dht.h"
#include "tavix/shared/logging.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tavix;
namespace sim = tavix::platform::sim;

namespace {

constexpr int kPin = 4;

std::atomic<int> g_timeouts{0};
std::atomic<int> g_checksums{0};
std::atomic<int> g_invalid{0};

void count_record(const QString& record) {
    if (record.contains(QLatin1String("Timeout")))
        ++g_timeouts;
    else if (record.contains(QLatin1String("Checksum mismatch")))
        ++g_checksums;
    else if (record.contains(QLatin1String("Invalid")))
        ++g_invalid;
}

// Threads that spin until told to stop: a machine with more work than processors.
class Load {
public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long sink = 0;
                while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
            });
    }
    ~Load() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void run(int reads, int busy, sim::DHT& dht) {
    g_timeouts = 0;
    g_checksums = 0;
    g_invalid = 0;
    const int paused_before = dht.paused_answers();
    int good = 0;
    int wrong = 0;
    {
        Load load(busy);
        for (int i = 0; i < reads; ++i) {
            // Tenths, as a DHT22 sends them and the reader divides them.
            const double humidity = (300 + i % 60 * 5) / 10.0;
            const double temperature = (i * 7 % 300 - 50) / 10.0;
            dht.set_reading(humidity, temperature);
            hardware::DHTReader reader(kPin, hardware::DHTReader::DHT22);
            const hardware::ReadingPair r = reader.read();
            reader.exit();
            if (r.humidity && r.temperature) {
                if (*r.humidity == humidity && *r.temperature == temperature)
                    ++good;
                else
                    ++wrong;
            }
        }
    }
    std::printf("%6d %6d %10.1f %9d %9d %7d %7d %7d\n", busy, reads, 100.0 * good / reads, g_timeouts.load(),
                g_checksums.load(), g_invalid.load() + wrong, dht.paused_answers() - paused_before, good);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("TAVIX_BOARD", "sim");
    qunsetenv("TAVIX_TEST");  // real time
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::vector<int> loads;
    for (int i = 2; i < argc; ++i) loads.push_back(std::max(0, std::atoi(argv[i])));
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (loads.empty()) loads = {0, 2 * cpus};

    ensure_gpio_patched();
    logging::basic_config({.level = logging::Debug, .sink = count_record});
    auto dht = sim::attach_dht(kPin, sim::DHT::Model::DHT22);

    std::printf("Simulated DHT22 read in real time by DHTReader, %d processors\n", cpus);
    std::printf("%6s %6s %10s %9s %9s %7s %7s %7s\n", "busy", "reads", "good/100", "timeouts", "checksum", "wrong",
                "paused", "good");
    for (int busy : loads) run(reads, busy, *dht);
    return 0;
}
