// The RGB LED's colour output: construction, duties for colours, brightness and polarity,
// the on/off operations and their events, close, the destructor and a closed lamp.
#include "light_sound_fixture.h"

#include "tavix/app.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavix::test::light_sound {
namespace {

using ::testing::ElementsAre;

const QString kChange = QStringLiteral("ON_COLOR_CHANGE");

TriColorLamp make_lamp(TriColorLamp::Options options = {}) { return TriColorLamp(kRed, kGreen, kBlue, options); }

std::vector<std::string> journal_lines() {
    std::vector<std::string> lines;
    for (const auto& e : sim::journal()) lines.push_back(e.line());
    return lines;
}

TEST(TriColorLamp, ConstructionSetsUpThreeDarkChannelsAndShowsNothing) {
    for (bool common_anode : {false, true}) {
        sim::reset();
        TriColorLamp lamp = make_lamp({.common_anode = common_anode});
        const std::string start = common_anode ? "start(100.0)" : "start(0.0)";
        EXPECT_THAT(journal_lines(),
                    ElementsAre("getmode() -> None", "setmode(BCM)", "setwarnings(False)", "setup(17, OUT)",
                                "PWM(17, 1000.0)", "PWM(17)." + start, "setup(27, OUT)", "PWM(27, 1000.0)",
                                "PWM(27)." + start, "setup(22, OUT)", "PWM(22, 1000.0)", "PWM(22)." + start));
        EXPECT_EQ(gpio::getmode(), gpio::BCM);
        for (int pin : {kRed, kGreen, kBlue}) {
            EXPECT_EQ(sim::pin_state(pin).direction, gpio::OUT) << pin;
            EXPECT_THAT(sim::pwm_history_text(pin), ElementsAre("PWM(1000.0)", start)) << pin;
        }
        EXPECT_FALSE(lamp.is_on());
        EXPECT_FALSE(lamp.is_fading());
        EXPECT_EQ(lamp.get_brightness(), 1.0);
        EXPECT_EQ(color(lamp), (TriColorLamp::Color{0, 0, 0}));
        EXPECT_EQ(lamp.common_anode, common_anode);
        EXPECT_EQ(lamp.frequency, 1000);
    }
}

TEST(TriColorLamp, ValuesAreTruncatedAndLimited) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        TriColorLamp lamp = make_lamp({.initial_color = {300, -4, 127.9, 55}});
        EXPECT_EQ(color(lamp), (TriColorLamp::Color{255, 0, 127}));
        lamp.set_color(-0.9, 255.99, 1e12);
        EXPECT_EQ(color(lamp), (TriColorLamp::Color{0, 255, 255}));
        EXPECT_THROW(lamp.set_color(nan, 0, 0), std::invalid_argument);
        EXPECT_THROW(lamp.set_color(0, 0, INFINITY), std::invalid_argument);
        EXPECT_EQ(color(lamp), (TriColorLamp::Color{0, 255, 255})) << "a refused colour changes nothing";
    }
    struct Row {
        double given, stored;
    };
    for (const Row& row : {Row{2, 1.0}, Row{-0.5, 0.0}, Row{nan, 0.0}, Row{0.25, 0.25}}) {
        TriColorLamp lamp = make_lamp({.global_brightness = row.given});
        EXPECT_EQ(lamp.get_brightness(), row.stored) << row.given;
        lamp.set_brightness(0.7);
        lamp.set_brightness(row.given);
        EXPECT_EQ(lamp.get_brightness(), row.stored) << row.given;
    }
}

// Every finite value is limited, however large: as the initial colour, by set_color and as a
// fade's target.
TEST(TriColorLamp, HugeValuesAreLimitedNotRefused) {
    const double max = std::numeric_limits<double>::max();
    struct Row {
        double r, g, b;
        TriColorLamp::Color stored;
    };
    const Row rows[] = {
        {1e300, -1e300, 127.9, {255, 0, 127}},
        {9.3e18, -9.3e18, 255.5, {255, 0, 255}},
        {max, -max, 5e-324, {255, 0, 0}},
        {256, -1, 0.999, {255, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.r << ", " << row.g << ", " << row.b);
        sim::reset();
        TriColorLamp lamp = make_lamp({.initial_color = {row.r, row.g, row.b}});
        EXPECT_EQ(color(lamp), row.stored) << "initial colour";
        lamp.set_color(1, 2, 3);
        lamp.set_color(row.r, row.g, row.b);
        EXPECT_EQ(color(lamp), row.stored) << "set_color";
        lamp.set_color(1, 2, 3);
        lamp.fade_to(row.r, row.g, row.b, 10, 1);
        fire(lamp.fade_timer());
        EXPECT_EQ(color(lamp), row.stored) << "fade target";
    }
}

TEST(TriColorLamp, EachValueDrivesThePinOfItsOwnNameAtTheScaledDuty) {
    struct Row {
        TriColorLamp::Color color;
        double brightness;
        bool common_anode;
        Duties expected;  // red, green and blue pins
    };
    const Row rows[] = {
        {{255, 0, 0}, 1.0, false, {100.0, 0.0, 0.0}},
        {{0, 255, 0}, 1.0, false, {0.0, 100.0, 0.0}},
        {{0, 0, 255}, 1.0, false, {0.0, 0.0, 100.0}},
        {{255, 0, 0}, 1.0, true, {0.0, 100.0, 100.0}},
        {{1, 128, 255}, 1.0, false, {0.39215686274509803, 50.19607843137255, 100.0}},
        {{1, 128, 255}, 1.0, true, {99.6078431372549, 49.80392156862745, 0.0}},
        {{128, 64, 200}, 0.5, false, {25.098039215686274, 12.549019607843137, 39.21568627450981}},
        {{128, 0, 0}, 0.5, true, {74.90196078431373, 100.0, 100.0}},
        {{64, 200, 0}, 0.25, false, {6.2745098039215685, 19.607843137254903, 0.0}},
        {{255, 255, 255}, 0.0, false, {0.0, 0.0, 0.0}},
        {{255, 255, 255}, 0.0, true, {100.0, 100.0, 100.0}},
    };
    for (const Row& row : rows) {
        sim::reset();
        TriColorLamp lamp = make_lamp({.common_anode = row.common_anode, .global_brightness = row.brightness});
        lamp.set_color(row.color[0], row.color[1], row.color[2]);
        lamp.turn_on();
        EXPECT_EQ(duties(), row.expected) << row.color[0] << "," << row.color[1] << "," << row.color[2] << " at "
                                          << row.brightness << (row.common_anode ? " common anode" : "");
        EXPECT_EQ(lamp._scale(row.color[0]), row.expected.r);
    }
}

TEST(TriColorLamp, OnOffAndColourOperationsShowAndEmitAsTheyShould) {
    TriColorLamp lamp = make_lamp({.initial_color = {10, 20, 30}});
    LampEvents events(lamp);
    EXPECT_EQ(color(lamp), (TriColorLamp::Color{10, 20, 30}));
    EXPECT_EQ(duties(), (Duties{0, 0, 0})) << "dark until turned on";

    // While off a colour is only stored.
    lamp.set_color(255, 0, 0);
    EXPECT_EQ(duties(), (Duties{0, 0, 0}));
    EXPECT_TRUE(events.seen.empty());

    lamp.turn_on();
    EXPECT_EQ(duties(), (Duties{100, 0, 0}));
    ASSERT_EQ(events.count(kChange), 1);
    EXPECT_EQ(events.seen.back().color, (TriColorLamp::Color{255, 0, 0}));

    const auto calls = sim::pwm_history(kRed).size();
    lamp.turn_on();
    EXPECT_EQ(sim::pwm_history(kRed).size(), calls + 1) << "applied again";
    EXPECT_EQ(events.count(kChange), 2);

    // Brightness while on: shown at once, no event.
    lamp.set_brightness(0);
    EXPECT_EQ(duties(), (Duties{0, 0, 0}));
    EXPECT_TRUE(lamp.is_on());
    EXPECT_EQ(events.count(kChange), 2);
    lamp.set_brightness(1);

    lamp.set_color(0, 255, 0);
    EXPECT_EQ(duties(), (Duties{0, 100, 0}));
    EXPECT_EQ(events.count(kChange), 3);

    lamp.turn_off();
    EXPECT_FALSE(lamp.is_on());
    EXPECT_EQ(duties(), (Duties{0, 0, 0}));
    EXPECT_EQ(color(lamp), (TriColorLamp::Color{0, 255, 0})) << "kept for the next turn_on";
    EXPECT_EQ(events.count(kChange), 4);
    lamp.turn_off();
    EXPECT_EQ(sim::pwm_history_text(kGreen).back(), "ChangeDutyCycle(0.0)") << "dark again";
    EXPECT_EQ(events.count(kChange), 5);

    // off(): black replaces the colour; it emits only while on.
    lamp.off();
    EXPECT_EQ(color(lamp), (TriColorLamp::Color{0, 0, 0}));
    EXPECT_FALSE(lamp.is_on());
    EXPECT_EQ(events.count(kChange), 5);
    lamp.set_color(1, 2, 3);
    lamp.turn_on();
    lamp.off();
    EXPECT_TRUE(lamp.is_on());
    EXPECT_EQ(color(lamp), (TriColorLamp::Color{0, 0, 0}));
    EXPECT_EQ(events.count(kChange), 7);
    EXPECT_EQ(events.count("ON_FADE_COMPLETE"), 0);
}

TEST(TriColorLamp, TurnOffDrivesACommonAnodeHigh) {
    TriColorLamp lamp = make_lamp({.common_anode = true, .initial_color = {255, 255, 255}});
    lamp.turn_on();
    EXPECT_EQ(duties(), (Duties{0, 0, 0}));
    lamp.turn_off();
    EXPECT_EQ(duties(), (Duties{100, 100, 100}));
}

TEST(TriColorLamp, EventsAreRegisteredByExactNameAndRemovedById) {
    TriColorLamp lamp = make_lamp();
    for (const char* name : {"on_color_change", "ON_COLOR_CHANGED", "", "ON_SCROLL_COMPLETE"}) {
        EXPECT_EQ(error_text<std::invalid_argument>([&] { lamp.on(QString::fromLatin1(name), [] {}); }),
                  std::string("Unknown event: ") + name);
    }
    int calls = 0;
    const auto id = lamp.on(kChange, [&] { ++calls; });
    lamp.on(kChange, [] { throw std::runtime_error("handler failed"); });
    lamp.on(kChange, [&] { ++calls; });
    CaptureOutput out;
    lamp.turn_on();
    EXPECT_EQ(calls, 2) << "a failing handler does not stop the next";
    EXPECT_TRUE(out.lines().isEmpty()) << "and is not reported";
    EXPECT_TRUE(lamp.remove_handler(id));
    EXPECT_FALSE(lamp.remove_handler(id));
    lamp.turn_on();
    EXPECT_EQ(calls, 3);
    lamp._emit("NO_SUCH_EVENT");  // nothing
}

TEST(TriColorLamp, CloseDarkensStopsAndReleasesItsOwnPinsOnce) {
    for (bool common_anode : {false, true}) {
        sim::reset();
        TriColorLamp lamp = make_lamp({.common_anode = common_anode, .initial_color = {255, 255, 255}});
        lamp.turn_on();
        sim::clear_journal();
        lamp.close();
        const std::string dark = common_anode ? "100.0" : "0.0";
        EXPECT_THAT(journal_lines(),
                    ElementsAre("PWM(17).ChangeDutyCycle(" + dark + ")", "PWM(17).stop()",
                                "PWM(27).ChangeDutyCycle(" + dark + ")", "PWM(27).stop()",
                                "PWM(22).ChangeDutyCycle(" + dark + ")", "PWM(22).stop()", "cleanup(17)",
                                "cleanup(27)", "cleanup(22)"));
        EXPECT_TRUE(lamp.is_closed());

        // Another component takes a pin; a second close (or the destructor) leaves it alone.
        gpio::setup(kRed, gpio::OUT);
        sim::clear_journal();
        lamp.close();
        EXPECT_TRUE(sim::journal().empty());
        EXPECT_TRUE(sim::pin_state(kRed).in_use);
    }
}

TEST(TriColorLamp, CloseGoesOnPastFailures) {
    TriColorLamp lamp = make_lamp();
    sim::inject_failure({.op = "ChangeDutyCycle", .pin = kRed});
    sim::inject_failure({.op = "cleanup", .pin = kGreen});
    EXPECT_NO_THROW(lamp.close());
    EXPECT_EQ(sim::pwm_history_text(kGreen).back(), "stop()");
    EXPECT_TRUE(sim::pin_state(kRed).released);
    EXPECT_TRUE(sim::pin_state(kGreen).in_use) << "its release failed";
    EXPECT_TRUE(sim::pin_state(kBlue).released);
}

TEST(TriColorLamp, AClosedLampRefusesEveryChangeButStillAnswers) {
    TriColorLamp lamp = make_lamp({.initial_color = {1, 2, 3}});
    lamp.turn_on();
    lamp.close();
    sim::clear_journal();
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"set_color", [&] { lamp.set_color(9, 9, 9); }},
        {"set_brightness", [&] { lamp.set_brightness(0.5); }},
        {"turn_on", [&] { lamp.turn_on(); }},
        {"turn_off", [&] { lamp.turn_off(); }},
        {"off", [&] { lamp.off(); }},
        {"fade_to", [&] { lamp.fade_to(9, 9, 9); }},
    };
    for (const Row& row : rows) {
        const std::string text = error_text<std::runtime_error>(row.call);
        EXPECT_THAT(text, ::testing::HasSubstr("the lamp is closed")) << row.what;
    }
    EXPECT_EQ(error_text<std::runtime_error>([&] { lamp.turn_on(); }),
              "TriColorLamp.turn_on: the lamp is closed and its pins are released");
    EXPECT_TRUE(sim::journal().empty()) << "no pin was touched";
    EXPECT_EQ(color(lamp), (TriColorLamp::Color{1, 2, 3}));
    EXPECT_EQ(lamp.get_brightness(), 1.0);
    EXPECT_TRUE(lamp.is_on());
    EXPECT_FALSE(lamp.fade_timer().isActive());
}

TEST(TriColorLamp, TheDestructorClosesAlsoWhenTheScopeEndsWithAnError) {
    {
        TriColorLamp lamp = make_lamp();
        lamp.turn_on();
    }
    for (int pin : {kRed, kGreen, kBlue}) EXPECT_TRUE(sim::pin_state(pin).released) << pin;

    sim::reset();
    EXPECT_THROW(
        {
            TriColorLamp lamp = make_lamp();
            throw std::logic_error("inside the scope");
        },
        std::logic_error);
    for (int pin : {kRed, kGreen, kBlue}) EXPECT_TRUE(sim::pin_state(pin).released) << pin;
}

TEST(TriColorLamp, AFailedConstructionGivesBackTheChannelsItMade) {
    struct Row {
        const char* what;
        std::function<void()> make;
        std::vector<int> released;  // pins set up and released again
    };
    const Row rows[] = {
        {"blue PWM refused",
         [] {
             sim::inject_failure({.op = "PWM", .pin = kBlue, .message = "no channel"});
             make_lamp();
         },
         {kRed, kGreen}},
        {"two values of colour", [] { make_lamp({.initial_color = {1, 2}}); }, {kRed, kGreen, kBlue}},
        {"no colour for a value", [] { make_lamp({.initial_color = {1, 2, std::nan("")}}); }, {kRed, kGreen, kBlue}},
        {"frequency 0", [] { make_lamp({.frequency = 0}); }, {}},
    };
    for (const Row& row : rows) {
        sim::reset();
        EXPECT_THROW(row.make(), std::exception) << row.what;
        for (int pin : row.released) EXPECT_TRUE(sim::pin_state(pin).released) << row.what << " pin " << pin;
        for (int pin : {kRed, kGreen, kBlue}) EXPECT_FALSE(sim::pin_state(pin).pwm) << row.what << " pin " << pin;
    }
    sim::reset();
    EXPECT_EQ(error_text<std::out_of_range>([] { make_lamp({.initial_color = {1, 2}}); }),
              "initial_color needs three values (red, green, blue), got 2");
}

TEST(TriColorLamp, TheRegistryClosesItAtShutdown) {
    TriColorLamp lamp = make_lamp();
    lamp.turn_on();
    get_registry().register_("lamp", &lamp);
    get_registry().cleanup();
    EXPECT_TRUE(lamp.is_closed());
    for (int pin : {kRed, kGreen, kBlue}) EXPECT_FALSE(sim::pin_state(pin).in_use) << pin;
}

} // namespace
} // namespace tavix::test::light_sound
