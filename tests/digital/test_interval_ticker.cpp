// The interval timer on the virtual clock: loop and one-shot cadence, stop, restart, the
// already-running message, errors in the callback, and destruction while it runs.
#include "support/test_support.h"

#include "tavix/hardware/IntervalTicker.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/sim/sim_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tavix;
using hardware::IntervalTicker;
using platform::Clock;
namespace sim = tavix::platform::sim;
using namespace std::chrono_literals;

namespace {

// When each callback ran (board time) and on which thread.
struct Ticks {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
    std::vector<std::thread::id> on;
    void tick() {
        std::lock_guard lock(mutex);
        at.push_back(Clock::now());
        on.push_back(std::this_thread::get_id());
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

bool ended(const IntervalTicker& t) {
    return test::wait_until([&] { return !t.is_running(); });
}

const QString kAlreadyRunning = "You can't start a thread that is already running";

} // namespace

TEST(IntervalTicker, LoopCallsAtOnceThenOncePerIntervalUntilStopped) {
    test::CaptureOutput out;
    Ticks ticks;
    IntervalTicker* self = nullptr;
    IntervalTicker ticker(1000, true, [&] {
        ticks.tick();
        if (ticks.count() == 3) self->stop();
    });
    self = &ticker;
    EXPECT_DOUBLE_EQ(ticker.interval_sec(), 1.0);
    EXPECT_TRUE(ticker.is_stop());
    EXPECT_FALSE(ticker.is_running());

    const Clock::time_point t0 = Clock::now();
    ticker.start();
    ASSERT_TRUE(ended(ticker));
    ASSERT_EQ(ticks.count(), 3u);
    EXPECT_EQ(ticks.at, (std::vector<Clock::time_point>{t0, t0 + 1s, t0 + 2s}));
    EXPECT_NE(ticks.on[0], std::this_thread::get_id());
    EXPECT_EQ(out.lines(), QStringList{""}) << "one empty line as the loop ends";
    EXPECT_TRUE(ticker.is_stop());
}

TEST(IntervalTicker, OneShotCallsOnceWhenTheIntervalHasPassed) {
    test::CaptureOutput out;
    Ticks ticks;
    IntervalTicker ticker(500, false, [&] { ticks.tick(); });
    EXPECT_DOUBLE_EQ(ticker.interval_sec(), 0.5);
    const Clock::time_point t0 = Clock::now();
    ticker.start();
    sim::advance(200ms);
    sim::advance(300ms);
    ASSERT_TRUE(ended(ticker));
    ASSERT_EQ(ticks.count(), 1u);
    EXPECT_EQ(ticks.at[0], t0 + 500ms);
    EXPECT_NE(ticks.on[0], std::this_thread::get_id());
    EXPECT_TRUE(out.lines().isEmpty());

    // It can be started again.
    ticker.start();
    sim::advance(500ms);
    ASSERT_TRUE(ended(ticker));
    EXPECT_EQ(ticks.count(), 2u);
}

TEST(IntervalTicker, OneShotWithoutIntervalCallsAtOnce) {
    for (double interval : {0.0, -250.0}) {
        Ticks ticks;
        IntervalTicker ticker(interval, false, [&] { ticks.tick(); });
        const Clock::time_point t0 = Clock::now();
        ticker.start();
        ASSERT_TRUE(ended(ticker));
        ASSERT_EQ(ticks.count(), 1u) << interval;
        EXPECT_EQ(ticks.at[0], t0);
    }
}

TEST(IntervalTicker, OneShotStoppedBeforeItsIntervalNeverCalls) {
    Ticks ticks;
    IntervalTicker ticker(500, false, [&] { ticks.tick(); });
    ticker.start();
    sim::advance(499ms);
    ticker.stop();
    ASSERT_TRUE(ended(ticker));
    sim::advance(1s);
    EXPECT_EQ(ticks.count(), 0u);
}

TEST(IntervalTicker, StartWhileRunningPrintsAndChangesNothing) {
    test::CaptureOutput out;
    Ticks ticks;
    IntervalTicker ticker(500, false, [&] { ticks.tick(); });
    ticker.start();
    ticker.start();
    EXPECT_EQ(out.lines(), QStringList{kAlreadyRunning});
    EXPECT_FALSE(ticker.is_stop());
    sim::advance(500ms);
    ASSERT_TRUE(ended(ticker));
    EXPECT_EQ(ticks.count(), 1u);
}

TEST(IntervalTicker, ACallbackThatStopsAndRestartsItsTimerEndsTheLoop) {
    test::CaptureOutput out;
    Ticks ticks;
    IntervalTicker* self = nullptr;
    IntervalTicker ticker(1000, true, [&] {
        ticks.tick();
        self->stop();
        self->start();  // its own thread still runs
    });
    self = &ticker;
    ticker.start();
    ASSERT_TRUE(ended(ticker));
    EXPECT_EQ(ticks.count(), 1u);
    EXPECT_TRUE(ticker.is_stop());
    EXPECT_EQ(out.lines(), (QStringList{kAlreadyRunning, ""}));
}

TEST(IntervalTicker, ModeAndEnabledFlagsTakeEffectAtTheNextStart) {
    test::CaptureOutput out;
    Ticks ticks;
    IntervalTicker ticker(500, false, [&] { ticks.tick(); });
    ticker.start();
    ticker.set_is_loop(true);
    ticker.set_is_enabled(false);
    EXPECT_TRUE(ticker.get_is_loop());
    EXPECT_FALSE(ticker.get_is_enabled());
    sim::advance(500ms);
    ASSERT_TRUE(ended(ticker));
    EXPECT_EQ(ticks.count(), 1u) << "the running thread stayed one-shot";
    EXPECT_TRUE(out.lines().isEmpty()) << "no loop ended";

    ticker.start();  // disabled: nothing, silently
    EXPECT_FALSE(ticker.is_running());
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST(IntervalTicker, RunCalledDirectlyOnANewTimerMakesNoCall) {
    test::CaptureOutput out;
    Ticks ticks;
    IntervalTicker loop(1000, true, [&] { ticks.tick(); });
    loop.run();
    EXPECT_EQ(out.lines(), QStringList{""});
    IntervalTicker once(0, false, [&] { ticks.tick(); });
    once.run();
    EXPECT_EQ(ticks.count(), 0u);
    EXPECT_EQ(out.lines(), QStringList{""});
}

TEST(IntervalTicker, AnErrorInTheCallbackEndsOnlyThatRun) {
    test::CaptureOutput out;
    int calls = 0;
    IntervalTicker ticker(1000, true, [&] {
        ++calls;
        throw std::runtime_error("sensor gone");
    });
    ticker.start();
    ASSERT_TRUE(ended(ticker));
    EXPECT_EQ(out.lines(), QStringList{"Error in interval timer thread: sensor gone"});
    EXPECT_FALSE(ticker.is_stop());
    out.clear();
    ticker.start();
    ASSERT_TRUE(ended(ticker));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(out.lines(), QStringList{"Error in interval timer thread: sensor gone"}) << "no already-running line";

    IntervalTicker without(0, false, nullptr);
    out.clear();
    without.start();
    ASSERT_TRUE(ended(without));
    ASSERT_EQ(out.lines().size(), 1);
    EXPECT_TRUE(out.lines()[0].startsWith("Error in interval timer thread: "));
}

TEST(IntervalTicker, DestroyingARunningTimerStopsAndJoinsIt) {
    Ticks ticks;
    auto loop = std::make_unique<IntervalTicker>(1000, true, [&] { ticks.tick(); });
    loop->start();
    ASSERT_TRUE(test::wait_until([&] { return ticks.count() > 0; }));
    loop.reset();
    const std::size_t after = ticks.count();
    sim::advance(10s);
    EXPECT_EQ(ticks.count(), after);

    auto once = std::make_unique<IntervalTicker>(500, false, [&] { ticks.tick(); });
    once->start();
    sim::advance(100ms);
    once.reset();
    sim::advance(10s);
    EXPECT_EQ(ticks.count(), after);
}

TEST(IntervalTicker, DestructionCutsARealTimePauseShort) {
    // In real time a long pause must not hold the destructor (or the process's exit).
    sim::set_virtual_clock(false);
    struct Restore {
        ~Restore() { sim::set_virtual_clock(true); }
    } restore;
    Ticks ticks;
    auto ticker = std::make_unique<IntervalTicker>(3'600'000, true, [&] { ticks.tick(); });
    ticker->start();
    ASSERT_TRUE(test::wait_until([&] { return ticks.count() == 1; }));
    ticker.reset();
    EXPECT_EQ(ticks.count(), 1u);
}

TEST(IntervalTicker, ACallbackMayDestroyItsOwnTimer) {
    test::CaptureOutput out;
    Ticks ticks;
    std::unique_ptr<IntervalTicker> ticker;
    ticker = std::make_unique<IntervalTicker>(1000, true, [&] {
        ticks.tick();
        ticker.reset();
    });
    IntervalTicker* raw = ticker.get();
    raw->start();
    ASSERT_TRUE(test::wait_until([&] { return out.lines() == QStringList{""}; }));
    EXPECT_EQ(ticks.count(), 1u);
}
