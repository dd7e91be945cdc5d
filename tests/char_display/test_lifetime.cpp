// The 2 s text hold against SIGINT and clean-up, a display destroyed without cleanup(), a
// clean-up after the board's own, and the deferred steps asked for from another thread.
#include "char_display_fixture.h"

#include "tavix/shared/interrupt.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace tavix::test::char_display {
namespace {

using ::testing::ElementsAre;

TEST(CharDisplayHold, OnceSigintHasArrivedTheHoldEndsButTheTextIsWrittenAndSignalled) {
    struct Row {
        bool parallel;
        qint64 bytes_ms;  // the cursor move and two characters
    };
    for (const Row& row : {Row{false, 5 + 2 * 3}, Row{true, 4 + 2 * 2}}) {
        SCOPED_TRACE(row.parallel ? "parallel" : "I2C");
        test::run_reset_hooks();
        AnyDisplay d(row.parallel);
        SignalLog log(d.lcd());
        request_interrupt();
        Clock::time_point t0 = Clock::now();
        d.lcd().write_at(1, 3, "Hi");
        EXPECT_EQ(ms_since(t0), row.bytes_ms);
        EXPECT_EQ(d.controller().text(1, 3, 2), "Hi");
        EXPECT_EQ(log.seen, (QStringList{"cursorMoved(3, 1)", "textWritten(Hi)"}));

        detail::clear_interrupt();
        t0 = Clock::now();
        d.lcd().write_at(1, 3, "Hi");
        EXPECT_EQ(ms_since(t0), row.bytes_ms + 2000);
    }
}

// A display in real time with a writer thread in its hold; `end` ends the hold from this
// thread. Cut short, the write returns before its 2 s hold could have run out (it ends at the
// hold's next 10 ms step): the claim is that the hold was cut, not how fast.
void expect_hold_ended_by(const std::function<void(BackpackDisplay&)>& end) {
    sim::set_virtual_clock(false);
    BackpackDisplay d;
    std::atomic<bool> done = false;
    std::chrono::steady_clock::duration took{};
    std::thread writer([&] {
        const auto t0 = std::chrono::steady_clock::now();
        d.lcd->write("Hi");
        took = std::chrono::steady_clock::now() - t0;
        done = true;
    });
    // The characters are on the display: the writer is in its hold.
    EXPECT_TRUE(wait_until([&] { return d.controller().text(0, 0, 2) == "Hi"; }));
    end(d);
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    writer.join();
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(CharDisplayHold, ACleanupOrSigintEndsAHoldInProgressOnAnotherThread) {
    {
        SCOPED_TRACE("cleanup");
        expect_hold_ended_by([](BackpackDisplay& d) { d.lcd->cleanup(); });
    }
    test::run_reset_hooks();
    {
        SCOPED_TRACE("SIGINT");
        expect_hold_ended_by([](BackpackDisplay&) { request_interrupt(); });
    }
}

TEST(CharDisplayHold, TheDestructorWaitsForAWriterToLeaveItsHold) {
    sim::set_virtual_clock(false);
    BackpackDisplay d;
    std::atomic<bool> done = false;
    std::thread writer([&] {
        d.lcd->write("Hi");
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return d.controller().text(0, 0, 2) == "Hi"; }));
    d.lcd.reset();
    EXPECT_TRUE(done);
    writer.join();
    EXPECT_TRUE(BusBroker::claimed_addrs().empty());
}

TEST(CharDisplayRelease, ADisplayDestroyedWithoutCleanupGivesItsHardwareBack) {
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "I2C");
        test::run_reset_hooks();
        {
            AnyDisplay d(parallel);
            CaptureOutput out;
            sim::HD44780& c = d.controller();
            c.clear_ops();
            if (parallel)
                d.parallel->lcd.reset();
            else
                d.backpack->lcd.reset();
            EXPECT_TRUE(out.lines().isEmpty());
            EXPECT_THAT(c.ops(), ElementsAre(I(0x08), I(0x01)));  // dark, as after cleanup()
        }
        EXPECT_EQ(CharDisplay::instance_count(), 0);
        EXPECT_TRUE(BusBroker::claimed_addrs().empty());
        EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
        for (int pin : {kRS, kEN, kD4, kD5, kD6, kD7}) EXPECT_FALSE(sim::pin_state(pin).in_use) << pin;

        // The same address or pins serve a new display.
        AnyDisplay again(parallel);
        CaptureOutput out;
        again.lcd().write_at(0, 0, "ok");
        EXPECT_TRUE(out.lines().isEmpty());
        EXPECT_EQ(again.controller().text(0, 0, 2), "ok");
        if (!parallel) {
            EXPECT_EQ(again.lcd().addr(), 0x27);
        }
        EXPECT_EQ(CharDisplay::instance_count(), 1);
    }
}

TEST(CharDisplayRelease, AfterTheBoardsCleanupTheDisplaysOwnReleaseIsSilent) {
    for (bool by_destructor : {false, true}) {
        SCOPED_TRACE(by_destructor ? "destructor" : "cleanup");
        test::run_reset_hooks();
        auto d = std::make_unique<ParallelDisplay>(16, 2, kRW);
        gpio::cleanup();
        sim::clear_journal();
        CaptureOutput out;
        if (by_destructor)
            d->lcd.reset();
        else
            d->lcd->cleanup();
        EXPECT_TRUE(out.lines().isEmpty());
        EXPECT_TRUE(sim::journal().empty());  // no pin driven or released again
        EXPECT_EQ(CharDisplay::instance_count(), 0);
        EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
    }
}

TEST(CharDisplayThreads, TheDeferredStepsHappenWhicheverThreadAskedForThem) {
    // A thread without an event loop of its own: `cleared` and the return home still come,
    // from the display's thread.
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "I2C");
        test::run_reset_hooks();
        AnyDisplay d(parallel);
        SignalLog log(d.lcd());
        std::thread([&] { d.lcd().clear(); }).join();
        EXPECT_TRUE(wait_until([&] { return !log.seen.isEmpty(); }));
        EXPECT_EQ(log.seen, QStringList{"cleared()"});

        d.controller().clear_ops();
        std::thread([&] { d.lcd().init(); }).join();  // the software reset
        EXPECT_TRUE(wait_until([&] { return d.controller().ops().size() >= 2; }));
        EXPECT_THAT(d.controller().ops(), ElementsAre(I(0x01), I(0x02)));
    }
}

} // namespace
} // namespace tavix::test::char_display
