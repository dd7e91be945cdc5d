// The joystick's readings: the axis normalisation with its dead zone, positions from converter
// voltages, directions, the poll and its signals, and the poll timer.
#include "position_fixture.h"

#include <QSignalSpy>

#include <cmath>
#include <atomic>
#include <chrono>
#include <thread>

namespace tavix::test::position {
namespace {

TEST(StickReadings, NormalisationScalesEachHalfFromTheCentre) {
    struct Case {
        const char* what;
        double deadzone;
        double raw, c, lo, hi;
        double expected;
    };
    const std::vector<Case> cases{
        {"at the centre", 0.25, 1.5, 1.5, 0.5, 3.5, 0.0},
        {"at the centre without dead zone", 0.0, 1.5, 1.5, 0.5, 3.5, 0.0},
        {"inside the dead zone", 0.25, 1.625, 1.5, 0.5, 3.5, 0.0},
        {"exactly the dead zone away is outside", 0.25, 1.75, 1.5, 0.5, 3.5, 0.125},
        {"the lower half has its own span", 0.25, 1.0, 1.5, 0.5, 3.5, -0.5},
        {"the maximum", 0.25, 3.5, 1.5, 0.5, 3.5, 1.0},
        {"above the maximum", 0.25, 4.0, 1.5, 0.5, 3.5, 1.0},
        {"below the minimum", 0.25, 0.0, 1.5, 0.5, 3.5, -1.0},
        {"an off-centre centre still reaches both ends", 0.0, 0.5, 1.0, 0.5, 3.5, -1.0},
        {"no upper span", 0.25, 1.75, 1.5, 0.5, 1.5, 1.0},
        {"a maximum below the centre", 0.25, 1.75, 1.5, 0.5, 1.0, 1.0},
        {"no lower span", 0.25, 1.25, 1.5, 1.5, 3.5, -1.0},
    };
    converter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StickInput stick({.x_channel = 2, .y_channel = 3, .deadzone = c.deadzone, .auto_calibrate = false});
        EXPECT_EQ(stick._norm_axis(c.raw, c.c, c.lo, c.hi), c.expected);
        stick.cleanup();
    }
}

TEST(StickReadings, PositionsFromVoltagesWithTheUncalibratedDefaults) {
    struct Case {
        double x_volts, y_volts;
        double x, y;
    };
    // Up is a low Y voltage.
    const std::vector<Case> cases{
        {3.3, 0.0, 1.0, 1.0},
        {2.475, 0.825, 0.5, 0.5},
        {1.65, 1.65, 0.0, 0.0},
        {0.0, 3.3, -1.0, -1.0},
    };
    auto chip = converter();
    StickInput stick({.auto_calibrate = false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x_volts);
        chip->set_voltage(0, c.x_volts);
        chip->set_voltage(1, c.y_volts);
        EXPECT_NEAR(stick.read_raw_x_voltage(), c.x_volts, 1e-3);
        EXPECT_NEAR(stick.read_x_position(), c.x, 1e-3);
        EXPECT_NEAR(stick.read_y_position(), c.y, 1e-3);
        const StickReading raw = stick.read_raw_values();
        EXPECT_NEAR(raw.x, c.x_volts, 1e-3);
        EXPECT_NEAR(raw.y, c.y_volts, 1e-3);
        EXPECT_FALSE(raw.pressed);
        const StickReading p = stick.read_position();
        EXPECT_NEAR(p.x, c.x, 1e-3);
        EXPECT_NEAR(p.y, c.y, 1e-3);
    }
    // In the dead zone Y reads a negative zero, X a positive one.
    chip->set_voltage(0, 1.66);
    chip->set_voltage(1, 1.66);
    EXPECT_EQ(stick.read_x_position(), 0.0);
    EXPECT_FALSE(std::signbit(stick.read_x_position()));
    EXPECT_TRUE(std::signbit(stick.read_y_position()));
    sim::set_input(17, 0);
    EXPECT_TRUE(stick.read_position().pressed);
}

TEST(StickReadings, AReadingConvertsXThenYAndTakesTheLockOfEachConversion) {
    auto chip = converter();
    StickInput stick({.x_channel = 3, .y_channel = 2, .auto_calibrate = false});
    std::vector<bool> lock_free_elsewhere;
    chip->on_conversion([&](int) {
        // Another thread cannot take the address's lock while a conversion runs.
        std::thread probe([&] {
            const bool got = stick.lock().try_lock();
            if (got) stick.lock().unlock();
            lock_free_elsewhere.push_back(got);
        });
        probe.join();
    });
    const int before = static_cast<int>(chip->config_writes().size());
    stick.read_raw_values();
    const auto writes = chip->config_writes();
    ASSERT_EQ(static_cast<int>(writes.size()) - before, 2);
    EXPECT_EQ((writes[before] >> 12) & 0x7, 4 + 3);  // AIN3 first (X)
    EXPECT_EQ((writes[before + 1] >> 12) & 0x7, 4 + 2);
    EXPECT_EQ(lock_free_elsewhere, (std::vector<bool>{false, false}));
    chip->on_conversion({});
    // Re-entrant: the thread that holds it may read.
    std::lock_guard hold(stick.lock());
    EXPECT_NO_THROW(stick.read_raw_x_voltage());
}

TEST(StickReadings, AConverterFailurePassesOut) {
    auto chip = converter();
    StickInput stick({.auto_calibrate = false});
    chip->set_nack(true);
    EXPECT_THROW(stick.read_raw_y_voltage(), std::system_error);
    EXPECT_THROW(stick.read_position(), std::system_error);
    EXPECT_THROW(stick.get_direction(), std::system_error);
    chip->set_nack(false);
    // The lock was given back.
    std::thread other([&] { EXPECT_NO_THROW(stick.read_raw_x_voltage()); });
    other.join();
}

TEST(StickReadings, DirectionGoesToTheLargerAxisAndTiesToTheVerticalOne) {
    struct Case {
        const char* what;
        double x_volts, y_volts;  // position = (x - 2) / 2, -(y - 2) / 2
        double threshold;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"(0.2, -0.25) is the centre", 2.4, 2.5, 0.3, "Center"},
        {"a tie (-0.5, 0.5) goes up", 1.0, 1.0, 0.3, "Up"},
        {"a tie (0.5, -0.5) goes down", 3.0, 3.0, 0.3, "Down"},
        {"(0.6, 0.59) is right", 3.2, 0.82, 0.3, "Right"},
        {"(-0.31, 0.0) is left", 1.38, 2.0, 0.3, "Left"},
        {"threshold 0 at the very centre is down", 2.0, 2.0, 0.0, "Down"},
        {"a threshold above 1 is always the centre", 4.0, 0.0, 1.5, "Center"},
    };
    auto chip = converter();
    StickInput stick({.deadzone = 0.0, .auto_calibrate = false});
    stick.load_calibration(StickCalibration{0.0, 2.0, 4.0, 0.0, 2.0, 4.0}.to_map());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chip->set_voltage(0, c.x_volts);
        chip->set_voltage(1, c.y_volts);
        EXPECT_EQ(stick.get_direction(c.threshold), QString(c.expected));
    }
    // A position equal to the threshold is not below it.
    chip->set_voltage(0, 2.6);
    chip->set_voltage(1, 2.0);
    const double x = stick.read_x_position();
    EXPECT_EQ(stick.get_direction(x), QString("Right"));
    // The button adds nothing.
    sim::set_input(17, 0);
    chip->set_voltage(0, 2.0);
    EXPECT_EQ(stick.get_direction(), QString("Center"));
}

TEST(StickReadings, ThePollEmitsMovedEveryTickAndADirectionOnlyWhenItChanges) {
    auto chip = converter();
    StickInput stick;
    QSignalSpy moved(&stick, &StickInput::moved);
    QSignalSpy turned(&stick, &StickInput::directionChanged);
    stick._poll();
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][0].toDouble(), 0.0);
    EXPECT_EQ(turned.size(), 1);
    EXPECT_EQ(turned[0][0].toString(), QString("Center"));
    EXPECT_EQ(stick.last_direction(), QString("Center"));
    stick._poll();
    EXPECT_EQ(moved.size(), 2);
    EXPECT_EQ(turned.size(), 1);
    chip->set_voltage(1, 0.0);  // up
    stick._poll();
    EXPECT_EQ(moved.size(), 3);
    EXPECT_NEAR(moved[2][1].toDouble(), 1.0, 1e-9);
    ASSERT_EQ(turned.size(), 2);
    EXPECT_EQ(turned[1][0].toString(), QString("Up"));
    // Stopping and starting again does not repeat the last direction.
    stick.start_update(5);
    stick.stop_update();
    stick._poll();
    EXPECT_EQ(turned.size(), 2);
}

TEST(StickReadings, APollErrorIsPrintedAfterWhatTheTickAlreadyEmitted) {
    struct Case {
        const char* what;
        int failing_conversion;  // 1 and 2: the tick's first reading; 3 and 4: the direction's
        int moved;
    };
    const std::vector<Case> cases{{"the first reading", 1, 0}, {"the direction's reading", 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        auto chip = converter();
        StickInput stick({.auto_calibrate = false});
        QSignalSpy moved(&stick, &StickInput::moved);
        QSignalSpy turned(&stick, &StickInput::directionChanged);
        int n = 0;
        chip->on_conversion([&](int) {
            if (++n == c.failing_conversion) chip->set_nack(true);
        });
        CaptureOutput out;
        stick._poll();
        ASSERT_EQ(out.lines().size(), 1);
        EXPECT_TRUE(out.lines()[0].startsWith("Polling error: I2C transfer to 0x48")) << out.text().toStdString();
        EXPECT_EQ(moved.size(), c.moved);
        EXPECT_EQ(turned.size(), 0);
        EXPECT_EQ(stick.last_direction(), QString("center"));
        // The next tick starts afresh.
        chip->on_conversion({});
        chip->set_nack(false);
        stick._poll();
        EXPECT_EQ(turned.size(), 1);
    }
}

TEST(StickReadings, ACleanupFromAnotherThreadWaitsForTheTicksReadingBeforeItReleasesThePin) {
    auto chip = converter();
    StickInput stick({.auto_calibrate = false});
    stick.start_update(3'600'000);
    QSignalSpy moved(&stick, &StickInput::moved);
    // The tick's first conversion starts the clean-up on another thread and gives it time to
    // run to its end, unless it waits for the tick's reading.
    std::atomic<bool> cleaned{false};
    std::thread cleaner;
    chip->on_conversion([&](int) {
        if (cleaner.joinable()) return;
        cleaner = std::thread([&] {
            stick.cleanup();
            cleaned = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!cleaned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    CaptureOutput out;
    stick._poll();
    cleaner.join();
    chip->on_conversion({});
    EXPECT_TRUE(out.lines().isEmpty()) << out.text().toStdString();
    EXPECT_EQ(moved.size(), 1) << "the reading in flight ends with its button read";
    EXPECT_FALSE(sim::pin_state(17).in_use);
    EXPECT_TRUE(claims().empty());

    // Later ticks read nothing; the stop queued to the timer's thread arrives.
    sim::clear_journal();
    stick._poll();
    EXPECT_EQ(moved.size(), 1);
    EXPECT_TRUE(sim::journal().empty());
    process_events();
    EXPECT_FALSE(stick.update_timer().isActive());
    // Polling may start again; the readers work, the released button fails the tick.
    stick.start_update(3'600'000);
    stick._poll();
    EXPECT_EQ(out.lines().filter("Polling error: input: GPIO 17 was released").size(), 1);
}

TEST(StickReadings, TheTimerTakesWholeMillisecondsAndSetUpdateTimeNeverStartsIt) {
    converter();
    StickInput stick({.auto_calibrate = false});
    const QTimer& timer = stick.update_timer();
    EXPECT_FALSE(timer.isSingleShot());
    stick.start_update(20.7);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 20);
    stick.set_update_time(100);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 100);
    stick.stop_update();
    stick.stop_update();
    EXPECT_FALSE(timer.isActive());
    stick.set_update_time(250.9);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 250);
    stick.start_update();
    EXPECT_EQ(timer.interval(), 50);
    EXPECT_THROW(stick.start_update(-1), std::invalid_argument);
    EXPECT_THROW(stick.set_update_time(std::nan("")), std::invalid_argument);
    EXPECT_EQ(timer.interval(), 50);
}

TEST(StickReadings, TheTimerDrivesThePoll) {
    converter();
    StickInput stick({.auto_calibrate = false});
    QSignalSpy moved(&stick, &StickInput::moved);
    stick.start_update(1);
    EXPECT_TRUE(wait_until([&] { return moved.size() >= 2; }));
    stick.cleanup();
    EXPECT_FALSE(stick.update_timer().isActive());
}

} // namespace
} // namespace tavix::test::position
