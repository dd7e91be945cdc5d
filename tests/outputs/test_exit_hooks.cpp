// Process-exit hooks, in child processes that really exit (outputs_exit_child), and the hook
// list under threads that add and remove at once.
#include "support/test_support.h"

#include "tavix/shared/exit_hooks.h"

#include <QProcess>
#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// Lines as one text, so that a difference shows readably.
std::string text(const QStringList& lines) { return lines.join('\n').toStdString(); }

struct Outcome : tavix::test::ChildOutcome {
    // The lines after the one given, up to the end.
    QStringList after(const QString& mark) const { return lines.mid(lines.indexOf(mark) + 1); }
    QStringList starting(const QString& prefix) const { return lines.filter(QRegularExpression("^" + prefix)); }
};

Outcome run_child(const QString& mode) {
    QProcess p;
    tavix::test::start_child(p, OUTPUTS_EXIT_CHILD, {mode});
    Outcome o{tavix::test::finish_child(p)};
    EXPECT_TRUE(o.finished);
    return o;
}

} // namespace

// A relay left open is switched off and its pin set up as an input at exit; one closed or
// destroyed before is left alone; one whose switch-off fails keeps its pin and reports
// nothing. The relays stay formally open.
TEST(ExitHooks, RelaysStillOpenAreSilencedAtExit) {
    const Outcome o = run_child("relays");
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(text(o.lines.mid(0, 4)), text({"start", "toggled 22 False", "toggled 24 False", "exiting"}));
    const QStringList at_exit = o.after("exiting");
    EXPECT_THAT(at_exit.filter("toggled"), UnorderedElementsAre("toggled 17 False", "toggled 25 False"));
    EXPECT_THAT(o.starting("call "),
                UnorderedElementsAre("call output(25, HIGH)", "call input(25) -> 1", "call setup(25, IN)",
                                     "call output(23, LOW) !! stuck", "call output(17, LOW)", "call input(17) -> 0",
                                     "call setup(17, IN)"));
    EXPECT_THAT(o.starting("pin "),
                ElementsAre("pin 17 IN", "pin 22 IN", "pin 23 OUT HIGH", "pin 24 IN", "pin 25 IN"));
    EXPECT_EQ(o.lines.last(), "open relays 3");
}

// An application that ends by exit(0) releases every pin in its ending, as a close or Ctrl+C
// does, before the exit hooks run: the relay's hook then finds its pin released and leaves it,
// and no handler hears of it.
TEST(ExitHooks, AnApplicationsEndingReleasesARelayLeftOnBeforeItsHook) {
    const Outcome o = run_child("app");
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(text(o.lines), text({"start", "running", "call cleanup()", "pin 17 free", "pin 22 free", "pin 23 free",
                                   "pin 24 free", "pin 25 free", "open relays 1"}));
}

// Hooks run once each, the one added last first; a removed hook never runs, a failing one
// stops no other, one added at exit runs in the same run, and hooks added and removed by
// several threads at once are all accounted for.
TEST(ExitHooks, TheListRunsEachHookOnce) {
    const Outcome o = run_child("hooks");
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(text(o.lines), text({"start", "adds one at exit", "added at exit", "threads' hooks ran 200",
                                   "added first, runs last"}));
}

TEST(ExitHooks, RemovingARunningHookWaitsForIt) {
    const Outcome o = run_child("wait");
    EXPECT_EQ(o.exit, QProcess::NormalExit);
    EXPECT_EQ(text(o.lines), text({"start", "hook ends", "remove returned", "joined"}));
}

// In this process: ids are unique under threads, and every hook added here is withdrawn, so
// none runs when the test program exits.
TEST(ExitHooks, ThreadsAddAndRemoveAtOnce) {
    std::vector<std::vector<tavix::ExitHookId>> ids(6);
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 200; ++i) {
                mine.push_back(tavix::add_exit_hook([] { std::abort(); }));
                if (i % 3 == 0) tavix::remove_exit_hook(mine.back());
            }
        });
    for (auto& t : threads) t.join();
    std::vector<tavix::ExitHookId> all;
    for (const auto& mine : ids) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (auto id : all) tavix::remove_exit_hook(id);
}
