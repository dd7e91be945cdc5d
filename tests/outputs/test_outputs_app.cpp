// The switched outputs in an application: what the registry's clean-up does with each, and a
// window's _toggle handler on a relay member, bound by the widget binder.
#include "outputs_fixture.h"

#include "tavix/app.h"
#include "tavix/hardware/ActiveBeeper.h"
#include "tavix/hardware/DoubleSwitch.h"
#include "tavix/hardware/DutyDriver.h"
#include "tavix/hardware/FlashLamp.h"
#include "tavix/hardware/PassiveBeeper.h"
#include "tavix/hardware/RelaySwitch.h"
#include "tavix/hardware/SingleLamp.h"
#include "tavix/hardware/SingleSwitch.h"
#include "tavix/hardware/ThreeColorModule.h"
#include "tavix/hardware/TripleSwitch.h"
#include "tavix/hardware/TwoColorModule.h"
#include "tavix/platform/gpio.h"
#include "tavix/screen.h"
#include "tavix/shared/module.h"

#include <gtest/gtest.h>

using namespace tavix;
using namespace tavix::hardware;
using namespace tavix::test::outputs;
using Calls = std::vector<std::string>;

TEST(OutputsInAnApp, RegistryClosesTheRelayCleansUpTheLampAndLeavesTheRest) {
    test::CaptureOutput out;
    {
        RelaySwitch relay(5, true, true);
        SingleLamp lamp(18);
        ThreeColorModule rgb(17, 22, 27);
        TripleSwitch triple(23, 24, 25);
        DoubleSwitch twin(6, 13);
        TwoColorModule bicolor(19, 26);
        SingleSwitch single(16);
        ActiveBeeper buzzer(4);
        FlashLamp flash(20);
        DutyDriver wave(12);
        PassiveBeeper tone(21, 440);
        // Not registered: only the release of all pins reaches them.
        RelaySwitch loose_relay(7, true, true);
        SingleLamp loose_lamp(8);
        rgb.turn_red_led(true);
        lamp.intensity(64);

        auto& registry = get_registry();
        registry.register_("flash", &flash);
        registry.register_("relay", &relay);
        registry.register_("rgb", &rgb);
        registry.register_("lamp", &lamp);
        for (auto [name, object] : std::initializer_list<std::pair<const char*, QObject*>>{
                 {"triple", &triple}, {"twin", &twin}, {"bicolor", &bicolor}, {"single", &single},
                 {"buzzer", &buzzer}, {"wave", &wave}, {"tone", &tone}})
            registry.register_(name, object);
        take_calls();

        registry.cleanup();
        // The relay's close, the lamp's cleanup, then every pin of the process; nothing else.
        EXPECT_EQ(take_calls(), (Calls{"output(5, LOW)", "input(5) -> 0", "setup(5, IN)", "PWM(18).stop()",
                                       "output(18, LOW)", "cleanup(18)", "cleanup()"}));
        EXPECT_TRUE(relay.closed());
        EXPECT_TRUE(out.lines().isEmpty());
        // The waves ran until all pins were released.
        for (int pin : {12, 21}) EXPECT_EQ(sim::pwm_history_text(pin).back(), "stop()") << pin;
        EXPECT_EQ(sim::pwm_history_text(12).size(), 3u);  // made, started, stopped by the release
    }
    // Destroyed after the registry's clean-up, as an application's components are at exit: a
    // pin already released is no error, and none is taken back.
    EXPECT_TRUE(out.lines().isEmpty()) << out.lines().join('\n').toStdString();
    for (int pin : {5, 7, 8, 18}) {
        EXPECT_TRUE(sim::pin_state(pin).released) << pin;
        EXPECT_FALSE(sim::pin_state(pin).in_use) << pin;
    }
}

namespace {

class RelayWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        relay = new RelaySwitch(17, true, std::nullopt, this);
        relay->setObjectName("relay");
        Module::named("main").set("relay", relay);
    }
    RelaySwitch* relay = nullptr;
    std::vector<bool> seen;

public Q_SLOTS:
    void relay_toggle(bool on) { seen.push_back(on); }
    // A sensor suffix: the relay has no listener, so this never runs.
    void relay_press() { seen.push_back(false); }
};

} // namespace

TEST(OutputsInAnApp, AToggleHandlerFollowsARelayMember) {
    auto window = Screen::create<RelayWindow>();
    get_registry().register_("relay", window->relay);
    auto& seen = window->seen;

    window->relay->turn_on();
    window->relay->toggle();
    window->relay->toggle();
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    seen.clear();

    // A level changed elsewhere reaches the handler through the polling timer.
    window->relay->start_event_update(1);
    gpio::output(17, gpio::LOW);
    EXPECT_TRUE(test::wait_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<bool>{false});
    seen.clear();

    // Closing the window cleans up the registry: the relay closes, then every pin of the
    // process is released. The handlers are held meanwhile: the switch-off reaches none.
    window->relay->turn_on();
    window->close();
    EXPECT_EQ(seen, (std::vector<bool>{true}));
    EXPECT_TRUE(window->relay->closed());
    EXPECT_FALSE(window->relay->timer().isActive());
    EXPECT_TRUE(sim::pin_state(17).released);
}

// A relay still open when its window is destroyed closes with it: its pin becomes an input,
// and the report of that last switch-off does not reach the window being destroyed.
TEST(OutputsInAnApp, ARelayMemberClosesWithItsWindow) {
    auto window = Screen::create<RelayWindow>();
    window->relay->turn_on();
    window->seen.clear();
    window.reset();
    EXPECT_EQ(sim::pin_state(17).direction, gpio::IN);
    EXPECT_EQ(driven(17), -1);
    EXPECT_TRUE(hardware::RelaySwitch::instances().empty());
}

#include "test_outputs_app.moc"
