// A program under a flood of hardware events: a key on the simulated board sends edges as fast
// as the board takes them to a bound handler that takes 1 ms (or 200 us). Each run is a child
// process of this program, as an application would be:
//   - memory: the child's heap in use and resident size, once a second for SECONDS (argument,
//     default 60) with the 1 ms handler;
//   - Ctrl+C: after 5 s of flood, SIGINT; the time until the child has exited, its status and
//     the handler runs that followed the signal, for both handler times.
// The child also reports how many events wait in the bridge and the lines of dropped events.
#include "doubles/pin_flood.h"
#include "support/child_process.h"
#include "tavix/app.h"
#include "tavix/screen.h"
#include "tavix/shared/module.h"
#include "tavix/shared/print.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <thread>
#include <unistd.h>

using namespace tavix;
namespace {

constexpr int kPin = 17;
std::atomic<long> runs{0};
std::chrono::microseconds handler_time{1000};

long long heap_kib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd) / 1024;
}

long long rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

test::KeyFlood flood(kPin, [] { print_line(QStringLiteral("cleanup runs=%1").arg(runs.load())); });

class FloodWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        QTimer::singleShot(0, this, [this] {
            flood.start();
            clock_.start();
            auto* tick = new QTimer(this);
            connect(tick, &QTimer::timeout, this, [this] { sample(); });
            tick->start(1000);
        });
    }

public Q_SLOTS:
    void pad_change() {
        const auto until = std::chrono::steady_clock::now() + handler_time;
        while (std::chrono::steady_clock::now() < until) {
        }
        ++runs;
    }

private:
    void sample() {
        print_line(QStringLiteral("sample t=%1 heap=%2 rss=%3 runs=%4 edges=%5 waiting=%6")
                       .arg((clock_.elapsed() + 500) / 1000)
                       .arg(heap_kib())
                       .arg(rss_kib())
                       .arg(runs.load())
                       .arg(flood.edges())
                       .arg(get_bridge()->pending()));
    }
    QElapsedTimer clock_;
};

[[noreturn]] void child(int argc, char** argv) {
    handler_time = std::chrono::microseconds(std::atoi(argv[2]));
    flood.install();
    app.run<FloodWindow>(argc, argv);
}

struct Sample {
    long t = 0;
    long long heap = 0, rss = 0;
    long runs = 0, edges = 0, waiting = 0;
};

bool parse(const QString& line, Sample& s) {
    if (!line.startsWith(QStringLiteral("sample "))) return false;
    for (const QString& field : line.mid(7).split(' ')) {
        const QString key = field.section('=', 0, 0);
        const qlonglong value = field.section('=', 1).toLongLong();
        if (key == "t") s.t = long(value);
        if (key == "heap") s.heap = value;
        if (key == "rss") s.rss = value;
        if (key == "runs") s.runs = long(value);
        if (key == "edges") s.edges = long(value);
        if (key == "waiting") s.waiting = long(value);
    }
    return true;
}

struct Outcome {
    std::vector<Sample> samples;
    double sigint_ms = -1;
    int status = -1;
    long runs_after_signal = -1;
    int drop_lines = 0;
    bool crashed = false;
};

// One child with the given handler time, flooded for `seconds`, then SIGINT.
Outcome run_flooded(const char* self, int handler_us, int seconds, bool show_samples) {
    QProcess p;
    tavix::test::start_child(p, self, {"child", QString::number(handler_us)});
    Outcome o;
    if (!p.waitForStarted()) return o;
    QByteArray pending;
    auto take_lines = [&](bool all) {
        pending += p.readAllStandardOutput();
        QStringList lines;
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
        }
        if (all && !pending.isEmpty()) lines << QString::fromUtf8(pending), pending.clear();
        return lines;
    };
    long runs_at_signal = 0;
    while (o.samples.size() < size_t(seconds) && p.waitForReadyRead(10000)) {
        for (const QString& line : take_lines(false)) {
            Sample s;
            if (parse(line, s)) {
                o.samples.push_back(s);
                runs_at_signal = s.runs;
                if (show_samples)
                    std::printf("  %3lds  heap %7lld KiB  rss %7lld KiB  waiting %5ld  handled %7ld  edges %ld\n", s.t,
                                s.heap, s.rss, s.waiting, s.runs, s.edges);
            } else if (line.contains("dropped")) {
                ++o.drop_lines;
            }
        }
    }
    QElapsedTimer took;
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    took.start();
    const bool ended = p.waitForFinished(120000);
    o.sigint_ms = ended ? double(took.nsecsElapsed()) / 1e6 : -1;
    o.status = p.exitCode();
    o.crashed = p.exitStatus() != QProcess::NormalExit;
    for (const QString& line : take_lines(true)) {
        if (line.startsWith("cleanup runs=")) o.runs_after_signal = line.section('=', 1).toLong() - runs_at_signal;
        if (line.contains("dropped")) ++o.drop_lines;
    }
    if (!ended) p.kill(), p.waitForFinished();
    return o;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "child") == 0) child(argc, argv);
    QCoreApplication qt(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;

    std::printf("memory in a %d s flood, 1 ms handler (one sample a second)\n", seconds);
    const Outcome mem = run_flooded(argv[0], 1000, seconds, true);
    if (mem.samples.size() >= 2) {
        const Sample& first = mem.samples.front();
        const Sample& last = mem.samples.back();
        long long heap_max = 0, rss_max = 0;
        for (const Sample& s : mem.samples) heap_max = std::max(heap_max, s.heap), rss_max = std::max(rss_max, s.rss);
        std::printf("  heap: %lld KiB after 1 s, %lld KiB after %ld s, at most %lld KiB\n", first.heap, last.heap, last.t,
                    heap_max);
        std::printf("  rss:  %lld KiB after 1 s, %lld KiB after %ld s, at most %lld KiB\n", first.rss, last.rss, last.t,
                    rss_max);
        std::printf("  %ld edges sent, %ld handled, %d lines of dropped events\n", last.edges, last.runs, mem.drop_lines);
    }

    std::printf("\nSIGINT after 5 s of flood\n");
    for (int handler_us : {1000, 200}) {
        const Outcome o = run_flooded(argv[0], handler_us, 5, false);
        std::printf("  %4d us handler: exited after %.1f ms, status %d%s, %ld handler runs after the signal\n",
                    handler_us, o.sigint_ms, o.status, o.crashed ? " (crashed)" : "", o.runs_after_signal);
    }
    return 0;
}

#include "bench_flood.moc"
