// GUI responsiveness while a climate sensor polls, on the simulated board in real time.
//
// A thread posts an event to the GUI thread every 5 ms for the given time (argument, default
// 8 s); the figure is the delay from posting to handling. Three windows, one after the other:
//   window alone     a shown window, nothing else: the floor;
//   sensor polling   the same window with a DHTSensorQt polling at its minimum interval
//                    (2000 ms): measurements run on its worker thread;
//   GUI measuring    the same window measuring on the GUI thread every 2000 ms, as a poll
//                    delivered to the GUI thread would: each measurement blocks it > 0.5 s.
// Then what one measurement costs each thread: the worker thread's CPU time per poll (the
// kernel's count of its run time), the GUI thread's wall and CPU time for each reading the
// worker delivers to it (every event it handles other than the stamps and the window's own,
// timed in QApplication::notify), and the wall and CPU time of a measurement made on the GUI
// thread. Last, the cost of one decode of a 40-bit frame.
#include "tavix/hardware/ClimateProbe.h"
#include "tavix/hardware/DHTReader.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_dht.h"
#include "tavix/shared/logging.h"

#include "../board/bench_stats.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tavix;
using Steady = std::chrono::steady_clock;
namespace sim = tavix::platform::sim;

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(5);
constexpr int kPin = 4;

const QEvent::Type kStamp = static_cast<QEvent::Type>(QEvent::registerEventType());

struct StampEvent : QEvent {
    explicit StampEvent(Steady::time_point at) : QEvent(kStamp), posted(at) {}
    Steady::time_point posted;
};

// Lives on the GUI thread; records each event's delay in milliseconds.
struct Receiver : QObject {
    std::vector<double> delays;
    void customEvent(QEvent* e) override {
        if (e->type() != kStamp) return;
        const auto delay = Steady::now() - static_cast<StampEvent*>(e)->posted;
        delays.push_back(std::chrono::duration<double, std::milli>(delay).count());
    }
};

// CPU time of the calling thread, ns.
std::int64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

// The time one handling took on the GUI thread.
struct Cost {
    double wall_ms = 0, cpu_ms = 0;
};

struct Costs {
    std::vector<Cost> each;
    Cost mean() const {
        Cost m;
        for (const Cost& c : each) {
            m.wall_ms += c.wall_ms;
            m.cpu_ms += c.cpu_ms;
        }
        if (!each.empty()) {
            m.wall_ms /= static_cast<double>(each.size());
            m.cpu_ms /= static_cast<double>(each.size());
        }
        return m;
    }
};

// Times every event the GUI thread handles, except the stamps and the window's own, while on.
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool on = false;
    const QObject* stamps = nullptr;
    Costs costs;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!on || receiver == stamps || receiver->isWidgetType() || receiver->isWindowType() ||
            QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const auto t0 = Steady::now();
        const auto cpu0 = thread_cpu_ns();
        const bool done = QApplication::notify(receiver, event);
        costs.each.push_back({ms_since(t0), static_cast<double>(thread_cpu_ns() - cpu0) / 1e6});
        return done;
    }
};

// The process's threads, and one thread's time on a processor (ns) from the kernel's count.
std::set<int> thread_ids() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
        closedir(dir);
    }
    return ids;
}

std::int64_t run_ns(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t ns = 0;
    in >> ns;
    return ns;
}

std::int64_t run_ns(const std::set<int>& tids) {
    std::int64_t sum = 0;
    for (int tid : tids) sum += run_ns(tid);
    return sum;
}

// Successful and failed measurements, counted from the log.
std::atomic<int> g_good{0};
std::atomic<int> g_bad{0};

void count_record(const QString& record) {
    if (record.contains(QLatin1String("Successful read")))
        ++g_good;
    else if (record.contains(QLatin1String("Timeout")) || record.contains(QLatin1String("Checksum mismatch")) ||
             record.contains(QLatin1String("Invalid")))
        ++g_bad;
}

// Posts for `length` while the GUI thread runs its loop; returns the delays.
std::vector<double> measure_window(TimedApp& app, std::chrono::seconds length) {
    Receiver receiver;
    app.stamps = &receiver;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        const auto end = Steady::now() + length;
        for (auto next = Steady::now() + kPeriod; next < end; next += kPeriod) {
            std::this_thread::sleep_until(next);
            QCoreApplication::postEvent(&receiver, new StampEvent(Steady::now()));
        }
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    poster.join();
    QCoreApplication::sendPostedEvents(&receiver, kStamp);
    app.stamps = nullptr;
    return receiver.delays;
}

struct Window {
    std::vector<double> delays;
    int good = 0, bad = 0;
};

Window report(const char* name, const std::vector<double>& delays, const bench::Stats* floor) {
    const bench::Stats s = bench::stats(delays);
    std::printf("%-16s %7zu %5zu %9.3f %9.3f %9.3f %7d %7d", name, delays.size(), bench::beyond(delays.size(), 0.99),
                s.p50, s.p99, s.max, g_good.load(), g_bad.load());
    if (floor) std::printf(" %9.2fx", s.p99 / std::max(floor->p99, 0.001));
    std::printf("\n");
    std::fflush(stdout);
    Window w{delays, g_good.load(), g_bad.load()};
    g_good = 0;
    g_bad = 0;
    return w;
}

void decode_cost() {
    const std::array<std::uint8_t, 5> bytes{0x02, 0x8C, 0x80, 0x65, 0x73};
    std::array<std::uint8_t, 40> bits{};
    for (int i = 0; i < 40; ++i)
        bits[static_cast<std::size_t>(i)] = (bytes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
    constexpr int kRounds = 5'000'000;
    volatile double sink = 0;
    const auto start = Steady::now();
    for (int i = 0; i < kRounds; ++i) {
        bits[39] = static_cast<std::uint8_t>(i & 1);  // alternately a good and a bad checksum
        const hardware::DHTFrame f = hardware::DHTReader::decode(bits, hardware::DHTReader::DHT22);
        sink = sink + f.temperature + f.checksum;
    }
    const double ns = std::chrono::duration<double, std::nano>(Steady::now() - start).count() / kRounds;
    std::printf("\ndecode of one 40-bit frame: %.1f ns (%d decodes)\n", ns, kRounds);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVIX_BOARD", "sim");
    qunsetenv("TAVIX_TEST");  // real time
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    TimedApp app(argc, argv);
    ensure_gpio_patched();
    logging::basic_config({.level = logging::Debug, .sink = count_record});
    auto dht = sim::attach_dht(kPin, sim::DHT::Model::DHT22);
    dht->set_reading(45.0, 22.5);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    for (const char* text : {"Temperature", "Humidity", "Status"}) layout->addWidget(new QLabel(text, &window));
    window.resize(480, 320);
    window.show();

    const std::chrono::seconds length(seconds);
    std::printf("Event every 5 ms to the GUI thread for %d s per window; delay from posting to handling (ms);\n"
                "ratio: p99 over the floor's p99 (window alone)\n",
                seconds);
    std::printf("%-16s %7s %5s %9s %9s %9s %7s %7s %10s\n", "window", "events", ">p99", "p50", "p99", "max", "reads",
                "failed", "p99 ratio");

    const Window alone = report("window alone", measure_window(app, length), nullptr);
    const bench::Stats floor = bench::stats(alone.delays);

    // Events the GUI thread handles besides the stamps and the window's own, without a sensor.
    app.costs = {};
    app.on = true;
    measure_window(app, std::chrono::seconds(1));
    app.on = false;
    const std::size_t stray = app.costs.each.size();
    app.costs = {};

    std::int64_t worker_ns = 0;
    int polls = 0;
    Costs delivered;
    {
        const std::set<int> before = thread_ids();
        hardware::DHTSensorQt sensor(QStringLiteral("DHT22"), kPin);
        sensor.start_polling(2000);
        std::set<int> worker;
        for (int i = 0; i < 100 && worker.empty(); ++i) {
            for (int tid : thread_ids())
                if (!before.count(tid)) worker.insert(tid);
            if (worker.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::int64_t worker0 = run_ns(worker);
        app.on = true;
        const auto delays = measure_window(app, length);
        app.on = false;
        worker_ns = run_ns(worker) - worker0;
        sensor.stop_polling();
        delivered = app.costs;
        app.costs = {};
        const Window w = report("sensor polling", delays, &floor);
        polls = w.good + w.bad;
    }

    Costs measuring;
    int measuring_polls = 0;
    {
        hardware::DHTReader reader(kPin, hardware::DHTReader::DHT22);
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const auto t0 = Steady::now();
            const auto cpu0 = thread_cpu_ns();
            reader.read();
            measuring.each.push_back({ms_since(t0), static_cast<double>(thread_cpu_ns() - cpu0) / 1e6});
        });
        poll.start(2000);
        const auto delays = measure_window(app, length);
        poll.stop();
        reader.exit();
        const Window w = report("GUI measuring", delays, &floor);
        measuring_polls = w.good + w.bad;
    }

    const Cost d = delivered.mean(), m = measuring.mean();
    const double worker_ms = polls > 0 ? static_cast<double>(worker_ns) / 1e6 / polls : 0;
    std::printf("\nWhat one measurement costs each thread (mean):   %10s %10s %6s\n", "wall ms", "CPU ms", "count");
    std::printf("  worker thread, per poll while polling          %10s %10.3f %6d\n", "-", worker_ms, polls);
    std::printf("  GUI thread, per reading the worker delivered   %10.3f %10.3f %6zu\n", d.wall_ms, d.cpu_ms,
                delivered.each.size());
    std::printf("  GUI thread, measuring itself                   %10.3f %10.3f %6zu\n", m.wall_ms, m.cpu_ms,
                measuring.each.size());
    std::printf("  The worker spares the GUI thread %.0fx its wall time per measurement; the GUI thread's share of\n"
                "  a polled measurement is %.2f%% of the worker's CPU time. (%d reads and failures logged while\n"
                "  measuring on the GUI thread; %zu other events reached the GUI thread in 1 s without a sensor.)\n",
                m.wall_ms / std::max(d.wall_ms, 1e-6), 100.0 * d.cpu_ms / std::max(worker_ms, 1e-6), measuring_polls,
                stray);

    decode_cost();
    return 0;
}
