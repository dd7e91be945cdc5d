// TavixApp::run in a child process: start-up order, exit status, SIGINT.
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace {

using Outcome = tavix::test::ChildOutcome;

QProcess* start(QProcess& p, const QStringList& args, const QString& board = "sim") {
    tavix::test::start_child(p, TAVIX_CORE_RUN_CHILD, args, board);
    return &p;
}

Outcome finish(QProcess& p) {
    Outcome o = tavix::test::finish_child(p);
    EXPECT_TRUE(o.finished);
    return o;
}

// The child's output until it holds marker, or until none came for timeout_ms.
QByteArray read_until(QProcess& p, const char* marker, int timeout_ms) {
    QByteArray seen;
    while (!seen.contains(marker) && p.waitForReadyRead(timeout_ms)) seen += p.readAllStandardOutput();
    return seen;
}

Outcome run_child(const QStringList& args, const QString& board = "sim") {
    QProcess p;
    start(p, args, board);
    return finish(p);
}

// Sends SIGINT once the child has printed "ready"; the outcome holds all its lines.
Outcome interrupted_when_ready(const QStringList& args) {
    QProcess p;
    start(p, args);
    EXPECT_TRUE(p.waitForStarted());
    const QByteArray seen = read_until(p, "ready\n", 30000);
    EXPECT_TRUE(seen.contains("ready\n")) << seen.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    Outcome o = finish(p);
    o.lines = QString::fromUtf8(seen).split('\n', Qt::SkipEmptyParts) + o.lines;
    return o;
}

} // namespace

TEST(Run, ExitStatusIsTheLoopsResult) {
    const Outcome by_code = run_child({"exit-code"});
    EXPECT_EQ(by_code.exit, QProcess::NormalExit);
    EXPECT_EQ(by_code.status, 7);

    const Outcome closed = run_child({"close"});
    EXPECT_EQ(closed.exit, QProcess::NormalExit);
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.lines, (QStringList{"constructing My App 600x450", "closing", "cleanup comp"}));
}

TEST(Run, BypassedComponentsAreReportedInOrderBeforeTheWindowExists) {
    const Outcome o = run_child({"warnings"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.lines, (QStringList{"[WARNING] dht unavailable: still not found",
                                    "[WARNING] lcd unavailable: no I2C device at 0x27",
                                    "constructing My App 600x450", "closing", "cleanup comp"}));
}

TEST(Run, WindowArgumentsReachTheWindow) {
    EXPECT_EQ(run_child({"args"}).lines.value(0), "constructing Positional 300x200");
    EXPECT_EQ(run_child({"args", "named"}).lines.value(0), "constructing Named 320x450");
}

TEST(Run, SigintCleansUpClosesAndExitsWithZero) {
    const Outcome o = interrupted_when_ready({"sigint"});
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.lines, (QStringList{"constructing My App 600x450", "ready", "cleanup comp", "closing"}));
}

// The program's periodic timers fall due while the clean-up releases the hardware: none of
// their handlers may run once it has begun, neither after SIGINT nor after the window closed.
// The program's own aboutToQuit handler still comes after the clean-up and the close.
TEST(Run, NoHandlerRunsOnceTheCleanupHasBegun) {
    {
        const Outcome o = interrupted_when_ready({"sigint-timers"});
        EXPECT_EQ(o.exit, QProcess::NormalExit);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.lines, (QStringList{"constructing My App 600x450", "ready", "cleanup comp", "cleanup slow",
                                        "closing", "about to quit"}));
    }
    {
        const Outcome o = run_child({"close-timers"});
        EXPECT_EQ(o.exit, QProcess::NormalExit);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.lines, (QStringList{"constructing My App 600x450", "closing", "cleanup comp", "cleanup slow",
                                        "about to quit"}));
    }
}

// Closing one of two windows releases the hardware and the program goes on, its handlers
// served; the close of the other one ends it.
TEST(Run, OnlyTheLastWindowsCloseEndsTheProgram) {
    const Outcome o = run_child({"two-windows"});
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.lines, (QStringList{"constructing My App 600x450", "closing", "cleanup comp", "second alive",
                                    "second closing"}));
}

TEST(Run, WithoutTheGpioLibraryOnlyWidgetHandlersAreBound) {
    const Outcome o = run_child({"no-gpio"}, "none");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.lines, (QStringList{"constructing My App 600x450", "opt_toggle", "handlers 0", "journal ", "closing",
                                    "cleanup comp"}));
}

// A key floods its edges into a handler slower than they come. The program's heap stays
// within a fixed bound (an unbounded queue holds every edge not yet handled), and SIGINT ends
// it with the clean-up and status 0 after at most a handful of further handler runs, where
// waiting for the backlog would run thousands.
TEST(Run, UnderAFloodMemoryStaysBoundedAndSigintEndsAtOnce) {
    QProcess p;
    start(p, {"flood"});
    ASSERT_TRUE(p.waitForStarted());
    const QByteArray seen = read_until(p, "flooded ", 120000);
    const QStringList flooded = QString::fromUtf8(seen).split('\n', Qt::SkipEmptyParts).filter("flooded ");
    ASSERT_EQ(flooded.size(), 1) << seen.toStdString();
    const QStringList figures = flooded[0].split(' ');
    ASSERT_EQ(figures.size(), 4);
    const qint64 grown = figures[2].toLongLong() - figures[1].toLongLong();
    const long runs_at_signal = figures[3].toLong();

    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    QElapsedTimer took;
    took.start();
    Outcome o = finish(p);
    std::cout << "flood with 1 ms handlers: heap grew by " << grown / 1024 << " KiB; SIGINT ended the program in "
              << took.elapsed() << " ms\n";
    o.lines = QString::fromUtf8(seen).split('\n', Qt::SkipEmptyParts) + o.lines;

    EXPECT_LT(grown, 12 * 1024 * 1024);
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(o.status, 0);
    const QStringList cleaned = o.lines.filter("cleanup flood ");
    ASSERT_EQ(cleaned.size(), 1) << o.lines.join('\n').toStdString();
    EXPECT_LT(cleaned[0].split(' ').value(2).toLong() - runs_at_signal, 1000);
    EXPECT_TRUE(o.lines.filter("Error").isEmpty()) << o.lines.join('\n').toStdString();
}
