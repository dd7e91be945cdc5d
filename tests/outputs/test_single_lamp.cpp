// The single LED: construction, intensity and its duty cycle, on and off, clean-up, close and
// scoped use, and the errors each passes on or prints.
#include "outputs_fixture.h"

#include "tavix/hardware/SingleLamp.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

using namespace tavix;
using namespace tavix::hardware;
using namespace tavix::test::outputs;
using ::testing::HasSubstr;
using Calls = std::vector<std::string>;

namespace {
constexpr int kPin = 18;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double duty(int pin) { return sim::pwm_history(pin).back().duty; }
} // namespace

TEST(SingleLamp, ConstructionStartsTheWaveDark) {
    test::CaptureOutput out;
    SingleLamp lamp(kPin);
    EXPECT_EQ(take_calls(), (Calls{"getmode() -> None", "setmode(BCM)", "setwarnings(False)", "setup(18, OUT)",
                                   "PWM(18, 1000.0)", "PWM(18).start(0.0)"}));
    EXPECT_EQ(lamp.frequency, 1000);
    EXPECT_EQ(lamp.get_pin(), kPin);
    EXPECT_FALSE(lamp.is_led_on());
    EXPECT_EQ(lamp.get_intensity(), 0);
    EXPECT_EQ(sim::pwm_history(kPin).back().frequency, 1000.0);
    EXPECT_TRUE(sim::pwm_history(kPin).back().running);
    EXPECT_EQ(duty(kPin), 0.0);

    // A mode in force stays; the warnings go off all the same. Numbers are cut toward zero.
    SingleLamp second(23.7, 440.9);
    EXPECT_EQ(take_calls(), (Calls{"getmode() -> BCM", "setwarnings(False)", "setup(23, OUT)", "PWM(23, 440.0)",
                                   "PWM(23).start(0.0)"}));
    EXPECT_EQ(second.pin, 23);
    EXPECT_EQ(second.frequency, 440);
    EXPECT_TRUE(out.lines().isEmpty());

    QObject* object = &lamp;
    EXPECT_NE(dynamic_cast<Cleanable*>(object), nullptr);
    EXPECT_NE(dynamic_cast<Closable*>(object), nullptr);
    EXPECT_EQ(dynamic_cast<EdgeListener*>(object), nullptr);
}

TEST(SingleLamp, IntensitySetsTheDutyCycle) {
    struct Case {
        double value;
        int stored;
        double duty;
        bool low_after;  // the pin is also driven low
    };
    const Case cases[] = {
        {128, 128, 50.19607843137255, false},   {15, 15, 5.88235294117647, false},
        {255, 255, 100.0, false},               {300, 255, 100.0, false},
        {1, 1, 0.39215686274509803, false},     {127.9, 127, 49.80392156862745, false},
        {-20, 0, 0.0, true},                    {0, 0, 0.0, true},
        {0.9, 0, 0.0, true},                    {1e300, 255, 100.0, false},
        {-1e300, 0, 0.0, true},
    };
    SingleLamp lamp(kPin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        lamp.turn_LED_on();
        take_calls();
        lamp.intensity(c.value);
        EXPECT_EQ(lamp.get_intensity(), c.stored);
        EXPECT_EQ(lamp.is_led_on(), c.stored > 0);
        EXPECT_EQ(duty(kPin), c.duty);  // exactly
        EXPECT_EQ(take_calls().size(), c.low_after ? 2u : 1u);
    }
}

// intensity(0) is turn_LED_off, call for call; turn_LED_on is intensity 255.
TEST(SingleLamp, OnAndOffAreTheEndsOfTheIntensity) {
    SingleLamp lamp(kPin);
    lamp.intensity(77);
    take_calls();
    lamp.turn_LED_off();
    const Calls off = take_calls();
    EXPECT_EQ(off, (Calls{"PWM(18).ChangeDutyCycle(0.0)", "output(18, LOW)"}));
    EXPECT_EQ(lamp.get_intensity(), 0);
    lamp.intensity(77);
    take_calls();
    lamp.intensity(0);
    EXPECT_EQ(take_calls(), off);

    lamp.turn_LED_on();
    EXPECT_EQ(take_calls(), Calls{"PWM(18).ChangeDutyCycle(100.0)"});
    EXPECT_EQ(lamp.get_intensity(), 255);
    EXPECT_TRUE(lamp.is_led_on());
}

TEST(SingleLamp, NumbersThatAreNotFiniteAreRefusedByName) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    SingleLamp lamp(kPin);
    lamp.intensity(40);
    take_calls();
    const Case cases[] = {
        {"value nan", [&] { lamp.intensity(kNan); }, "value must be a finite number, not nan"},
        {"value inf", [&] { lamp.intensity(kInf); }, "value must be a finite number, not inf"},
        {"value -inf", [&] { lamp.intensity(-kInf); }, "value must be a finite number, not -inf"},
        {"pin nan", [] { SingleLamp l(kNan); }, "pin must be a finite number, not nan"},
        {"frequency inf", [] { SingleLamp l(5, kInf); }, "frequency must be a finite number, not inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::error_text<TypeError>(c.call), c.text);
    }
    EXPECT_EQ(lamp.get_intensity(), 40);
    EXPECT_TRUE(take_calls().empty());
}

TEST(SingleLamp, GpioFailuresPassOnWithTheStateAlreadyStored) {
    SingleLamp lamp(kPin);
    sim::inject_failure({.op = "ChangeDutyCycle", .pin = kPin, .once = true, .message = "pwm fault"});
    EXPECT_EQ(test::error_text<std::runtime_error>([&] { lamp.intensity(90); }), "pwm fault");
    EXPECT_EQ(lamp.get_intensity(), 90);
    EXPECT_TRUE(lamp.is_led_on());
    sim::inject_failure({.op = "output", .pin = kPin, .once = true, .message = "write fault"});
    EXPECT_EQ(test::error_text<std::runtime_error>([&] { lamp.turn_LED_off(); }), "write fault");
    EXPECT_FALSE(lamp.is_led_on());
}

TEST(SingleLamp, CleanupStopsDrivesLowReleasesAndPrintsItsFailure) {
    test::CaptureOutput out;
    auto lamp = std::make_unique<SingleLamp>(kPin);
    lamp->intensity(200);
    take_calls();
    lamp->cleanup();
    EXPECT_EQ(take_calls(), (Calls{"PWM(18).stop()", "output(18, LOW)", "cleanup(18)"}));
    EXPECT_TRUE(sim::pin_state(kPin).released);
    EXPECT_EQ(lamp->get_intensity(), 200);  // no member changes
    EXPECT_TRUE(out.lines().isEmpty());

    // Again: the released pin refuses the write, which ends the clean-up there; a pin that was
    // released already is no error.
    lamp->cleanup();
    const Calls again = take_calls();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], "PWM(18).stop()");
    EXPECT_THAT(again[1], HasSubstr("output(18, LOW) !! "));
    EXPECT_TRUE(out.lines().isEmpty());

    // close after cleanup: the switch-off fails and reaches the caller; no clean-up follows.
    EXPECT_THAT(test::error_text<std::runtime_error>([&] { lamp->close(); }), HasSubstr("was released"));
    EXPECT_EQ(take_calls().size(), 1u);
    EXPECT_TRUE(out.lines().isEmpty());

    // The destructor's clean-up on the released pin is silent too.
    lamp.reset();
    EXPECT_TRUE(out.lines().isEmpty());
}

// A lamp whose pin the board's clean-up released (with or without its own clean-up before, as
// the registry does at shutdown) cleans up silently; a failure on a pin it still holds prints.
TEST(SingleLamp, APinTheBoardReleasedIsNoCleanupError) {
    for (bool own_cleanup_first : {true, false}) {
        SCOPED_TRACE(own_cleanup_first ? "lamp, then board" : "board only");
        sim::reset();
        test::CaptureOutput out;
        auto lamp = std::make_unique<SingleLamp>(12);
        lamp->turn_LED_on();
        if (own_cleanup_first) lamp->cleanup();
        gpio::cleanup();
        lamp->cleanup();
        lamp.reset();
        EXPECT_TRUE(out.lines().isEmpty()) << out.lines().join('\n').toStdString();
        EXPECT_FALSE(sim::pin_state(12).in_use);
    }
    sim::reset();
    test::CaptureOutput out;
    SingleLamp lamp(12);
    sim::inject_failure({.op = "output", .pin = 12, .once = true, .message = "stuck"});
    lamp.cleanup();
    EXPECT_EQ(out.lines(), QStringList{"Cleanup error: stuck"});
}

TEST(SingleLamp, CleanupFailureAtEachStep) {
    for (const char* op : {"stop", "output", "cleanup"}) {
        SCOPED_TRACE(op);
        sim::reset();
        test::CaptureOutput out;
        SingleLamp lamp(kPin);
        take_calls();
        sim::inject_failure({.op = op, .pin = kPin, .once = true, .message = "refused"});
        lamp.cleanup();
        EXPECT_EQ(out.lines(), QStringList{"Cleanup error: refused"});
        const Calls calls = take_calls();
        EXPECT_THAT(calls.back(), HasSubstr("!! refused"));  // the failing step is the last
        sim::clear_failures();
        out.clear();
    }
}

TEST(SingleLamp, CloseSwitchesOffThenCleansUp) {
    test::CaptureOutput out;
    SingleLamp lamp(kPin);
    lamp.turn_LED_on();
    take_calls();
    lamp.close();
    EXPECT_EQ(take_calls(), (Calls{"PWM(18).ChangeDutyCycle(0.0)", "output(18, LOW)", "PWM(18).stop()",
                                   "output(18, LOW)", "cleanup(18)"}));
    EXPECT_FALSE(lamp.is_led_on());
    EXPECT_EQ(lamp.get_intensity(), 0);
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST(SingleLamp, AFailedConstructionGivesThePinBack) {
    struct Case {
        const char* op;
        bool released;  // the pin was set up, then given back
    };
    for (const Case& c : {Case{"setup", false}, Case{"PWM", true}, Case{"start", true}}) {
        SCOPED_TRACE(c.op);
        sim::reset();
        sim::inject_failure({.op = c.op, .pin = kPin, .message = "refused"});
        EXPECT_EQ(test::error_text<std::runtime_error>([] { SingleLamp lamp(kPin); }), "refused");
        EXPECT_FALSE(sim::pin_state(kPin).in_use);
        EXPECT_EQ(sim::pin_state(kPin).released, c.released);
    }
    sim::reset();
    EXPECT_THAT(test::error_text<std::invalid_argument>([] { SingleLamp lamp(kPin, 0); }),
                HasSubstr("frequency must be a finite number greater than 0 Hz"));
    EXPECT_TRUE(sim::pin_state(kPin).released);
}

TEST(SingleLamp, ScopedUseClosesAndLetsTheErrorThrough) {
    test::CaptureOutput out;
    SingleLamp lamp(kPin);
    SingleLamp* inside = nullptr;
    EXPECT_EQ(test::error_text<std::logic_error>([&] {
                  lamp.scoped([&](SingleLamp& l) {
                      inside = &l;
                      l.intensity(100);
                      throw std::logic_error("body failed");
                  });
              }),
              "body failed");
    EXPECT_EQ(inside, &lamp);
    EXPECT_FALSE(lamp.is_led_on());
    EXPECT_TRUE(sim::pin_state(kPin).released);

    // A close that fails after a body that ran through passes its own error on.
    EXPECT_THAT(test::error_text<std::runtime_error>([&] { lamp.scoped([](SingleLamp&) {}); }),
                HasSubstr("was released"));
}
