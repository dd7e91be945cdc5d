// Hardware-event path against its floor, in one run:
//   (a) a worker thread calls an edge callback made by the window's binder; the bound handler
//       runs on the GUI thread (bridge, queued hardware_event, dispatcher, handler table);
//   (b) the same worker emits a plain queued Qt signal with the same payload to a plain slot.
// Latency: call to handler entry at one event per 200 us (20,000 events). Throughput: one
// million events with at most WINDOW in flight. Every run checks that no event is lost or
// reordered. Rounds (argument, default 5) alternate (a) and (b); the figures are the medians.
#include "tavix/app.h"
#include "tavix/screen.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/module.h"

#include <QApplication>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace tavix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PACED_EVENTS = 20'000;
constexpr auto PACE = std::chrono::microseconds(200);
constexpr int BULK_EVENTS = 1'000'000;
constexpr int WINDOW = 10'000;
int rounds = 5;  // bench_core [rounds]

// Where both paths' handlers land: entry time per event, order and loss checks.
struct Sink {
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> received;
    std::atomic<int> count{0};
    int expected = 0;
    int reordered = 0;
    int total = 0;
    bool timed = false;

    void reset(int n, bool with_times) {
        total = n;
        timed = with_times;
        sent.assign(with_times ? size_t(n) : 0, {});
        received.assign(with_times ? size_t(n) : 0, {});
        count = 0;
        expected = 0;
        reordered = 0;
    }
    void receive(qint64 index) {
        const auto now = Clock::now();
        if (index != expected) ++reordered;
        expected = int(index) + 1;
        if (timed) received[size_t(index)] = now;
        if (count.fetch_add(1, std::memory_order_release) + 1 == total) QCoreApplication::quit();
    }
};

Sink sink;

qint64 channel_of(const QVariantMap& payload) { return payload.constFind(QStringLiteral("channel"))->toLongLong(); }

// A component that keeps the edge callback the binder gives it.
class BenchProbe : public HardwareComponent, public EdgeListener {
    Q_OBJECT
public:
    void add_event_listener(int, int, EdgeCallback cb) override { callback = std::move(cb); }
    EdgeCallback callback;
};

class BenchWindow : public Screen {
    Q_OBJECT
    Q_CLASSINFO("module", "bench")
public:
    using Screen::Screen;
public Q_SLOTS:
    void probe_rise(const QVariantMap& payload) { sink.receive(channel_of(payload)); }
};

// The floor: a plain queued signal with the same payload and a plain slot.
class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void event(const QVariant& payload);
};

class Receiver : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void on_event(const QVariant& payload) {
        sink.receive(channel_of(*static_cast<const QVariantMap*>(payload.constData())));
    }
};

using Send = std::function<void(int)>;

struct Result {
    double p50_us = 0, p99_us = 0, events_per_s = 0;
    int lost = 0, reordered = 0;
};

Result paced(const Send& send) {
    sink.reset(PACED_EVENTS, true);
    std::thread worker([&] {
        const auto start = Clock::now() + std::chrono::milliseconds(20);
        for (int i = 0; i < PACED_EVENTS; ++i) {
            std::this_thread::sleep_until(start + i * PACE);
            sink.sent[size_t(i)] = Clock::now();
            send(i);
        }
    });
    QCoreApplication::exec();
    worker.join();
    std::vector<double> us;
    us.reserve(size_t(PACED_EVENTS));
    for (int i = 0; i < PACED_EVENTS; ++i)
        us.push_back(std::chrono::duration<double, std::micro>(sink.received[size_t(i)] - sink.sent[size_t(i)]).count());
    std::sort(us.begin(), us.end());
    Result r;
    r.p50_us = us[us.size() / 2];
    r.p99_us = us[us.size() * 99 / 100];
    r.lost = PACED_EVENTS - sink.count.load();
    r.reordered = sink.reordered;
    return r;
}

Result bulk(const Send& send) {
    sink.reset(BULK_EVENTS, false);
    Clock::time_point start;
    std::thread worker([&] {
        start = Clock::now();
        for (int i = 0; i < BULK_EVENTS; ++i) {
            while (i - sink.count.load(std::memory_order_acquire) >= WINDOW) std::this_thread::yield();
            send(i);
        }
    });
    QCoreApplication::exec();
    const auto end = Clock::now();
    worker.join();
    Result r;
    r.events_per_s = BULK_EVENTS / std::chrono::duration<double>(end - start).count();
    r.lost = BULK_EVENTS - sink.count.load();
    r.reordered = sink.reordered;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TAVIX_BOARD")) qputenv("TAVIX_BOARD", "sim");
    QApplication qt(argc, argv);
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));

    BenchProbe probe;
    Module::named("bench").set("probe", &probe);
    auto window = Screen::create<BenchWindow>();
    if (!probe.callback) {
        std::fprintf(stderr, "the binder gave the probe no callback\n");
        return 1;
    }
    Emitter emitter;
    Receiver receiver;
    QObject::connect(&emitter, &Emitter::event, &receiver, &Receiver::on_event, Qt::QueuedConnection);

    const Send via_binder = [&](int i) { probe.callback(i); };
    const Send via_signal = [&](int i) {
        Q_EMIT emitter.event(QVariantMap{{QStringLiteral("channel"), qint64(i)}});
    };

    std::vector<double> a50, a99, b50, b99, at, bt;
    int problems = 0;
    auto check = [&](const char* what, const Result& r) {
        if (r.lost || r.reordered) {
            ++problems;
            std::printf("  %s: %d lost, %d out of order\n", what, r.lost, r.reordered);
        }
    };
    bulk(via_binder);  // warm-up
    for (int round = 0; round < rounds; ++round) {
        const Result pa = paced(via_binder), pb = paced(via_signal);
        const Result ta = bulk(via_binder), tb = bulk(via_signal);
        for (auto [what, r] : {std::pair{"(a) paced", pa}, {"(b) paced", pb}, {"(a) bulk", ta}, {"(b) bulk", tb}})
            check(what, r);
        a50.push_back(pa.p50_us), a99.push_back(pa.p99_us), at.push_back(ta.events_per_s);
        b50.push_back(pb.p50_us), b99.push_back(pb.p99_us), bt.push_back(tb.events_per_s);
        std::printf("round %d: (a) p50 %.1f us p99 %.1f us %.0f ev/s | (b) p50 %.1f us p99 %.1f us %.0f ev/s\n",
                    round + 1, pa.p50_us, pa.p99_us, ta.events_per_s, pb.p50_us, pb.p99_us, tb.events_per_s);
    }
    const double ra50 = median(a50), ra99 = median(a99), rat = median(at);
    const double rb50 = median(b50), rb99 = median(b99), rbt = median(bt);
    std::printf("\nhardware-event path, medians of %d rounds\n", rounds);
    std::printf("  latency (%d events, one per %lld us)   p50        p99\n", PACED_EVENTS,
                static_cast<long long>(PACE.count()));
    std::printf("    (a) binder callback -> handler  %8.1f us %8.1f us\n", ra50, ra99);
    std::printf("    (b) plain queued signal -> slot %8.1f us %8.1f us\n", rb50, rb99);
    std::printf("    (a)/(b)                         %8.2fx   %8.2fx   (target p50 <= 1.30x)\n", ra50 / rb50, ra99 / rb99);
    std::printf("  throughput (%d events, %d in flight)\n", BULK_EVENTS, WINDOW);
    std::printf("    (a) %.0f events/s\n    (b) %.0f events/s\n", rat, rbt);
    std::printf("    (a)/(b) %.2fx   (target >= 0.80x)\n", rat / rbt);
    std::printf("  lost or reordered: %s\n", problems ? "YES" : "none");
    window.reset();
    return problems ? 1 : 0;
}

#include "bench_core.moc"
