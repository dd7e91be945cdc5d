// Every way a program ends (Ctrl+C, its window closed, its own quit() or exit(n)) runs the same
// ending: ending_child, a program written as a generated program is, on the simulated board in
// real time, ended each way while its handlers, jobs and displays are busy. What the child
// prints, its exit hooks' report of the board included, tells what the ending did.
//
// The children run under the sanitizer options of the run (CI's ASAN_OPTIONS carry
// detect_leaks=1): a report fails the case as a complaint, and a leak also as the status.
#include "support/test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>

namespace {

constexpr const char* kStillRunning =
    "A job of the window is still running; the program ends without waiting for it";

struct ChildRun : tavix::test::ChildOutcome {
    // Whether the ending came: SIGINT sent, or the child's "ending" line printed.
    bool ending_came = false;
    // The lines printed from the ending on.
    QStringList after_ending;
};

// Starts ending_child with scenario and way, ends it (ctrl-c: SIGINT after_ms after "ready"; the
// other ways the child takes itself, after_ms after "ready") and collects what it printed.
ChildRun run_child(const QString& scenario, const QString& way, int after_ms = 300) {
    QProcess p;
    tavix::test::start_child(p, TAVIX_ENDING_CHILD, {scenario, way, QString::number(after_ms)}, "sim",
                             QProcess::SeparateChannels);
    ChildRun r;
    if (!p.waitForStarted(30000)) return r;
    const bool signalled = way == "ctrl-c";
    const QByteArray marker = signalled ? "ready\n" : "ending\n";
    QByteArray out;
    while (!out.contains(marker) && p.waitForReadyRead(30000)) out += p.readAllStandardOutput();
    r.ending_came = out.contains(marker);
    if (r.ending_came && signalled) {
        QThread::msleep(static_cast<unsigned long>(after_ms));
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    }
    static_cast<tavix::test::ChildOutcome&>(r) = tavix::test::finish_child(p, out);
    const qsizetype at = r.lines.indexOf(QString::fromLatin1(marker.chopped(1)));
    if (at >= 0) r.after_ending = r.lines.mid(at + 1);
    return r;
}

std::string shown(const ChildRun& r) { return tavix::test::last_lines(r.lines, r.error_lines); }

QStringList complaints(const ChildRun& r) { return tavix::test::complaints(r.lines, r.error_lines); }

// Ended by the way asked, with the status that way gives, and nothing complained.
void expect_clean_end(const ChildRun& r, int status) {
    EXPECT_TRUE(r.finished) << shown(r);
    EXPECT_EQ(r.exit, QProcess::NormalExit) << shown(r);
    EXPECT_EQ(r.status, status) << shown(r);
    EXPECT_TRUE(r.ending_came) << "the ending never came\n" << shown(r);
    EXPECT_TRUE(complaints(r).isEmpty()) << complaints(r).join('\n').toStdString();
}

struct Way {
    const char* name;
    const char* way;
    int status;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const Way kCtrlC{"CtrlC", "ctrl-c", 0};
const Way kClose{"Close", "close", 0};
const Way kQuit{"Quit", "quit", 0};
const Way kExit3{"Exit3", "exit3", 3};

std::string way_name(const ::testing::TestParamInfo<Way>& info) { return info.param.name; }

} // namespace

// The program's own quit() from a button's handler, as the other ways: while a servo that is
// the window's child moves and reports its abort to the window, a relay member is bound by
// name, and a registered display shows text. No handler runs from the ending on, the
// registered display goes dark and is counted out, and the pins are released.
class HandlersAtTheEnd : public ::testing::TestWithParam<Way> {};

TEST_P(HandlersAtTheEnd, NoHandlerRunsAndEverythingIsReleased) {
    const ChildRun r = run_child("handlers", GetParam().way);
    expect_clean_end(r, GetParam().status);
    EXPECT_TRUE(r.lines.contains("handler relay_toggle true")) << shown(r);
    EXPECT_EQ(r.after_ending.filter(QRegularExpression("^handler ")), QStringList()) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: backlight off")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: display off")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: display instances 0")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: relay pin released")) << shown(r);
    EXPECT_TRUE(r.lines.contains("window destroyed")) << shown(r);
}

INSTANTIATE_TEST_SUITE_P(Ways, HandlersAtTheEnd, ::testing::Values(kQuit, kExit3, kClose, kCtrlC), way_name);

// The README's looping job writes to a registered display until it is asked to stop; the
// ending comes at many moments of its text and its hold. A write that meets the display
// released returns quietly at every one of them: the program never aborts.
class LoopingJob : public ::testing::TestWithParam<Way> {};

TEST_P(LoopingJob, EndsQuietlyAtAnyMoment) {
    QStringList failed;
    constexpr int kRuns = 20;
    for (int i = 0; i < kRuns; ++i) {
        const int after_ms = i * 4;  // through the text (about 12 ms) and into the hold
        const ChildRun r = run_child("looping", GetParam().way, after_ms);
        const QStringList c = complaints(r);
        if (!r.finished || r.exit != QProcess::NormalExit || r.status != 0 || !r.ending_came || !c.isEmpty())
            failed << QStringLiteral("after %1 ms: status %2%3: %4")
                          .arg(after_ms)
                          .arg(r.status)
                          .arg(r.exit == QProcess::CrashExit ? " (crashed)" : "")
                          .arg(c.join(" | "));
    }
    EXPECT_TRUE(failed.isEmpty()) << failed.size() << " of " << kRuns << " runs failed:\n"
                                  << failed.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, LoopingJob, ::testing::Values(kClose, kQuit, kCtrlC), way_name);

namespace {

struct Blocked {
    const char* name;
    const char* scenario;
    Way way;
};

void PrintTo(const Blocked& b, std::ostream* os) { *os << b.name; }

} // namespace

// A job blocked in a library call that waits (the active beeper's and the calibration's 10 s),
// and a worker object's thread running its event loop: every ending stops them, so the program
// does not wait out the jobs' 5 s grace (which ends with its "still running" line and leaves the
// window undestroyed), whatever the load of the machine.
class BlockedJobs : public ::testing::TestWithParam<Blocked> {};

TEST_P(BlockedJobs, StopAtTheEndingAndTheWindowIsDestroyed) {
    const Blocked& b = GetParam();
    const ChildRun r = run_child(b.scenario, b.way.way, 200);
    expect_clean_end(r, b.way.status);
    EXPECT_FALSE(r.lines.contains(kStillRunning)) << shown(r);
    EXPECT_TRUE(r.lines.contains("window destroyed")) << shown(r);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BlockedJobs,
                         ::testing::Values(Blocked{"BeeperAtClose", "beeper", kClose},
                                           Blocked{"BeeperAtCtrlC", "beeper", kCtrlC},
                                           Blocked{"BeeperAtQuit", "beeper", kQuit},
                                           Blocked{"CalibrationAtClose", "calibrate", kClose},
                                           Blocked{"CalibrationAtCtrlC", "calibrate", kCtrlC},
                                           Blocked{"CalibrationAtQuit", "calibrate", kQuit},
                                           Blocked{"WorkerObjectAtClose", "worker", kClose},
                                           Blocked{"WorkerObjectAtCtrlC", "worker", kCtrlC},
                                           Blocked{"WorkerObjectAtQuit", "worker", kQuit}),
                         [](const ::testing::TestParamInfo<Blocked>& info) { return std::string(info.param.name); });

// A job whose display the clean-up released during its hold calls init() and writes again:
// the display stays released, and not one byte more reaches its bus.
class ReleasedDisplay : public ::testing::TestWithParam<Way> {};

TEST_P(ReleasedDisplay, StaysDarkWhenAJobInitsItAgain) {
    const ChildRun r = run_child("reinit", GetParam().way);
    expect_clean_end(r, GetParam().status);
    EXPECT_TRUE(r.lines.contains("at exit: bus writes after the clean-up 0")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: backlight off")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: display off")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: display instances 0")) << shown(r);
    EXPECT_TRUE(r.lines.contains("at exit: row 1 ''")) << shown(r);
    EXPECT_TRUE(r.lines.contains("window destroyed")) << shown(r);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReleasedDisplay, ::testing::Values(kCtrlC, kClose, kQuit), way_name);

// The program's aboutToQuit handler says goodbye on a display it did not register: every call
// is carried out, so "Bye" shows on row 1, and the write skips its 2 s hold, so the farewell
// does not hold the ending.
class Farewell : public ::testing::TestWithParam<Way> {};

TEST_P(Farewell, IsShownWithoutItsHold) {
    const ChildRun r = run_child("farewell", GetParam().way);
    expect_clean_end(r, GetParam().status);
    EXPECT_TRUE(r.lines.contains("at exit: row 1 'Bye'")) << shown(r);
    const QStringList took = r.lines.filter("farewell took ");
    ASSERT_EQ(took.size(), 1) << shown(r);
    // A held write takes its whole 2 s: the claim is that the hold was skipped, not how fast.
    EXPECT_LT(took[0].section(' ', 2, 2).toInt(), 2000) << shown(r);
}

INSTANTIATE_TEST_SUITE_P(Ways, Farewell, ::testing::Values(kCtrlC, kClose, kQuit, kExit3), way_name);

// Components made in main() with new and never deleted, as the README lets a program keep
// them: the library holds them to the end, so a leak check at exit finds nothing.
class NeverDeleted : public ::testing::TestWithParam<Way> {};

TEST_P(NeverDeleted, EndsWithItsStatusAndNoLeak) {
    const ChildRun r = run_child("plain", GetParam().way);
    expect_clean_end(r, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Ways, NeverDeleted, ::testing::Values(kCtrlC, kClose, kQuit, kExit3), way_name);

// A job that, asked to stop, drives a software PWM and a relay instead and runs on past the
// 5 s grace: the program says so and ends without destroying the window, after its exit hooks
// (the relay's switches it off), and the board then still shuts down: the PWM is stopped after
// the last hook.
class PastTheGrace : public ::testing::TestWithParam<Way> {};

TEST_P(PastTheGrace, TheBoardStillShutsDown) {
    const ChildRun r = run_child("stubborn", GetParam().way);
    expect_clean_end(r, GetParam().status);
    EXPECT_TRUE(r.lines.contains("job drives on")) << shown(r);
    EXPECT_TRUE(r.lines.contains(kStillRunning)) << shown(r);
    EXPECT_FALSE(r.lines.contains("window destroyed")) << shown(r);
    EXPECT_FALSE(r.lines.contains("at exit: job relay pin high")) << shown(r);
    const qsizetype hooks_done = r.lines.indexOf("at exit: hooks done");
    const qsizetype pwm_stopped = r.lines.indexOf("board: PWM on pin 12 stopped");
    EXPECT_GE(hooks_done, 0) << shown(r);
    EXPECT_GT(pwm_stopped, hooks_done) << shown(r);
}

INSTANTIATE_TEST_SUITE_P(Ways, PastTheGrace, ::testing::Values(kCtrlC, kClose), way_name);
