// How long a busy program takes to end after Ctrl+C: the program of test_shutdown (every
// subsystem of the simulated board running, real time, offscreen) is sent SIGINT one second
// after it is ready, and the time from the signal to the end of the process is measured, over
// several runs, with the stepper's acceleration and deceleration ramps and without them.
//
//   bench_shutdown [runs]     (default 7 runs per variant)
#include "support/child_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <vector>

namespace {

// Milliseconds from SIGINT to the end of the process; a negative value when the run failed.
double one_run(const QStringList& args) {
    QProcess p;
    tavix::test::start_child(p, TAVIX_SHUTDOWN_CHILD, args, QStringLiteral("sim"), QProcess::SeparateChannels);
    if (!p.waitForStarted(30000)) return -1;
    QByteArray out;
    while (!out.contains("ready\n") && p.waitForReadyRead(60000)) out += p.readAllStandardOutput();
    if (!out.contains("ready\n")) return -1;
    QThread::msleep(1000);
    QElapsedTimer took;
    took.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // Drained meanwhile, so that a child printing much never blocks on a full pipe.
    while (p.state() != QProcess::NotRunning && took.elapsed() < 60000) {
        p.waitForFinished(5);
        p.readAllStandardOutput();
        p.readAllStandardError();
    }
    const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
    if (p.state() != QProcess::NotRunning || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return ms;
}

void report(const char* name, const QStringList& args, int runs) {
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_run(args);
        if (ms < 0)
            ++failed;
        else
            times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("%-22s every run failed\n", name);
        return;
    }
    std::printf("%-22s SIGINT to exit: min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu runs, %d failed)\n", name,
                times.front(), times[times.size() / 2], times.back(), times.size(), failed);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    report("stepper with ramps", {}, runs);
    report("stepper without ramps", {"no-ramp"}, runs);
    return 0;
}
