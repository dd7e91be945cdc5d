// Every class of the digital-input family, the line tracker and the obstacle sensor: its
// own names and messages, what the window's binder and the registry find on it, the level
// query under its own name and, for the last two, is_obstacle_found.
#include "digital_fixture.h"
#include "support/test_support.h"

#include "tavix/hardware/HallSwitch.h"
#include "tavix/hardware/KeySwitch.h"
#include "tavix/hardware/KnockProbe.h"
#include "tavix/hardware/LineTracker.h"
#include "tavix/hardware/MercuryTilt.h"
#include "tavix/hardware/MiniReed.h"
#include "tavix/hardware/MotionProbe.h"
#include "tavix/hardware/ObstacleProbe.h"
#include "tavix/hardware/PinWatcher.h"
#include "tavix/hardware/ShockProbe.h"
#include "tavix/hardware/SlotBarrier.h"
#include "tavix/platform/gpio.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

using namespace tavix;
using namespace tavix::hardware;
namespace sim = tavix::platform::sim;

static_assert(std::is_same_v<LIGHT_BARRIER_KY010, SlotBarrier>);
template <class T>
concept HasRawInputSignal = requires(const T& t) { t.read_raw_input_signal(); };
static_assert(!HasRawInputSignal<MotionProbe> && HasRawInputSignal<KeySwitch>, "the PIR sensor's query is read_raw_value");
static_assert(!std::is_base_of_v<PinWatcher, KeySwitch> && !std::is_base_of_v<LineTracker, ObstacleProbe>);

namespace {

// Class name -> the sensor's word in its printed lines.
const std::map<std::string, QString> kSensorWords = {
    {"tavix::hardware::PinWatcher", "DigitalInputSensor"}, {"tavix::hardware::SlotBarrier", "Ky010Sensor"},
    {"tavix::hardware::ShockProbe", "Ky002Sensor"},        {"tavix::hardware::MercuryTilt", "Ky017Sensor"},
    {"tavix::hardware::HallSwitch", "Ky003Sensor"},        {"tavix::hardware::KnockProbe", "Ky031Sensor"},
    {"tavix::hardware::KeySwitch", "Ky004Sensor"},         {"tavix::hardware::MotionProbe", "PirSensor"},
    {"tavix::hardware::MiniReed", "Ky021Sensor"},          {"tavix::hardware::LineTracker", "Ky033Sensor"},
    {"tavix::hardware::ObstacleProbe", "Ky032Sensor"},
};

template <class Sensor>
int level_of(const Sensor& s) {
    if constexpr (std::is_same_v<Sensor, MotionProbe>)
        return s.read_raw_value();
    else
        return s.read_raw_input_signal();
}

template <class Sensor>
class FamilyMember : public ::testing::Test {};
using Members = ::testing::Types<PinWatcher, SlotBarrier, ShockProbe, MercuryTilt, HallSwitch, KnockProbe, KeySwitch,
                                 MotionProbe, MiniReed, LineTracker, ObstacleProbe>;
TYPED_TEST_SUITE(FamilyMember, Members);

} // namespace

TYPED_TEST(FamilyMember, NamesMessagesAndTheRoadOfAnEdge) {
    test::CaptureOutput out;
    test::ListenerLog log;
    TypeParam sensor(17, TypeParam::PUD_UP);
    const QString word = kSensorWords.at(sensor.metaObject()->className());
    EXPECT_EQ(TypeParam::PUD_UP, gpio::PUD_UP);
    EXPECT_EQ(TypeParam::PUD_DOWN, gpio::PUD_DOWN);
    EXPECT_EQ(TypeParam::RISING, gpio::RISING);
    EXPECT_EQ(TypeParam::FALLING, gpio::FALLING);
    EXPECT_EQ(TypeParam::BOTH, gpio::BOTH);

    // What the binder and the registry look for.
    QObject* object = &sensor;
    auto* listener = dynamic_cast<EdgeListener*>(object);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(dynamic_cast<Cleanable*>(object), nullptr);
    EXPECT_EQ(dynamic_cast<Closable*>(object), nullptr);

    EXPECT_EQ(level_of(sensor), 1);
    listener->add_event_listener(gpio::FALLING, 200, log.listener("press"));
    EXPECT_EQ(sim::pin_state(17).bouncetime, 200);
    test::drive(17, 0);
    EXPECT_EQ(log.take(), std::vector<std::string>{"press:17"});
    EXPECT_EQ(level_of(sensor), 0);

    listener->add_event_listener(7, 50, log.listener("lost"));
    EXPECT_EQ(out.lines(), QStringList{"Error while adding event detection " + word + " 7"});
    out.clear();

    sim::inject_failure({.op = "setup", .pin = 4, .message = "pin refused"});
    TypeParam unconfigured(4, TypeParam::PUD_DOWN);
    EXPECT_EQ(out.lines(), QStringList{"Error while initializing " + word + " pin refused"});
    EXPECT_EQ(level_of(unconfigured), -1);
    out.clear();
    unconfigured.add_event_listener(gpio::RISING, 50, log.listener("never"));
    ASSERT_EQ(out.lines().size(), 1);
    EXPECT_TRUE(out.lines()[0].startsWith("Error while adding event detection " + word + " "));

    if constexpr (requires { sensor.is_obstacle_found(); }) {
        EXPECT_EQ(sensor.is_obstacle_found(), false);
        sim::set_input(17, 1);
        EXPECT_EQ(sensor.is_obstacle_found(), true);
        sim::inject_failure({.op = "input", .pin = 17, .message = "read failed"});
        EXPECT_EQ(sensor.is_obstacle_found(), -1);
        EXPECT_EQ(unconfigured.is_obstacle_found(), -1);
        EXPECT_TRUE(out.lines().size() == 1) << "the queries print nothing";
    }
}
