// The README's programs run as children on the simulated board (offscreen, real time) and end
// with Ctrl+C: the example program, and the worker-thread example at several moments of its
// jobs. Each ends with status 0 and nothing on either stream that complains (a sanitizer's
// report included).
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>

namespace {

using tavix::test::ChildOutcome;

std::string shown(const ChildOutcome& o) { return tavix::test::last_lines(o.lines, o.error_lines); }

QStringList complaints(const ChildOutcome& o) { return tavix::test::complaints(o.lines, o.error_lines); }

// The program handles SIGINT itself: it has installed its handler, the last step before its
// event loop runs.
bool catches_sigint(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

// Adds options to a sanitizer's variable for the children started while it lives.
class ChildOptions {
public:
    ChildOptions(const char* variable, const QByteArray& options) : variable_(variable), saved_(qgetenv(variable)) {
        qputenv(variable_, saved_ + (saved_.isEmpty() ? "" : ":") + options);
    }
    ~ChildOptions() { qputenv(variable_, saved_); }
    ChildOptions(const ChildOptions&) = delete;
    ChildOptions& operator=(const ChildOptions&) = delete;

private:
    const char* variable_;
    QByteArray saved_;
};

void expect_clean_end(const ChildOutcome& o) {
    EXPECT_TRUE(o.finished) << shown(o);
    EXPECT_EQ(o.exit, QProcess::NormalExit) << shown(o);
    EXPECT_EQ(o.status, 0) << shown(o);
    EXPECT_TRUE(complaints(o).isEmpty()) << complaints(o).join('\n').toStdString();
}

} // namespace

// The README's first program starts (its window up, its event loop running) and Ctrl+C ends it.
TEST(ReadmeExample, StartsAndCtrlCEndsItWithStatusZero) {
    // The program keeps its component for the life of the process, as the README lets it: under
    // LeakSanitizer (CI's ASan build) the component must still count as reachable at exit.
    QProcess p;
    tavix::test::start_child(p, TAVIX_README_EXAMPLE, {}, "sim", QProcess::SeparateChannels);
    ASSERT_TRUE(p.waitForStarted(30000));
    bool ready = false;
    for (int i = 0; i < 6000 && !ready && p.state() == QProcess::Running; ++i) {
        ready = catches_sigint(p.processId());
        if (!ready) QThread::msleep(10);
    }
    if (ready) ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const ChildOutcome o = tavix::test::finish_child(p);
    EXPECT_TRUE(ready) << "the program never got to its event loop\n" << shown(o);
    expect_clean_end(o);
    EXPECT_TRUE(o.lines.contains("[WARNING] thermo unavailable: no DS18B20 found")) << shown(o);
}

namespace {

struct Moment {
    const char* name;
    const char* arg;
    const char* last_line;  // printed by the library at exit; null: none
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class ReadmeWorker : public ::testing::TestWithParam<Moment> {};

} // namespace

// The job writes to the display and then queues its result to the window: Ctrl+C (or the
// window's close) may come anywhere in that, with one job or many running.
TEST_P(ReadmeWorker, EndsCleanlyWhileItsJobsRun) {
    const Moment& m = GetParam();
    QProcess p;
    {
        const ChildOptions qt_queue("TSAN_OPTIONS", "suppressions=" TAVIX_README_WORKER_TSAN_SUPP);
        tavix::test::start_child(p, TAVIX_README_WORKER_CHILD, {m.arg}, "sim", QProcess::SeparateChannels);
    }
    ASSERT_TRUE(p.waitForStarted(30000));
    const ChildOutcome o = tavix::test::finish_child(p);
    expect_clean_end(o);
    EXPECT_TRUE(o.lines.contains("moment")) << "the moment never came\n" << shown(o);
    if (m.last_line) {
        EXPECT_EQ(o.lines.value(o.lines.size() - 1), m.last_line) << shown(o);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ReadmeWorker,
    ::testing::Values(
        Moment{"MidText", "mid-text", nullptr}, Moment{"DuringTheHold", "hold", nullptr},
        Moment{"BetweenJobs", "between", nullptr}, Moment{"ManyJobsAtOnce", "pressing", nullptr},
        Moment{"WindowClosedDuringTheHold", "close", nullptr},
        Moment{"BesideAJobThatRunsOn", "stubborn",
               "A job of the window is still running; the program ends without waiting for it"}),
    [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });
