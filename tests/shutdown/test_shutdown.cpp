// Ctrl+C on a program whose every subsystem of the simulated board is busy (shutdown_child,
// real time, offscreen): at several moments, while a window handler plays a looping alert, and
// with a program that deletes its components as it quits, and when the window is closed
// instead (no signal), the program ends with status 0,
// prints no error on either stream, and leaves every output pin low or released.
#include "support/test_support.h"

#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>

namespace {

struct Moment {
    const char* name;
    QStringList args;
    const char* marker;   // the child's line after which the signal is sent; null: none is sent
    int after_ms;         // and how long after it
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

struct Outcome {
    bool finished = false;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    int status = -1;
    QStringList out;
    QStringList err;
};

Outcome end_at(const Moment& m, const char* program = TAVIX_SHUTDOWN_CHILD) {
    QProcess p;
    tavix::test::start_child(p, program, m.args, "sim", QProcess::SeparateChannels);
    Outcome o;
    if (!p.waitForStarted(30000)) return o;
    QByteArray out;
    const QByteArray marker = m.marker ? QByteArray(m.marker) + '\n' : QByteArray();
    while (m.marker && !out.contains(marker) && p.waitForReadyRead(60000)) out += p.readAllStandardOutput();
    if (m.marker && out.contains(marker)) {
        QThread::msleep(static_cast<unsigned long>(m.after_ms));
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    }
    o.finished = p.waitForFinished(45000);
    if (!o.finished) {
        p.kill();
        p.waitForFinished();
    }
    o.exit = p.exitStatus();
    o.status = p.exitCode();
    out += p.readAllStandardOutput();
    o.out = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    o.err = QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return o;
}

bool complains(const QString& line) {
    return line.contains("Error") || line.contains("error") || line.contains("terminate");
}

// The end of a stream, enough to see what the program did last.
std::string tail(const QStringList& lines) { return lines.mid(std::max(0, int(lines.size()) - 30)).join('\n').toStdString(); }

class Shutdown : public ::testing::TestWithParam<Moment> {};

} // namespace

TEST_P(Shutdown, ABusyProgramEndsCleanly) {
    const Outcome o = end_at(GetParam());
    const std::string shown = "stdout, last lines:\n" + tail(o.out) + "\nstderr, last lines:\n" + tail(o.err);
    EXPECT_TRUE(o.finished) << shown;
    EXPECT_EQ(o.exit, QProcess::NormalExit) << shown;
    EXPECT_EQ(o.status, 0) << shown;
    QStringList complaints;
    for (const QString& line : o.out + o.err)
        if (complains(line)) complaints << line;
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();
    EXPECT_TRUE(o.out.contains("pins checked")) << shown;
    const QStringList driven = o.out.filter(" left high") + o.out.filter(" PWM running");
    EXPECT_TRUE(driven.isEmpty()) << driven.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moments, Shutdown,
                         ::testing::Values(Moment{"RightAfterStartUp", {}, "ready", 0},
                                           Moment{"HalfASecondIn", {}, "ready", 500},
                                           Moment{"ThreeSecondsIn", {}, "ready", 3000},
                                           Moment{"InsideALoopingAlert", {"alert"}, "alert looping", 300},
                                           Moment{"DeletingItsComponentsAtQuit", {"delete"}, "ready", 1000},
                                           Moment{"WindowClosedInstead", {"close"}, nullptr, 0}),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// The registry cleans up the display, then closes the relay (switching it off) and stops the
// servo mid-move: none of that reaches a handler of the program, so relay_toggle does not
// light the released display again and no abort is heard.
TEST(HeldHandlers, CtrlCCallsNoHandlerFromTheCleanUp) {
    for (const int after_ms : {0, 300}) {
        SCOPED_TRACE(after_ms);
        const Outcome o = end_at({"held", {}, "ready", after_ms}, TAVIX_HELD_HANDLERS_CHILD);
        const std::string shown = "stdout:\n" + tail(o.out) + "\nstderr:\n" + tail(o.err);
        EXPECT_TRUE(o.finished) << shown;
        EXPECT_EQ(o.exit, QProcess::NormalExit) << shown;
        EXPECT_EQ(o.status, 0) << shown;
        EXPECT_EQ(o.out.filter("relay_toggle"), QStringList{"relay_toggle true"}) << "bound by name, run once";
        EXPECT_EQ(o.out.filter(" while held"), QStringList());
        EXPECT_EQ(o.out.filter("ON_MOVE_ABORT"), QStringList());
        EXPECT_EQ(o.out.filter("move_aborted"), QStringList());
        EXPECT_EQ(o.out.filter("backlight"), QStringList{"backlight off"}) << shown;
    }
}
