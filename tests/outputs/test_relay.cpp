// The relay: starting levels, switching and the changes it reports, polling, closing, the
// set of open relays, scoped use and its errors.
#include "outputs_fixture.h"

#include "tavix/app.h"
#include "tavix/hardware/RelaySwitch.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/interrupt.h"

#include <QPointer>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace tavix;
using namespace tavix::hardware;
using namespace tavix::test::outputs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Emitted = std::vector<bool>;

namespace {

constexpr int kPin = 17;

// The states a relay reports through toggled, in order, while the recorder lives (a relay
// that outlives it reports its closing to nobody).
struct Toggles {
    explicit Toggles(RelaySwitch& relay) {
        QObject::connect(&relay, &RelaySwitch::toggled, &context, [this](bool on) { seen.push_back(on); });
    }
    Emitted take() { return std::exchange(seen, {}); }
    Emitted seen;
    QObject context;
};

bool is_open(const RelaySwitch* relay) {
    const auto open = RelaySwitch::instances();
    return std::find(open.begin(), open.end(), relay) != open.end();
}

} // namespace

TEST(Relay, StartingLevelFollowsPolarityAndInitial) {
    struct Case {
        bool active_high;
        std::optional<bool> initial;
        int level;
        bool status;
    };
    const Case cases[] = {
        {true, std::nullopt, 0, false}, {false, std::nullopt, 1, false}, {true, true, 1, true},
        {false, true, 0, true},         {true, false, 0, false},          {false, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ACTIVE_HIGH " << c.active_high << " initial "
                                        << (c.initial ? (*c.initial ? "true" : "false") : "none"));
        sim::reset();
        RelaySwitch relay(kPin, {.ACTIVE_HIGH = c.active_high, .initial = c.initial});
        Toggles toggles(relay);
        EXPECT_EQ(take_calls(), (std::vector<std::string>{"getmode() -> None", "setmode(BCM)",
                                                          "setup(17, OUT, initial=" +
                                                              std::string(c.level ? "HIGH" : "LOW") + ")"}));
        EXPECT_EQ(driven(kPin), c.level);
        EXPECT_EQ(relay.pin, kPin);
        EXPECT_EQ(relay.ACTIVE_HIGH, c.active_high);
        EXPECT_EQ(relay.get_status(), c.status);
        EXPECT_FALSE(relay.last_state().has_value());
        EXPECT_FALSE(relay.timer().isActive());
        EXPECT_FALSE(relay.closed());
        EXPECT_TRUE(is_open(&relay));
        EXPECT_TRUE(toggles.seen.empty());
    }
}

TEST(Relay, PinIsCutTowardZeroAndMustBeFinite) {
    RelaySwitch relay(17.9);
    EXPECT_EQ(relay.pin, 17);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto before = RelaySwitch::instances();
        EXPECT_THAT(test::error_text<TypeError>([&] { RelaySwitch r(bad); }), HasSubstr("pin must be a finite number"));
        EXPECT_EQ(RelaySwitch::instances(), before);
    }
}

// Each row: operations on a new relay, then what they returned, reported and left on the pin.
TEST(Relay, SwitchingReportsEachChangeItReads) {
    using Op = std::function<bool(RelaySwitch&)>;
    const Op on = [](RelaySwitch& r) { return r.turn_on(); };
    const Op off = [](RelaySwitch& r) { return r.turn_off(); };
    const Op toggle = [](RelaySwitch& r) { return r.toggle(); };
    const Op poll = [](RelaySwitch& r) {
        r.start_event_update();
        return r.last_state().value();
    };
    struct Case {
        const char* name;
        bool active_high;
        std::vector<Op> ops;
        std::vector<bool> results;
        Emitted emitted;
        int level;
    };
    const Case cases[] = {
        {"first off reports, second is quiet", true, {off, off}, {false, false}, {false}, 0},
        {"on then off", true, {on, off}, {true, false}, {true, false}, 0},
        {"on twice", true, {on, on}, {true, true}, {true}, 1},
        {"active low on drives LOW", false, {on}, {true}, {true}, 0},
        {"active low off drives HIGH", false, {on, off}, {true, false}, {true, false}, 1},
        {"toggle twice", true, {toggle, toggle}, {true, false}, {true, false}, 0},
        {"active low toggle", false, {toggle}, {true}, {true}, 0},
        {"polling remembers without reporting", true, {poll, off}, {false, false}, {}, 0},
        {"polling after on", true, {on, poll, on, off}, {true, true, true, false}, {true, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelaySwitch relay(kPin, c.active_high);
        Toggles toggles(relay);
        std::vector<bool> results;
        for (const Op& op : c.ops) results.push_back(op(relay));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(toggles.take(), c.emitted);
        EXPECT_EQ(driven(kPin), c.level);
    }
}

TEST(Relay, ReceiversSeeTheNewStateAlready) {
    std::optional<bool> seen_inside;
    RelaySwitch relay(kPin);
    QObject::connect(&relay, &RelaySwitch::toggled, [&](bool) { seen_inside = relay.last_state(); });
    relay.turn_on();
    EXPECT_EQ(seen_inside, true);
}

TEST(Relay, PollingReportsALevelChangedOutsideTheRelay) {
    RelaySwitch relay(kPin);
    Toggles toggles(relay);
    relay.start_event_update(1);
    EXPECT_TRUE(relay.timer().isActive());
    EXPECT_EQ(relay.timer().interval(), 1);
    EXPECT_EQ(relay.last_state(), false);

    gpio::output(kPin, gpio::HIGH);  // another part of the program drives the pin
    EXPECT_TRUE(test::wait_until([&] { return !toggles.seen.empty(); }));
    EXPECT_EQ(toggles.take(), Emitted{true});
    EXPECT_EQ(relay.last_state(), true);

    // A tick without a change reports nothing.
    relay._check_state();
    EXPECT_TRUE(toggles.seen.empty());

    relay.start_event_update(20);  // restarts with the new interval
    EXPECT_EQ(relay.timer().interval(), 20);
    EXPECT_TRUE(toggles.seen.empty());
    relay.stop_event_update();
    EXPECT_FALSE(relay.timer().isActive());
    relay.stop_event_update();
    EXPECT_THROW(relay.start_event_update(-1), std::invalid_argument);
    EXPECT_FALSE(relay.timer().isActive());
}

TEST(Relay, AFailedReadOnATickIsPrintedNotRaised) {
    test::CaptureOutput out;
    RelaySwitch relay(kPin);
    Toggles toggles(relay);
    relay.start_event_update(1000);
    sim::inject_failure({.op = "input", .pin = kPin, .once = true, .message = "read fault"});
    relay._check_state();
    EXPECT_EQ(out.lines(), QStringList{"Error while checking relay on GPIO 17: read fault"});
    EXPECT_TRUE(toggles.seen.empty());
    EXPECT_TRUE(relay.timer().isActive());
}

TEST(Relay, GpioErrorsPassToTheCaller) {
    RelaySwitch relay(kPin);
    Toggles toggles(relay);
    relay.turn_off();
    toggles.take();
    // The write succeeds, the read after it fails: the pin keeps its new level.
    sim::inject_failure({.op = "input", .pin = kPin, .once = true, .message = "read fault"});
    EXPECT_EQ(test::error_text<std::runtime_error>([&] { relay.turn_on(); }), "read fault");
    EXPECT_EQ(driven(kPin), 1);
    EXPECT_EQ(relay.last_state(), false);
    EXPECT_TRUE(toggles.seen.empty());

    sim::inject_failure({.op = "output", .pin = kPin, .once = true, .message = "write fault"});
    EXPECT_EQ(test::error_text<std::runtime_error>([&] { relay.turn_off(); }), "write fault");
    EXPECT_EQ(driven(kPin), 1);
    EXPECT_EQ(test::error_text<std::runtime_error>([&] {
                  sim::inject_failure({.op = "input", .pin = kPin, .once = true, .message = "read fault"});
                  relay.get_status();
              }),
              "read fault");
}

TEST(Relay, ClosingSwitchesOffReleasesAndStopsPolling) {
    struct Case {
        const char* name;
        std::function<void(RelaySwitch&)> before;
        Emitted emitted;
    };
    const Case cases[] = {
        {"never switched", [](RelaySwitch&) {}, {false}},
        {"switched off and reported", [](RelaySwitch& r) { r.turn_off(); }, {}},
        {"on", [](RelaySwitch& r) { r.turn_on(); }, {false}},
        {"polling", [](RelaySwitch& r) { r.start_event_update(1); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelaySwitch relay(kPin);
        Toggles toggles(relay);
        c.before(relay);
        toggles.take();
        take_calls();
        relay.close();
        EXPECT_EQ(toggles.take(), c.emitted);
        EXPECT_EQ(take_calls(), (std::vector<std::string>{"output(17, LOW)", "input(17) -> 0", "setup(17, IN)"}));
        EXPECT_EQ(sim::pin_state(kPin).direction, gpio::IN);
        EXPECT_TRUE(relay.closed());
        EXPECT_FALSE(is_open(&relay));
        EXPECT_FALSE(relay.timer().isActive());
        // A tick that was already due finds the relay closed and returns quietly.
        test::CaptureOutput out;
        relay._check_state();
        test::process_events();
        EXPECT_TRUE(out.lines().isEmpty());
        relay.close();
        EXPECT_TRUE(take_calls().empty());
        EXPECT_TRUE(toggles.seen.empty());
    }
}

// While the program's handlers are held (the registry's clean-up, the application ending) the
// relay still switches off, but tells no one: a bound relay_toggle would run into components
// the clean-up has already released.
TEST(Relay, WhileTheHandlersAreHeldItSwitchesOffWithoutReporting) {
    using tavix::detail::HandlerHoldScope;
    struct Case {
        const char* name;
        std::function<void(RelaySwitch*&)> end;
    };
    const Case cases[] = {
        {"the registry's clean-up",
         [](RelaySwitch*& r) {
             get_registry().register_("relay", r);
             tavix::detail::cleanup_registry_reporting();
         }},
        {"close",
         [](RelaySwitch*& r) {
             const HandlerHoldScope held;
             r->close();
         }},
        {"destruction",
         [](RelaySwitch*& r) {
             const HandlerHoldScope held;
             delete std::exchange(r, nullptr);
         }},
        {"a polling tick",
         [](RelaySwitch*& r) {
             r->start_event_update(1);
             gpio::output(kPin, gpio::LOW);  // switched off behind the relay's back
             const HandlerHoldScope held;
             r->_check_state();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* relay = new RelaySwitch(kPin);
        Toggles toggles(*relay);
        relay->turn_on();
        EXPECT_EQ(toggles.take(), Emitted{true});
        c.end(relay);
        test::process_events();
        EXPECT_EQ(sim::output_level(kPin).value_or(0), 0);
        EXPECT_TRUE(toggles.seen.empty());
        // Once the hold is over, the relay reports again (and its closing, if still open).
        if (relay && !relay->closed()) {
            relay->turn_on();
            EXPECT_EQ(toggles.take(), Emitted{true});
        }
        delete relay;
    }
}

TEST(Relay, AClosedRelayRefusesAndLeavesThePinAlone) {
    RelaySwitch relay(22);
    Toggles toggles(relay);
    relay.close();
    toggles.take();
    take_calls();
    const std::function<void()> refused[] = {
        [&] { relay.turn_on(); },  [&] { relay.turn_off(); }, [&] { relay.toggle(); },
        [&] { relay.get_status(); }, [&] { relay.start_event_update(); },
    };
    for (const auto& op : refused) EXPECT_EQ(test::error_text<std::runtime_error>(op), "Relay on GPIO 22 is closed.");
    relay.stop_event_update();  // still allowed
    EXPECT_TRUE(take_calls().empty());
    EXPECT_TRUE(toggles.seen.empty());
    EXPECT_FALSE(relay.timer().isActive());
}

TEST(Relay, CloseGoesOnPastEachFailingStep) {
    for (const char* op : {"output", "setup"}) {
        SCOPED_TRACE(op);
        RelaySwitch relay(kPin, true, true);
        sim::inject_failure({.op = op, .pin = kPin, .once = true, .message = "refused"});
        relay.close();
        EXPECT_TRUE(relay.closed());
        EXPECT_FALSE(is_open(&relay));
        // The step that was not refused took place.
        if (std::string(op) == "output") EXPECT_EQ(sim::pin_state(kPin).direction, gpio::IN);
        else EXPECT_EQ(driven(kPin), 0);
    }
}

TEST(Relay, CloseAllClosesEveryOpenRelay) {
    RelaySwitch::close_all();  // none open: nothing
    RelaySwitch a(5, true, true), b(6, false, true), c(13, true, true);
    RelaySwitch closed_before(19);
    closed_before.close();
    take_calls();
    RelaySwitch::close_all();
    for (RelaySwitch* r : {&a, &b, &c}) {
        EXPECT_TRUE(r->closed()) << r->pin;
        EXPECT_EQ(sim::pin_state(r->pin).direction, gpio::IN) << r->pin;
    }
    EXPECT_TRUE(RelaySwitch::instances().empty());
    EXPECT_EQ(take_calls().size(), 9u);  // off, read back, release: three each
}

TEST(Relay, ARelayThatAReceiverDestroysIsClosedOnce) {
    auto* relay = new RelaySwitch(kPin, true, true);
    QPointer<RelaySwitch> alive(relay);
    QObject::connect(relay, &RelaySwitch::toggled, [relay](bool) { delete relay; });
    relay->close();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(sim::pin_state(kPin).direction, gpio::IN);
    EXPECT_TRUE(RelaySwitch::instances().empty());
}

TEST(Relay, DestructionClosesTheRelay) {
    Emitted seen;
    {
        RelaySwitch relay(kPin, true, true);
        QObject::connect(&relay, &RelaySwitch::toggled, [&](bool on) { seen.push_back(on); });
        relay.start_event_update(1);
    }
    EXPECT_EQ(seen, Emitted{false});
    EXPECT_EQ(sim::pin_state(kPin).direction, gpio::IN);
    EXPECT_TRUE(RelaySwitch::instances().empty());
}

TEST(Relay, AFailedConstructionLeavesNoTrace) {
    sim::inject_failure({.op = "setup", .pin = kPin, .message = "pin refused"});
    EXPECT_EQ(test::error_text<std::runtime_error>([] { RelaySwitch relay(kPin); }), "pin refused");
    EXPECT_TRUE(RelaySwitch::instances().empty());
    EXPECT_THAT(test::error_text<std::invalid_argument>([] { RelaySwitch relay(40); }),
                HasSubstr("GPIO 40 is not on the 40-pin header"));
    EXPECT_TRUE(RelaySwitch::instances().empty());
}

TEST(Relay, ScopedUseClosesOnEveryWayOut) {
    RelaySwitch relay(kPin);
    RelaySwitch* inside = nullptr;
    relay.scoped([&](RelaySwitch& r) {
        inside = &r;
        r.turn_on();
    });
    EXPECT_EQ(inside, &relay);
    EXPECT_TRUE(relay.closed());
    EXPECT_EQ(driven(kPin), -1);  // an input now

    RelaySwitch second(22);
    EXPECT_EQ(test::error_text<std::logic_error>([&] {
                  second.scoped([](RelaySwitch& r) {
                      r.turn_on();
                      throw std::logic_error("body failed");
                  });
              }),
              "body failed");
    EXPECT_TRUE(second.closed());
    EXPECT_EQ(sim::pin_state(22).direction, gpio::IN);
}
