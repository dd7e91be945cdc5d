// The poll: timer control, the change signals in their order, the polling callback.
#include "threshold_fixture.h"

#include <QStringList>

namespace tavix::test::threshold {
namespace {

// Records the three signals of a sensor, in order.
template <class C>
QStringList* record(C& sensor) {
    auto* seen = new QStringList;
    QObject::connect(&sensor, &QObject::destroyed, [seen] { delete seen; });
    QObject::connect(&sensor, &C::digitalChanged, [seen] { *seen << "digitalChanged"; });
    QObject::connect(&sensor, &C::analogChanged, [seen] { *seen << "analogChanged"; });
    QObject::connect(&sensor, Traits<C>::updated, [seen] { *seen << "updated"; });
    return seen;
}

template <class C>
struct Poll : ThresholdTest {};
TYPED_TEST_SUITE(Poll, AllSeven, ClassNames);

TYPED_TEST(Poll, ChangesAreSignalledInOrderOncePerChange) {
    auto chip = converter();
    chip->set_voltage(0, 1.234);
    auto s = make<TypeParam>({.digital_pin = 17, .channel = 0});
    QStringList& seen = *record(*s);
    s->_update_event();
    EXPECT_EQ(seen, QStringList({"digitalChanged", "analogChanged", "updated"}));
    seen.clear();
    s->_update_event();
    EXPECT_TRUE(seen.isEmpty());
    // Within one rounding step is no change; the next step is.
    chip->set_voltage(0, 1.2344);
    s->_update_event();
    chip->set_voltage(0, 1.2341);
    s->_update_event();
    EXPECT_TRUE(seen.isEmpty());
    chip->set_voltage(0, 1.235);
    s->_update_event();
    EXPECT_EQ(seen, QStringList({"analogChanged", "updated"}));
    seen.clear();
    sim::set_input(17, 0);
    s->_update_event();
    EXPECT_EQ(seen, QStringList({"digitalChanged", "updated"}));
}

TYPED_TEST(Poll, AFailedReadIsAChangeAndSoIsTheNextGoodOne) {
    auto s = make<TypeParam>({.digital_pin = 17});
    QStringList& seen = *record(*s);
    s->_update_event();
    seen.clear();
    sim::inject_failure({.op = "input", .pin = 17, .once = true, .message = "glitch"});
    CaptureOutput out;
    s->_update_event();
    s->_update_event();
    EXPECT_EQ(seen, QStringList({"digitalChanged", "updated", "digitalChanged", "updated"}));
    EXPECT_EQ(out.lines(), QStringList{"Digital read error: glitch"});
}

TYPED_TEST(Poll, ASensorWithNeitherSideNeverEmits) {
    auto s = make<TypeParam>();
    QStringList& seen = *record(*s);
    for (int i = 0; i < 3; ++i) s->_update_event();
    EXPECT_TRUE(seen.isEmpty());
}

TYPED_TEST(Poll, TheTimerDrivesThePoll) {
    auto s = make<TypeParam>({.digital_pin = 17});
    QStringList& seen = *record(*s);
    s->start_update(1);
    EXPECT_TRUE(s->update_timer().isActive());
    EXPECT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
    s->stop_update();
    EXPECT_FALSE(s->update_timer().isActive());
    s->stop_update();  // stopped already: nothing
}

TYPED_TEST(Poll, StartUpdateStoresTheIntervalAndStartsOnlyAStoppedTimer) {
    auto s = make<TypeParam>();
    s->start_update();
    EXPECT_EQ(s->update_timer().interval(), 200);
    s->start_update(500);
    EXPECT_EQ(s->update_interval(), 500);
    EXPECT_EQ(s->update_timer().interval(), 200);  // a running timer keeps its interval
    s->stop_update();
    s->start_update();
    EXPECT_EQ(s->update_timer().interval(), 500);
    s->stop_update();
    s->start_update(150.7);
    EXPECT_EQ(s->update_interval(), 150);
    s->stop_update();
    s->start_update(0);
    EXPECT_TRUE(s->update_timer().isActive());
    EXPECT_EQ(s->update_timer().interval(), 0);
}

TYPED_TEST(Poll, BadIntervalsFailBeforeAnythingChanges) {
    auto s = make<TypeParam>();
    const bool type_error = std::is_same_v<TypeParam, HeatSwitchProbe> || std::is_same_v<TypeParam, TouchProbe>;
    if (type_error)
        EXPECT_THROW(s->start_update(QString("250")), TypeError);
    else
        EXPECT_THROW(s->start_update(QString("250")), std::invalid_argument);
    EXPECT_THROW(s->set_update_time(QString("soon")), std::invalid_argument);
    EXPECT_THROW(s->set_update_time(QVariantList{}), TypeError);
    // Qt cannot run a timer with a negative interval: refused rather than stored.
    EXPECT_THROW(s->set_update_time(-5), std::invalid_argument);
    EXPECT_THROW(s->start_update(-5), std::invalid_argument);
    EXPECT_THROW(s->start_update(1e12), std::invalid_argument);
    EXPECT_EQ(s->update_interval(), 200);
    EXPECT_FALSE(s->update_timer().isActive());
}

TYPED_TEST(Poll, SetUpdateTimeStartsTheTimerExceptForTheThermistorSwitch) {
    auto s = make<TypeParam>();
    s->set_update_time(1000);
    EXPECT_EQ(s->update_interval(), 1000);
    if constexpr (std::is_same_v<TypeParam, HeatSwitchProbe>) {
        EXPECT_FALSE(s->update_timer().isActive());  // the next start uses it
        s->start_update();
    }
    EXPECT_TRUE(s->update_timer().isActive());
    EXPECT_EQ(s->update_timer().interval(), 1000);
    // A running timer restarts at the new interval.
    s->set_update_time(250.9);
    EXPECT_TRUE(s->update_timer().isActive());
    EXPECT_EQ(s->update_timer().interval(), 250);
    s->set_update_time(QString(" 300 "));
    EXPECT_EQ(s->update_timer().interval(), 300);
}

// ---- the polling callback (the comparator template only)

template <class C>
struct PollingCallback : ThresholdTest {};
using WithPollingCallback = ::testing::Types<HallProbe, ReedProbe, FlameProbe, HeatSwitchProbe>;
TYPED_TEST_SUITE(PollingCallback, WithPollingCallback, ClassNames);

TYPED_TEST(PollingCallback, RunsWithNoValueAfterTheSignalsOfAChange) {
    auto chip = converter();
    auto s = make<TypeParam>({.digital_pin = 17, .channel = 0});
    QStringList& seen = *record(*s);
    s->add_event_listener("both", 200, [&seen](std::optional<int> channel) {
        seen << (channel ? QString("callback %1").arg(*channel) : QString("callback None"));
    });
    s->_update_event();
    EXPECT_EQ(seen, QStringList({"digitalChanged", "analogChanged", "updated", "callback None"}));
    seen.clear();
    s->_update_event();
    EXPECT_TRUE(seen.isEmpty());
    chip->set_voltage(0, 0.5);  // only the analog side changes
    s->_update_event();
    EXPECT_EQ(seen, QStringList({"analogChanged", "updated", "callback None"}));
}

TYPED_TEST(PollingCallback, AFailingCallbackIsPrintedAndThePollGoesOn) {
    auto chip = converter();
    auto s = make<TypeParam>({.channel = 0});
    int calls = 0;
    CaptureOutput out;
    s->add_event_listener("both", 200, [&calls](std::optional<int>) {
        ++calls;
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(out.lines(), QStringList{"Warning: No digital pin configured, using polling mode only."});
    out.clear();
    s->_update_event();
    EXPECT_EQ(out.lines(), QStringList{"Polling callback error: boom"});
    chip->set_voltage(0, 1.0);
    s->_update_event();
    EXPECT_EQ(calls, 2);
}

TEST(SoundPolling, TheSoundVariantKeepsNoPollingCallback) {
    converter();
    auto s = make<SoundProbe>({.channel = 0});
    int calls = 0;
    CaptureOutput out;
    s->add_event_listener("rising", 100, [&calls](std::optional<int>) { ++calls; });
    EXPECT_EQ(out.lines(), QStringList{"Warning: No digital pin configured."});
    s->_update_event();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tavix::test::threshold
