// Construction of the threshold sensors: defaults, the converter channel (automatic search,
// fixed channel, fall-back), failure texts and what a failed construction gives back, and
// the member table of the seven classes.
#include "threshold_fixture.h"

#include <QMetaMethod>
#include <QMetaObject>

namespace tavix::test::threshold {
namespace {

template <class C>
struct Construction : ThresholdTest {};
TYPED_TEST_SUITE(Construction, AllSeven, ClassNames);

TYPED_TEST(Construction, AllDefaultsTouchNeitherPinsNorBus) {
    sim::i2c().record(true);
    CaptureOutput out;
    auto s = make<TypeParam>();
    EXPECT_TRUE(sim::journal().empty());
    EXPECT_TRUE(sim::i2c().journal().empty());
    EXPECT_EQ(sim::i2c().opens(), 0);
    EXPECT_EQ(s->mode_info(), QString("No mode configured"));
    EXPECT_EQ(s->detected_address(), std::nullopt);
    EXPECT_EQ(s->detected_channel(), std::nullopt);
    EXPECT_FALSE(s->analog_enabled());
    EXPECT_FALSE(s->claimed());
    EXPECT_FALSE(s->update_timer().isActive());
    EXPECT_EQ(s->update_interval(), 200);
    EXPECT_EQ(s->threshold(), std::nullopt);
    // Neither side: every reading is no value, without a word.
    EXPECT_EQ(s->read_digital_value(), std::nullopt);
    EXPECT_EQ(s->read_analog_voltage(), std::nullopt);
    EXPECT_FALSE(s->value().isValid());
    EXPECT_FALSE(Traits<TypeParam>::detected(*s));
    EXPECT_FALSE(s->is_limit_reached());
    EXPECT_TRUE(out.lines().isEmpty());
}

TYPED_TEST(Construction, FailuresCarryTheClassTextAndGiveBackWhatWasTaken) {
    const std::string prefix = Traits<TypeParam>::failure;
    struct Case {
        const char* what;
        Args args;
        bool with_converter;
        std::string expected;  // after the prefix; a trailing "..." matches a beginning
    };
    const std::vector<Case> cases{
        {"no converter on the bus", {.analog_enabled = true}, false, "ADS1115 not found at 0x48. Present: []"},
        {"fixed converter missing", {.channel = 1, .i2c_address = 0x49}, true,
         "ADS1115 not found at 0x49. Present: ['0x48']"},
        {"invalid gain", {.channel = 0, .gain = 3}, true, "Invalid ADS1115 gain '3'. Must be one of ..."},
        {"invalid address", {.channel = 0, .i2c_address = 0x4C}, true,
         "Invalid ADS1115 address 0x4C; must be one of ['0x48', '0x49', '0x4a', '0x4b']"},
        {"channel out of range", {.digital_pin = 17, .channel = 4}, true, "ADS1115 channel must be 0–3"},
        {"pin off the header", {.digital_pin = 40}, false,
         "GPIO 40 is not on the 40-pin header (BCM numbering: 0 to 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::reset();
        sim::i2c().reset();
        if (c.with_converter) converter(0x48);
        const std::string text = error_text<std::runtime_error>([&] { make<TypeParam>(c.args); });
        const bool prefix_only = c.expected.ends_with("...");
        const std::string want = prefix + (prefix_only ? c.expected.substr(0, c.expected.size() - 3) : c.expected);
        if (prefix_only)
            EXPECT_TRUE(text.starts_with(want)) << text;
        else
            EXPECT_EQ(text, want);
        EXPECT_TRUE(claims().empty());
        if (c.args.digital_pin && *c.args.digital_pin < 28) {
            // The pin set up before the converter failed is released again.
            EXPECT_FALSE(sim::pin_state(*c.args.digital_pin).in_use);
            EXPECT_EQ(count_of("cleanup([" + std::to_string(*c.args.digital_pin) + "])"), 1);
        }
    }
}

TYPED_TEST(Construction, RefusedPinSetUpIsWrapped) {
    sim::inject_failure({.op = "setup", .pin = 17, .message = "line busy"});
    EXPECT_EQ(error_text<std::runtime_error>([] { make<TypeParam>({.digital_pin = 17}); }),
              std::string(Traits<TypeParam>::failure) + "line busy");
    EXPECT_EQ(count_of("cleanup([17])"), 0);  // it was never set up
}

TYPED_TEST(Construction, InvalidThresholdFailsUnwrappedBeforeAnyHardware) {
    converter();
    EXPECT_EQ(error_text<std::invalid_argument>(
                  [] { make<TypeParam>({.digital_pin = 17, .channel = 0, .threshold = "abc"}); }),
              "Threshold must be a number or None, got abc");
    EXPECT_TRUE(sim::journal().empty());
    EXPECT_TRUE(claims().empty());
}

// ---- the converter channel, on the model class

using HallConstruction = ThresholdTest;

TEST_F(HallConstruction, GivenChannelZeroSwitchesTheAnalogSideOnWithoutSearch) {
    converter(0x48);
    auto s = make<HallProbe>({.channel = 0});
    EXPECT_TRUE(s->analog_enabled());
    EXPECT_TRUE(s->claimed());
    EXPECT_EQ(claims(), (std::map<int, std::map<int, int>>{{0x48, {{0, 1}}}}));
    EXPECT_EQ(s->detected_address(), QString("0x48"));
    EXPECT_EQ(s->detected_channel(), 0);
    EXPECT_EQ(s->mode_info(), QString("Analog (ADS1115 @ 0x48, Ch0)"));
}

TEST_F(HallConstruction, AutomaticSearchTakesTheFirstFreeChannelInAddressOrder) {
    converter(0x48);
    converter(0x49);
    auto first = make<HallProbe>({.analog_enabled = true});
    auto second = make<HallProbe>({.analog_enabled = true});
    EXPECT_EQ(first->detected_channel(), 0);
    EXPECT_EQ(second->detected_channel(), 1);
    for (int ch : {2, 3}) BusBroker::claim_ads_channel(0x48, ch);
    auto third = make<HallProbe>({.analog_enabled = true});
    EXPECT_EQ(third->detected_address(), QString("0x49"));
    EXPECT_EQ(third->detected_channel(), 0);
    EXPECT_EQ(third->addr(), 0x49);
}

TEST_F(HallConstruction, AnotherAddressWithoutChannelIsTheFixedChannelZero) {
    converter(0x48);
    converter(0x49);
    auto s = make<HallProbe>({.i2c_address = 0x49, .analog_enabled = true});
    EXPECT_EQ(s->mode_info(), QString("Analog (ADS1115 @ 0x49, Ch0)"));
    EXPECT_EQ(claims(), (std::map<int, std::map<int, int>>{{0x49, {{0, 1}}}}));
}

TEST_F(HallConstruction, AllChannelsClaimedFallsBackToSharingChannelZeroOf0x48) {
    converter(0x48);
    for (int ch = 0; ch < 4; ++ch) BusBroker::claim_ads_channel(0x48, ch);
    auto s = make<HallProbe>({.analog_enabled = true});
    EXPECT_EQ(s->detected_address(), QString("0x48"));
    EXPECT_EQ(s->detected_channel(), 0);
    EXPECT_EQ(claims()[0x48][0], 2);
}

TEST_F(HallConstruction, AnalogSideOffLeavesTheBusAndTheGainAlone) {
    sim::i2c().record(true);
    auto s = make<HallProbe>({.channel = 2, .gain = 3, .analog_enabled = false});
    EXPECT_EQ(s->ch(), 2);
    EXPECT_EQ(s->addr(), 0x48);
    EXPECT_EQ(s->detected_channel(), std::nullopt);
    EXPECT_EQ(s->detected_address(), std::nullopt);
    EXPECT_EQ(s->mode_info(), QString("No mode configured"));
    EXPECT_TRUE(sim::i2c().journal().empty());
}

TEST_F(HallConstruction, SensorsShareAFixedChannelAndReleaseTheirOwnClaim) {
    converter(0x48);
    auto a = make<HallProbe>({.channel = 1});
    auto b = make<ReedProbe>({.channel = 1});
    EXPECT_EQ(claims()[0x48][1], 2);
    a->cleanup();
    EXPECT_EQ(claims()[0x48][1], 1);
    EXPECT_TRUE(b->claimed());
}

TEST_F(HallConstruction, ASecondSensorOnTheAddressUsesTheReaderWithItsFirstGain) {
    auto chip = converter(0x48);
    auto a = make<HallProbe>({.channel = 0, .gain = 2});
    auto b = make<HallProbe>({.channel = 1, .gain = 4});
    ASSERT_TRUE(b->read_analog_voltage());
    EXPECT_EQ(chip->gain(), 2.0);
}

TEST_F(HallConstruction, PinZeroIsAPinAndBcmIsSelectedOnlyWhenNoNumberingIsSet) {
    auto s = make<HallProbe>({.digital_pin = 0});
    auto t = make<HallProbe>({.digital_pin = 1});
    EXPECT_EQ(sim::journal_text(),
              (std::vector<std::string>{"getmode() -> None", "setmode(BCM)", "setup(0, IN, pull_up_down=PUD_UP)",
                                        "getmode() -> BCM", "setup(1, IN, pull_up_down=PUD_UP)"}));
    EXPECT_EQ(s->mode_info(), QString("Digital (GPIO 0)"));
    // Construction reads neither the pin nor the converter; the polarity waits for a read.
    EXPECT_EQ(s->digital_polarity(), std::nullopt);
}

TEST_F(HallConstruction, ModeInfoNamesBothSidesDigitalFirst) {
    converter(0x4B);
    HallProbe s({17, true, 2, QVariant(), 1, 0x4B});  // the arguments by position
    EXPECT_EQ(s.mode_info(), QString("Digital (GPIO 17) + Analog (ADS1115 @ 0x4B, Ch2)"));
}

TEST_F(HallConstruction, TouchProbeSetsItsPinUpWithTheGivenPull) {
    auto s = std::make_unique<TouchProbe>(TouchProbe::Options{.digital_pin = 17, .pull_up_down = TouchProbe::PUD_DOWN});
    EXPECT_EQ(count_of("setup(17, IN, pull_up_down=PUD_DOWN)"), 1);
    EXPECT_EQ(TouchProbe::PUD_UP, gpio::PUD_UP);
    EXPECT_EQ(TouchProbe::RISING, gpio::RISING);
    EXPECT_EQ(TouchProbe::FALLING, gpio::FALLING);
    EXPECT_EQ(TouchProbe::BOTH, gpio::BOTH);
}

// ---- the member table: each class has its own signals and detection property, no other's

TEST(ThresholdMembers, EachClassDeclaresItsOwnSignalsAndDetectionProperty) {
    struct Row {
        const QMetaObject* meta;
        QStringList signals_;
        QStringList properties;
    };
    const std::vector<Row> rows{
        {&HallProbe::staticMetaObject, {"hallUpdated", "digitalChanged", "analogChanged"}, {"is_magnet_detected"}},
        {&ReedProbe::staticMetaObject, {"reedUpdated", "digitalChanged", "analogChanged"}, {"is_magnet_detected"}},
        {&FlameProbe::staticMetaObject, {"flameUpdated", "digitalChanged", "analogChanged"},
         {"is_flame_detected", "is_temp_in_range"}},
        {&HeatSwitchProbe::staticMetaObject, {"tempUpdated", "digitalChanged", "analogChanged"}, {"is_temp_in_range"}},
        {&SoundProbe::staticMetaObject, {"soundUpdated", "digitalChanged", "analogChanged"}, {"is_sound_detected"}},
        {&FumeProbe::staticMetaObject, {"gasUpdated", "digitalChanged", "analogChanged"}, {"is_gas_detected"}},
        {&TouchProbe::staticMetaObject, {"touchUpdated", "digitalChanged", "analogChanged"}, {"is_touched"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.meta->className());
        QStringList signals_;
        for (int i = 0; i < row.meta->methodCount(); ++i) {
            const QMetaMethod m = row.meta->method(i);
            if (m.methodType() == QMetaMethod::Signal && m.parameterCount() == 0 &&
                i >= QObject::staticMetaObject.methodCount())
                signals_ << QString::fromLatin1(m.name());
        }
        EXPECT_EQ(signals_, row.signals_);
        QStringList properties;
        for (int i = row.meta->propertyOffset(); i < row.meta->propertyCount(); ++i)
            properties << QString::fromLatin1(row.meta->property(i).name());
        EXPECT_EQ(properties, row.properties + QStringList({"mode_info", "value"}));
        EXPECT_EQ(QString::fromLatin1(row.meta->superClass()->className()), QString("tavix::HardwareComponent"));
    }
}

} // namespace
} // namespace tavix::test::threshold
