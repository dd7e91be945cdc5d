// Ctrl+C (SIGINT) while a buzzer plays a looping alert, in a child program that really runs
// the application: on the GUI thread inside a window handler, and on a thread of the
// program's own. The alert returns, the registry's clean-up runs, and the program exits with 0.
#include "support/test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray read_until(QProcess& p, const char* marker, int timeout_ms) {
    QByteArray seen;
    while (!seen.contains(marker) && p.waitForReadyRead(timeout_ms)) seen += p.readAllStandardOutput();
    return seen;
}

TEST(BeepAtCtrlC, ALoopingAlertReturnsAndTheProgramExitsWithZero) {
    struct Row {
        const char* mode;
        QStringList lines;
    };
    const Row rows[] = {
        {"handler", {"ready", "alert returned"}},
        {"thread", {"ready", "alert returned", "joined"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        QProcess p;
        tavix::test::start_child(p, LIGHT_SOUND_CHILD, {row.mode});
        ASSERT_TRUE(p.waitForStarted());
        const QByteArray seen = read_until(p, "ready\n", 30000);
        ASSERT_TRUE(seen.contains("ready\n")) << seen.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        tavix::test::ChildOutcome o = tavix::test::finish_child(p);
        o.lines = QString::fromUtf8(seen).split('\n', Qt::SkipEmptyParts) + o.lines;
        EXPECT_TRUE(o.finished);
        EXPECT_EQ(o.exit, QProcess::NormalExit);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.lines, row.lines);
    }
}

} // namespace
