// The timed on/off module (active buzzer, which waits after each switch on the board's clock)
// and the plain one (flashing LED).
#include "outputs_fixture.h"

#include "tavix/hardware/ActiveBeeper.h"
#include "tavix/hardware/FlashLamp.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/interrupt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

using namespace tavix;
using namespace tavix::hardware;
using namespace tavix::test::outputs;
using platform::Clock;
using ::testing::HasSubstr;
using Calls = std::vector<std::string>;
using std::chrono::milliseconds;

namespace {

constexpr int kPin = 21;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// How much board time f takes.
Clock::duration time_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return Clock::now() - start;
}

} // namespace

TEST(TimedOutputs, ConstructionSetsThePinUp) {
    test::CaptureOutput out;
    ActiveBeeper beeper(kPin);
    EXPECT_EQ(take_calls(), (Calls{"getmode() -> None", "setmode(BCM)", "setup(21, OUT)"}));
    EXPECT_EQ(beeper.pin_number, kPin);
    EXPECT_FALSE(beeper.is_on());

    FlashLamp lamp(20);
    EXPECT_EQ(take_calls(), (Calls{"getmode() -> BCM", "setup(20, OUT, initial=LOW)"}));
    EXPECT_EQ(lamp.pin_number, 20);
    EXPECT_FALSE(lamp.is_on());
    EXPECT_EQ(driven(20), 0);
    EXPECT_TRUE(out.lines().isEmpty());

    for (QObject* object : {static_cast<QObject*>(&beeper), static_cast<QObject*>(&lamp)}) {
        EXPECT_EQ(dynamic_cast<Cleanable*>(object), nullptr);
        EXPECT_EQ(dynamic_cast<Closable*>(object), nullptr);
    }
}

// Each row on a new buzzer: the switch, then the pin, the state and the board time it took.
TEST(TimedOutputs, TheBuzzerWaitsAfterEverySwitch) {
    struct Case {
        const char* name;
        std::function<void(ActiveBeeper&)> op;
        int level;
        bool on;
        Clock::duration took;
    };
    const Case cases[] = {
        {"on, default wait", [](ActiveBeeper& b) { b.turn_on(); }, 1, true, std::chrono::seconds(2)},
        {"on, no wait", [](ActiveBeeper& b) { b.turn_on(0); }, 1, true, Clock::duration(0)},
        {"off, half a second", [](ActiveBeeper& b) { b.turn_off(0.5); }, 0, false, milliseconds(500)},
        {"on twice", [](ActiveBeeper& b) { b.turn_on(0.25); b.turn_on(0.25); }, 1, true, milliseconds(500)},
        {"on then off", [](ActiveBeeper& b) { b.turn_on(1); b.turn_off(0.001); }, 0, false, milliseconds(1001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CaptureOutput out;
        ActiveBeeper beeper(kPin);
        EXPECT_EQ(time_of([&] { c.op(beeper); }), c.took);
        EXPECT_EQ(driven(kPin), c.level);
        EXPECT_EQ(beeper.is_on(), c.on);
        EXPECT_TRUE(out.lines().isEmpty());
    }
}

// Once the application is interrupted, the wait after a switch ends at its next step, and the
// switch completes: for an interrupt that came before the switch, and for one that comes with
// the write (raised by a device on the pin).
TEST(TimedOutputs, TheInterruptEndsTheBuzzersWait) {
    struct InterruptOnWrite : sim::Device {
        void on_output(sim::Wires&, int, int) override { tavix::request_interrupt(); }
    };
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "interrupted before the switch" : "interrupted by the write");
        sim::reset();
        tavix::detail::clear_interrupt();
        test::CaptureOutput out;
        ActiveBeeper beeper(kPin);
        if (before)
            tavix::request_interrupt();
        else
            sim::attach(std::make_shared<InterruptOnWrite>(), {kPin});
        EXPECT_EQ(time_of([&] { beeper.turn_on(3); }), Clock::duration(0));
        EXPECT_EQ(driven(kPin), 1);
        EXPECT_TRUE(beeper.is_on());
        EXPECT_EQ(time_of([&] { beeper.turn_off(3); }), Clock::duration(0));
        EXPECT_FALSE(beeper.is_on());
        EXPECT_TRUE(out.lines().isEmpty());
    }
    tavix::detail::clear_interrupt();
}

// The state changes only once the wait is over: a reader during the wait sees the old one.
TEST(TimedOutputs, TheStateFollowsTheWait) {
    ActiveBeeper beeper(kPin);
    struct Probe : sim::Device {
        ActiveBeeper* beeper = nullptr;
        std::vector<bool> seen;
        void on_output(sim::Wires&, int, int) override { seen.push_back(beeper->is_on()); }
    };
    auto probe = std::make_shared<Probe>();
    probe->beeper = &beeper;
    sim::attach(probe, {kPin});
    beeper.turn_on(0);
    beeper.turn_off(0);
    EXPECT_EQ(probe->seen, (std::vector<bool>{false, true}));
}

TEST(TimedOutputs, AWaitThatCannotBeIsTheSwitchsFailure) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {-1, "sleep_time must not be negative (got -1.0)"},
        {-0.001, "sleep_time must not be negative (got -0.001)"},
        {kNan, "sleep_time must be a number of seconds, not nan"},
        {kInf, "sleep_time is too long (got inf)"},
        {1e12, "sleep_time is too long (got 1000000000000.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::CaptureOutput out;
        ActiveBeeper beeper(kPin);
        // The switch is made before the wait fails; the state stays.
        EXPECT_EQ(time_of([&] { beeper.turn_on(c.seconds); }), Clock::duration(0));
        EXPECT_EQ(out.lines(), QStringList{QStringLiteral("Error while turning red on Ky012Sensor ") + c.text});
        EXPECT_EQ(driven(kPin), 1);
        EXPECT_FALSE(beeper.is_on());
        beeper.turn_on(0);
        out.clear();
        beeper.turn_off(c.seconds);
        EXPECT_EQ(out.lines(), QStringList{QStringLiteral("Error while turning red off Ky012Sensor ") + c.text});
        EXPECT_EQ(driven(kPin), 0);
        EXPECT_TRUE(beeper.is_on());
    }
}

// Each row: the operation, the state both objects start in, and the line its failure prints.
TEST(TimedOutputs, EveryFailureIsOneLineAndNoChange) {
    struct Case {
        const char* name;
        std::function<void()> op;
        bool starts_on;
        const char* line;
    };
    std::unique_ptr<ActiveBeeper> beeper;
    std::unique_ptr<FlashLamp> lamp;
    const Case cases[] = {
        {"buzzer on", [&] { beeper->turn_on(5); }, false, "Error while turning red on Ky012Sensor refused"},
        {"buzzer off", [&] { beeper->turn_off(5); }, true, "Error while turning red off Ky012Sensor refused"},
        {"lamp on", [&] { lamp->turn_on(); }, false, "Error while turning on Ky034Sensor refused"},
        {"lamp off", [&] { lamp->turn_off(); }, true, "Error while turning off Ky034Sensor refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        beeper = std::make_unique<ActiveBeeper>(kPin);
        lamp = std::make_unique<FlashLamp>(20);
        if (c.starts_on) {
            beeper->turn_on(0);
            lamp->turn_on();
        }
        test::CaptureOutput out;
        sim::inject_failure({.op = "output", .message = "refused"});
        EXPECT_EQ(time_of(c.op), Clock::duration(0));  // no wait after a failed write
        EXPECT_EQ(out.lines(), QStringList{c.line});
        EXPECT_EQ(beeper->is_on(), c.starts_on);
        EXPECT_EQ(lamp->is_on(), c.starts_on);
        EXPECT_EQ(driven(kPin), c.starts_on ? 1 : 0);
    }
}

TEST(TimedOutputs, AfterAFailedSetUpEverySwitchFailsAtOnce) {
    test::CaptureOutput out;
    sim::inject_failure({.op = "setup", .message = "pin refused"});
    ActiveBeeper beeper(kPin);
    FlashLamp lamp(20);
    EXPECT_EQ(out.lines(), (QStringList{"Error while initializing a sensor Ky012Sensor pin refused",
                                        "Error while initializing a sensor Ky034Sensor pin refused"}));
    EXPECT_FALSE(beeper.pin_number.has_value());
    EXPECT_FALSE(lamp.pin_number.has_value());
    EXPECT_FALSE(beeper.is_on());
    out.clear();
    take_calls();
    EXPECT_EQ(time_of([&] { beeper.turn_on(); }), Clock::duration(0));
    lamp.turn_on();
    const QStringList lines = out.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Error while turning red on Ky012Sensor "));
    EXPECT_TRUE(lines[1].startsWith("Error while turning on Ky034Sensor "));
    EXPECT_TRUE(take_calls().empty());
    EXPECT_FALSE(beeper.is_on());
    EXPECT_FALSE(lamp.is_on());
}

TEST(TimedOutputs, TwoObjectsOnOnePinEachKeepTheirOwnState) {
    FlashLamp a(kPin), b(kPin);
    a.turn_on();
    EXPECT_EQ(driven(kPin), 1);
    b.turn_off();
    EXPECT_EQ(driven(kPin), 0);
    EXPECT_TRUE(a.is_on());
    EXPECT_FALSE(b.is_on());
    a.turn_on();
    a.turn_on();
    EXPECT_EQ(take_calls(), (Calls{"getmode() -> None", "setmode(BCM)", "setup(21, OUT, initial=LOW)",
                                   "getmode() -> BCM", "setup(21, OUT, initial=LOW)", "output(21, HIGH)",
                                   "output(21, LOW)", "output(21, HIGH)", "output(21, HIGH)"}));
}
