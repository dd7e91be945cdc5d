// Readings of the threshold sensors: polarity, the digital and analog readings with their
// failure lines, rounding, value, detection and the threshold.
#include "threshold_fixture.h"

#include <cmath>
#include <limits>

namespace tavix::test::threshold {
namespace {

template <class C>
struct Polarity : ThresholdTest {};
TYPED_TEST_SUITE(Polarity, TemplateSix, ClassNames);

std::unique_ptr<HallProbe> hall_with_polarity(std::optional<bool> active_low) {
    return std::make_unique<HallProbe>(HallProbe::Options{.digital_pin = 17, .digital_active_low = active_low});
}

TYPED_TEST(Polarity, GivenPolarityDecidesTheActiveLevelWithoutSampling) {
    struct Case {
        bool active_low;
        int level;
        int reading;
    };
    for (const Case& c : {Case{true, 0, 1}, Case{true, 1, 0}, Case{false, 1, 1}, Case{false, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.active_low) + " " + std::to_string(c.level));
        sim::reset();
        auto s = std::make_unique<TypeParam>(
            typename TypeParam::Options{.digital_pin = 17, .digital_active_low = c.active_low});
        sim::set_input(17, c.level);
        sim::clear_journal();
        EXPECT_EQ(s->read_digital_value(), c.reading);
        EXPECT_EQ(s->digital_polarity(), c.active_low);
        EXPECT_EQ(count_of("input(17)"), 1);  // one read, no sampling window
    }
}

TEST(PolaritySampling, TheRestingLevelOfThePinIsTheInactiveOne) {
    struct Case {
        const char* what;
        std::optional<int> held;  // else alternating, starting low
        bool active_low;
    };
    // Alternating samples starting low are a tie over the 150 samples of the window.
    for (const Case& c : {Case{"held high", 1, true}, Case{"held low", 0, false}, Case{"tie", std::nullopt, true}}) {
        SCOPED_TRACE(c.what);
        sim::reset();
        auto s = hall_with_polarity(std::nullopt);
        struct Alternating : sim::Device {
            int next = 0;
            void on_input(sim::Wires& w, int pin) override {
                w.drive(pin, next);
                next ^= 1;
            }
        };
        if (c.held)
            sim::set_input(17, *c.held);
        else
            sim::attach(std::make_shared<Alternating>(), {17});
        sim::clear_journal();
        const auto start = tavix::platform::Clock::now();
        ASSERT_TRUE(s->read_digital_value().has_value());
        EXPECT_EQ(s->digital_polarity(), c.active_low);
        if (!c.held) {
            EXPECT_EQ(sim::journal().size(), 151u);  // 150 samples, then the reading
        }
        EXPECT_GE(tavix::platform::Clock::now() - start, std::chrono::milliseconds(300));
        // Decided for good: the next read is one pin read.
        sim::clear_journal();
        s->read_digital_value();
        EXPECT_EQ(sim::journal().size(), 1u);
    }
}

TEST(PolaritySampling, AFailedSamplingIsReportedAndTriedAgainAtTheNextRead) {
    auto s = hall_with_polarity(std::nullopt);
    sim::set_input(17, 1);
    sim::inject_failure({.op = "input", .pin = 17, .once = true, .message = "read refused"});
    CaptureOutput out;
    EXPECT_EQ(s->read_digital_value(), std::nullopt);
    EXPECT_EQ(out.lines(), QStringList{"Digital read error: read refused"});
    EXPECT_EQ(s->digital_polarity(), std::nullopt);
    EXPECT_EQ(s->read_digital_value(), 0);  // sampled again: rests high, so active-low
    EXPECT_EQ(s->digital_polarity(), true);
}

using Readings = ThresholdTest;

TEST_F(Readings, AFailedPinReadIsNoValueEvenWithAnAnalogSide) {
    auto chip = converter();
    chip->set_voltage(0, 2.0);
    auto s = make<HallProbe>({.digital_pin = 17, .channel = 0, .threshold = 1.0});
    sim::inject_failure({.op = "input", .pin = 17, .message = "gone"});
    CaptureOutput out;
    EXPECT_EQ(s->read_digital_value(), std::nullopt);
    EXPECT_FALSE(s->value().isValid());
    EXPECT_FALSE(s->is_magnet_detected());
    const QString gone = "Digital read error: gone";
    EXPECT_EQ(out.lines(), QStringList({gone, gone, gone}));
    EXPECT_EQ(s->read_analog_voltage(), 2.0);
}

TEST_F(Readings, AFailedConverterReadIsReportedAndFreesTheAddressLock) {
    auto chip = converter();
    auto s = make<HallProbe>({.channel = 0});
    auto other = make<ReedProbe>({.channel = 1});
    chip->set_voltage(1, 0.5);
    chip->set_nack(true);
    CaptureOutput out;
    EXPECT_EQ(s->read_analog_voltage(), std::nullopt);
    ASSERT_EQ(out.lines().size(), 1);
    EXPECT_TRUE(out.lines()[0].startsWith("Voltage read error: ")) << out.lines()[0].toStdString();
    // The lock is free: another thread gets it at once.
    std::recursive_mutex& lock = BusBroker::get_addr_lock(0x48);
    bool free = false;
    std::thread([&] {
        free = lock.try_lock();
        if (free) lock.unlock();
    }).join();
    EXPECT_TRUE(free);
    chip->set_nack(false);
    EXPECT_EQ(other->read_analog_voltage(), 0.5);
}

TEST_F(Readings, VoltagesAreRoundedToThreeDecimalsTiesToEvenOnTheExactValue) {
    auto chip = converter();
    auto s = make<HallProbe>({.channel = 0});
    // At gain 1 the converter's step is 0.125 mV, so these voltages are exact readings.
    struct Case {
        double volts;
        double reading;
    };
    for (const Case& c : {Case{1.2345, 1.234},    // just below the tie as a double
                          Case{1.234625, 1.235},  // above it
                          Case{1.0005, 1.0},      // not 1.001
                          Case{0.0625, 0.062},    // an exact tie goes to the even digit
                          Case{0.1875, 0.188}, Case{-0.5, -0.5}}) {
        SCOPED_TRACE(c.volts);
        chip->set_voltage(0, c.volts);
        EXPECT_EQ(s->read_analog_voltage(), c.reading);
    }
}

TEST_F(Readings, ValueIsTheDigitalLevelWithAPinElseTheVoltage) {
    auto chip = converter();
    chip->set_voltage(0, 1.25);
    chip->set_voltage(1, 0.75);
    auto both = make<HallProbe>({.digital_pin = 17, .channel = 0});
    auto analog = make<HallProbe>({.channel = 1});
    sim::set_input(17, 0);
    EXPECT_EQ(both->value(), QVariant(qint64(1)));
    EXPECT_EQ(analog->value(), QVariant(0.75));
}

TEST_F(Readings, AnalogDetectionReachesTheThresholdAtOrAbove) {
    auto chip = converter();
    auto s = make<HallProbe>({.channel = 0, .threshold = 1.5});
    struct Case {
        double volts;
        bool detected;
    };
    for (const Case& c : {Case{1.5, true}, Case{1.499, false}, Case{2.0, true}}) {
        chip->set_voltage(0, c.volts);
        EXPECT_EQ(s->is_magnet_detected(), c.detected) << c.volts;
        EXPECT_EQ(s->is_limit_reached(), c.detected) << c.volts;
    }
    s->set_threshold(QVariant());
    const int before = chip->conversions();
    EXPECT_FALSE(s->is_magnet_detected());
    EXPECT_EQ(chip->conversions(), before);  // no threshold: no converter read
    s->set_threshold("-inf");
    chip->set_voltage(0, -2.0);
    EXPECT_TRUE(s->is_magnet_detected());
    s->set_threshold("nan");
    chip->set_voltage(0, 3.0);
    EXPECT_FALSE(s->is_magnet_detected());
}

TEST_F(Readings, WithAPinDetectionFollowsTheDigitalLevelAlone) {
    auto chip = converter();
    chip->set_voltage(0, 3.0);
    auto s = make<HallProbe>({.digital_pin = 17, .channel = 0, .threshold = 0.1});
    sim::set_input(17, 1);  // active-low: not active
    EXPECT_FALSE(s->is_magnet_detected());
    sim::set_input(17, 0);
    EXPECT_TRUE(s->is_magnet_detected());
}

template <class C>
struct Detection : ThresholdTest {};
TYPED_TEST_SUITE(Detection, AllSeven, ClassNames);

TYPED_TEST(Detection, DetectionPropertyAndLimitAgreeOnBothSides) {
    auto chip = converter();
    auto digital = make<TypeParam>({.digital_pin = 17});
    auto analog = make<TypeParam>({.channel = 0, .threshold = 1.0});
    // Active-low for the comparator template, the level itself for the touch sensor.
    const int active = std::string(Traits<TypeParam>::variant) == "touch" ? 1 : 0;
    for (int level : {0, 1}) {
        sim::set_input(17, level);
        EXPECT_EQ(Traits<TypeParam>::detected(*digital), level == active);
        EXPECT_EQ(digital->is_limit_reached(), level == active);
    }
    for (double volts : {0.5, 1.0}) {
        chip->set_voltage(0, volts);
        EXPECT_EQ(Traits<TypeParam>::detected(*analog), volts >= 1.0);
        EXPECT_EQ(analog->is_limit_reached(), volts >= 1.0);
    }
}

TEST(FlameDetection, TempInRangeIsTheFlameDetection) {
    converter();
    auto flame = make<FlameProbe>({.channel = 0, .threshold = 0.0});
    EXPECT_TRUE(flame->is_flame_detected());
    EXPECT_TRUE(flame->is_temp_in_range());
    EXPECT_TRUE(flame->is_limit_reached());
    auto none = make<FlameProbe>();
    EXPECT_FALSE(none->is_flame_detected() || none->is_temp_in_range() || none->is_limit_reached());
}

TEST(TouchReadings, TheDigitalReadingIsTheLevelAndTheRawSignalIsMinusOneOnFailure) {
    auto touch = make<TouchProbe>({.digital_pin = 17});
    auto without = make<TouchProbe>();
    sim::set_input(17, 1);
    EXPECT_EQ(touch->read_digital_value(), 1);
    EXPECT_EQ(touch->read_raw_input_signal(), 1);
    EXPECT_EQ(without->read_raw_input_signal(), -1);
    sim::inject_failure({.op = "input", .pin = 17, .message = "gone"});
    CaptureOutput out;
    EXPECT_EQ(touch->read_raw_input_signal(), -1);
    EXPECT_TRUE(out.lines().isEmpty());
    EXPECT_EQ(touch->read_digital_value(), std::nullopt);
    EXPECT_EQ(out.lines(), QStringList{"Digital read error: gone"});
}

// ---- the threshold

TEST(Threshold, AcceptsNumbersAndDecimalTextAndRejectsTheRest) {
    auto s = make<HallProbe>();
    struct Good {
        QVariant given;
        double stored;
    };
    for (const Good& g : {Good{2, 2.0}, Good{QString(" 1.25 "), 1.25}, Good{true, 1.0}, Good{false, 0.0},
                          Good{-1, -1.0}, Good{QString("+1e-3"), 0.001}, Good{QString(".5"), 0.5},
                          Good{QString("1."), 1.0}, Good{QString("Infinity"), std::numeric_limits<double>::infinity()},
                          Good{0.2, 0.2}}) {
        SCOPED_TRACE(text_form(g.given).toStdString());
        s->set_threshold(g.given);
        EXPECT_EQ(s->get_threshold(), g.stored);
        EXPECT_EQ(s->threshold(), s->get_threshold());
    }
    s->set_threshold(QString("NaN"));
    ASSERT_TRUE(s->threshold());
    EXPECT_TRUE(std::isnan(*s->threshold()));

    s->set_threshold(0.8);
    struct Bad {
        QVariant given;
        const char* text;
    };
    for (const Bad& b : {Bad{QString("abc"), "abc"}, Bad{QString(""), ""}, Bad{QString("1.2.3"), "1.2.3"},
                         Bad{QString("e5"), "e5"}, Bad{QVariantList{1}, "[1]"}}) {
        EXPECT_EQ(error_text<std::invalid_argument>([&] { s->set_threshold(b.given); }),
                  std::string("Threshold must be a number or None, got ") + b.text);
        EXPECT_EQ(s->threshold(), 0.8);  // unchanged
    }
    s->set_threshold(QVariant());
    EXPECT_EQ(s->threshold(), std::nullopt);
}

} // namespace
} // namespace tavix::test::threshold
