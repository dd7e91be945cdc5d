// The rotary encoder on the simulated board's encoder model: construction, counting from
// quadrature sequences in both directions, contact bounce, the button, printed lines, the
// handlers called directly, failures and what destruction removes.
#include "position_fixture.h"

#include "tavix/hardware/RotaryKnob.h"
#include "tavix/platform/sim/sim_rotary_encoder.h"

#include <atomic>

namespace tavix::test::position {
namespace {

constexpr int CLK = 5;
constexpr int DT = 6;
constexpr int SW = 13;

const QString kTurnLine = "Rotation detected: ";
const QString kClockwise = "direction of rotation: Clockwise";
const QString kCounterclockwise = "direction of rotation: counterclockwise";

// Calls of a callback, with the count the encoder had at each call.
struct Calls {
    std::atomic<int> n{0};
    std::atomic<qint64> last_count{-99};
    std::atomic<int> last_channel{-1};
    RotaryKnob::Callback of(const RotaryKnob& knob) {
        return [this, &knob](int channel) {
            last_count = knob.counter.load();
            last_channel = channel;
            ++n;
        };
    }
};

TEST(RotaryEncoderModel, DetentsRunTheQuadratureCodeInTheRealEdgeOrder) {
    struct Case {
        int detents;
        std::vector<std::string> edges;  // "<pin that changed>:<CLK><DT>" as each callback saw them
    };
    const std::vector<Case> cases{
        {1, {"CLK:01", "DT:00", "CLK:10", "DT:11"}},
        {-1, {"DT:10", "CLK:00", "DT:01", "CLK:11"}},
    };
    std::mutex mutex;
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detents);
        fresh_board();
        seen.clear();
        sim::RotaryEncoder model(CLK, DT, SW);
        for (int pin : {CLK, DT}) {
            gpio::setup(pin, gpio::IN);
            gpio::add_event_detect(pin, gpio::BOTH, [&, pin](int) {
                const std::string levels = std::to_string(gpio::input(CLK)) + std::to_string(gpio::input(DT));
                std::lock_guard lock(mutex);
                seen.push_back((pin == CLK ? "CLK:" : "DT:") + levels);
            });
        }
        model.turn(c.detents);
        EXPECT_EQ(seen, c.edges);
        EXPECT_EQ(model.position_quarters(), 4 * c.detents);
        EXPECT_EQ(model.clk(), 1);
        EXPECT_EQ(model.dt(), 1);
    }
    // Between detents, and the button to ground.
    fresh_board();
    sim::RotaryEncoder model(CLK, DT, SW);
    model.quarter_step(true);
    EXPECT_EQ(sim::level(CLK), 0);
    EXPECT_EQ(sim::level(DT), 1);
    gpio::setup(SW, gpio::IN, {.pull_up_down = gpio::PUD_UP});
    model.press();
    EXPECT_TRUE(model.pressed());
    EXPECT_EQ(sim::level(SW), 0);
    model.release();
    EXPECT_EQ(sim::pin_state(SW).driven, std::nullopt);
    EXPECT_EQ(sim::level(SW), 1);
}

TEST(RotaryKnobSetUp, PinsAreInputsWithPullUpsOnTheOutputsAndTheGivenPullOnTheButton) {
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_DOWN);
    EXPECT_EQ(sim::journal_text(), (std::vector<std::string>{"getmode() -> None", "setmode(BCM)",
                                                             "setup(5, IN, pull_up_down=PUD_UP)",
                                                             "setup(6, IN, pull_up_down=PUD_UP)",
                                                             "setup(13, IN, pull_up_down=PUD_DOWN)"}));
    for (int pin : {CLK, DT, SW}) EXPECT_FALSE(sim::pin_state(pin).edge.has_value());
    EXPECT_EQ(knob.clk_pin, CLK);
    EXPECT_EQ(knob.dt_pin, DT);
    EXPECT_EQ(knob.button_pin, SW);
    EXPECT_EQ(knob.read_counter(), 0);
    EXPECT_TRUE(knob.read_direction());
    EXPECT_EQ(knob.PIN_CLK_LAST, 0);
    EXPECT_EQ(knob.PIN_CLK_CURRENT, 0);
    EXPECT_EQ(knob.delayTime, 0.01);
    EXPECT_FALSE(knob.direction_callback());
    EXPECT_FALSE(knob.button_callback());
    static_assert(RotaryKnob::PUD_UP == gpio::PUD_UP && RotaryKnob::PUD_DOWN == gpio::PUD_DOWN &&
                  RotaryKnob::RISING == gpio::RISING && RotaryKnob::FALLING == gpio::FALLING &&
                  RotaryKnob::BOTH == gpio::BOTH);
    // The registry's clean-up, nothing for the window's binder.
    QObject* object = &knob;
    EXPECT_NE(dynamic_cast<Cleanable*>(object), nullptr);
    EXPECT_EQ(dynamic_cast<Closable*>(object), nullptr);
    EXPECT_EQ(dynamic_cast<EdgeListener*>(object), nullptr);
}

TEST(RotaryKnobSetUp, ARefusedSetUpIsPrintedAndSkipsTheRest) {
    struct Case {
        const char* what;
        sim::Failure failure;
        int pull;
        std::string message;
        std::vector<bool> set_up;  // CLK, DT, button
    };
    const std::vector<Case> cases{
        {"CLK refused", {.op = "setup", .pin = CLK, .message = "busy"}, RotaryKnob::PUD_UP, "busy", {false, false, false}},
        {"the button refused", {.op = "setup", .pin = SW, .message = "busy"}, RotaryKnob::PUD_UP, "busy",
         {true, true, false}},
        {"a pull the library does not know", {}, 999, "setup: ", {true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        if (!c.failure.op.empty()) sim::inject_failure(c.failure);
        CaptureOutput out;
        RotaryKnob knob(CLK, DT, SW, c.pull);
        ASSERT_EQ(out.lines().size(), 1);
        EXPECT_TRUE(out.lines()[0].startsWith(QString::fromStdString("Error while initializing Ky040Sensor " + c.message)))
            << out.text().toStdString();
        EXPECT_EQ((std::vector<bool>{sim::pin_state(CLK).in_use, sim::pin_state(DT).in_use, sim::pin_state(SW).in_use}),
                  c.set_up);
    }
    // With CLK and DT set up, the encoder still counts.
    CaptureOutput out;
    sim::RotaryEncoder model(CLK, DT, SW);
    RotaryKnob knob(CLK, DT, SW, 999);
    knob.add_event_listener_direction(RotaryKnob::RISING, 0, [](int) {});
    model.turn(2);
    EXPECT_EQ(knob.read_counter(), 2);
}

TEST(RotaryKnobCounting, QuadratureSequencesCountDetentsByTheirEdgeOrder) {
    struct Case {
        const char* what;
        int edge;
        int bounce_ms;
        int chatter;
        std::vector<int> turns;
        qint64 count;
        bool clockwise;
        int steps;  // counted, each with its two lines
        int calls;
        int clk_current;
    };
    const std::vector<Case> cases{
        {"clockwise on rising CLK", RotaryKnob::RISING, 0, 0, {3}, 3, true, 3, 3, 1},
        {"counterclockwise on rising CLK", RotaryKnob::RISING, 0, 0, {-2}, -2, false, 2, 2, 1},
        {"there and back, below zero", RotaryKnob::RISING, 0, 0, {3, -5}, -2, false, 8, 8, 1},
        {"both edges: the falling one counts nothing", RotaryKnob::BOTH, 0, 0, {2, -1}, 1, false, 3, 6, 1},
        {"falling edges find CLK low", RotaryKnob::FALLING, 0, 0, {2}, 0, true, 0, 2, 0},
        {"a chattering contact counts twice", RotaryKnob::RISING, 0, 1, {2}, 4, true, 4, 6, 1},
        {"the bounce time filters the chatter", RotaryKnob::RISING, 1, 1, {2}, 2, true, 2, 4, 1},
        {"the same counterclockwise", RotaryKnob::RISING, 1, 1, {-2}, -2, false, 2, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        sim::RotaryEncoder model(CLK, DT, SW, {.bounces = c.chatter});
        RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
        Calls calls;
        knob.add_event_listener_direction(c.edge, c.bounce_ms, calls.of(knob));
        CaptureOutput out;
        for (int t : c.turns) model.turn(t);
        EXPECT_EQ(knob.read_counter(), c.count);
        EXPECT_EQ(knob.read_direction(), c.clockwise);
        EXPECT_EQ(calls.n, c.calls);
        EXPECT_EQ(calls.last_channel, CLK);
        EXPECT_EQ(knob.PIN_CLK_CURRENT, c.clk_current);
        EXPECT_EQ(knob.PIN_CLK_LAST, 0);
        EXPECT_EQ(out.lines().count(kTurnLine), c.steps);
        EXPECT_EQ(out.lines().size(), 2 * c.steps);
    }
}

TEST(RotaryKnobCounting, EachCountedStepPrintsTwoLines) {
    sim::RotaryEncoder model(CLK, DT, SW);
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    knob.add_event_listener_direction(RotaryKnob::RISING, 0, [](int) {});
    CaptureOutput out;
    model.turn(1);
    model.turn(-1);
    EXPECT_EQ(out.lines(), (QStringList{kTurnLine, kClockwise, kTurnLine, kCounterclockwise}));
}

TEST(RotaryKnobCounting, EveryButtonEdgeResetsTheCountBeforeItsCallback) {
    sim::RotaryEncoder model(CLK, DT, SW);
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    Calls turns;
    Calls presses;
    knob.add_event_listener_direction(RotaryKnob::RISING, 0, turns.of(knob));
    knob.add_event_listener_button(RotaryKnob::BOTH, 0, presses.of(knob));
    CaptureOutput out;
    model.turn(-3);
    EXPECT_EQ(knob.read_counter(), -3);
    model.press();
    EXPECT_EQ(presses.n, 1);
    EXPECT_EQ(presses.last_count, 0);
    EXPECT_EQ(presses.last_channel, SW);
    EXPECT_FALSE(knob.read_direction());  // left as it was
    model.turn(2);
    EXPECT_EQ(knob.read_counter(), 2);
    model.release();  // the release is an edge too
    EXPECT_EQ(presses.n, 2);
    EXPECT_EQ(knob.read_counter(), 0);
    EXPECT_EQ(knob.read_raw_button_input_signal(), 1);
}

TEST(RotaryKnobCounting, AChatteringButtonIsFilteredByItsBounceTime) {
    struct Case {
        int bounce_ms;
        int presses;
    };
    // A press that chatters twice falls three times.
    for (const auto& c : std::vector<Case>{{0, 3}, {1, 1}}) {
        SCOPED_TRACE(c.bounce_ms);
        fresh_board();
        sim::RotaryEncoder model(CLK, DT, SW, {.bounces = 2});
        RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
        Calls presses;
        knob.add_event_listener_button(RotaryKnob::FALLING, c.bounce_ms, presses.of(knob));
        model.press();
        EXPECT_EQ(presses.n, c.presses);
    }
}

TEST(RotaryKnobHandlers, CalledDirectlyTheyReadThePinsAsTheyAre) {
    struct Case {
        const char* what;
        int clk, dt;
        qint64 count;
        bool clockwise;
        QStringList lines;
    };
    const QString missing =
        "Error while reading direction Ky040Sensor no direction callback: add_event_listener_direction was not called";
    const std::vector<Case> cases{
        {"CLK high, DT low: clockwise", 1, 0, 1, true, {kTurnLine, kClockwise, missing}},
        {"CLK high, DT high: counterclockwise", 1, 1, -1, false, {kTurnLine, kCounterclockwise, missing}},
        {"CLK low counts nothing", 0, 1, 0, true, {missing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
        sim::set_input(CLK, c.clk);
        sim::set_input(DT, c.dt);
        CaptureOutput out;
        knob.event_direction(CLK);
        EXPECT_EQ(knob.read_counter(), c.count);
        EXPECT_EQ(knob.read_direction(), c.clockwise);
        EXPECT_EQ(knob.PIN_CLK_CURRENT, c.clk);
        EXPECT_EQ(out.lines(), c.lines);
        EXPECT_EQ(knob.read_raw_clk_input_signal(), c.clk);
        EXPECT_EQ(knob.read_raw_dt_input_signal(), c.dt);
    }
}

TEST(RotaryKnobHandlers, ACallbackErrorIsPrintedAndTheNextEventRunsNormally) {
    sim::RotaryEncoder model(CLK, DT, SW);
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    int calls = 0;
    knob.add_event_listener_direction(RotaryKnob::RISING, 0, [&](int) {
        if (++calls == 1) throw std::runtime_error("handler broke");
    });
    CaptureOutput out;
    model.turn(2);
    EXPECT_EQ(knob.read_counter(), 2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(out.lines(), (QStringList{kTurnLine, kClockwise, "Error while reading direction Ky040Sensor handler broke",
                                        kTurnLine, kClockwise}));
}

TEST(RotaryKnobHandlers, TheButtonHandlerResetsEvenWithoutACallback) {
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    knob.counter = 7;
    CaptureOutput out;
    knob.event_button(SW);
    EXPECT_EQ(knob.read_counter(), 0);
    EXPECT_EQ(out.lines(), QStringList{"Error while calling button callback Ky040Sensor no button callback: "
                                       "add_event_listener_button was not called"});
}

TEST(RotaryKnobHandlers, AnotherListenerCallReplacesTheCallbackEvenWhenItsRegistrationFails) {
    sim::RotaryEncoder model(CLK, DT, SW);
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    Calls first;
    Calls second;
    knob.add_event_listener_direction(RotaryKnob::RISING, 0, first.of(knob));
    CaptureOutput out;
    knob.add_event_listener_direction(RotaryKnob::FALLING, 0, second.of(knob));
    ASSERT_EQ(out.lines().size(), 1);
    EXPECT_TRUE(out.lines()[0].startsWith("Error while adding direction event detection Ky040Sensor add_event_detect: "))
        << out.text().toStdString();
    out.clear();
    model.turn(1);
    EXPECT_EQ(first.n, 0);
    EXPECT_EQ(second.n, 1);  // still on rising edges: the first registration stands
    // The button's registration reports its own line.
    knob.add_event_listener_button(RotaryKnob::BOTH, -5, second.of(knob));
    EXPECT_TRUE(out.lines().last().startsWith("Error while adding button event detection Ky040Sensor "));
}

TEST(RotaryKnobHandlers, RawReadersGiveMinusOneSilentlyWhenAReadFails) {
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    sim::inject_failure({.op = "input", .message = "gone"});
    CaptureOutput out;
    EXPECT_EQ(knob.read_raw_clk_input_signal(), -1);
    EXPECT_EQ(knob.read_raw_dt_input_signal(), -1);
    EXPECT_EQ(knob.read_raw_button_input_signal(), -1);
    EXPECT_TRUE(out.lines().isEmpty());
    sim::clear_failures();
    EXPECT_EQ(knob.read_raw_button_input_signal(), 1);
}

TEST(RotaryKnobLifetime, DestructionRemovesItsOwnDetectionsAndLeavesThePinsSetUp) {
    auto knob = std::make_unique<RotaryKnob>(CLK, DT, SW, RotaryKnob::PUD_UP);
    knob->add_event_listener_direction(RotaryKnob::RISING, 0, [](int) {});
    knob->add_event_listener_button(RotaryKnob::FALLING, 0, [](int) {});
    EXPECT_TRUE(sim::pin_state(CLK).edge.has_value());
    knob.reset();
    for (int pin : {CLK, SW}) {
        EXPECT_FALSE(sim::pin_state(pin).edge.has_value()) << pin;
        EXPECT_TRUE(sim::pin_state(pin).in_use) << pin;
    }
    EXPECT_EQ(count_of("remove_event_detect(5)"), 1);
    EXPECT_EQ(count_of("remove_event_detect(13)"), 1);
    EXPECT_EQ(count_of("remove_event_detect(6)"), 0);
}

TEST(RotaryKnobLifetime, CleanupEndsItsEventsThenReleasesItsPins) {
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    std::atomic<int> calls{0};
    knob.add_event_listener_direction(RotaryKnob::BOTH, 0, [&](int) { ++calls; });
    knob.add_event_listener_button(RotaryKnob::BOTH, 0, [&](int) { ++calls; });
    CaptureOutput out;
    sim::clear_journal();
    knob.cleanup();
    EXPECT_EQ(sim::journal_text(), (std::vector<std::string>{"remove_event_detect(5)", "remove_event_detect(13)",
                                                             "cleanup([5, 6, 13])"}));
    for (int pin : {CLK, DT, SW}) EXPECT_FALSE(sim::pin_state(pin).in_use) << pin;
    EXPECT_EQ(knob.read_raw_clk_input_signal(), -1);

    // Again, and after the board released everything: nothing to say.
    knob.cleanup();
    gpio::cleanup();
    knob.cleanup();
    EXPECT_TRUE(out.lines().isEmpty()) << out.text().toStdString();
    EXPECT_EQ(calls, 0);
}

TEST(RotaryKnobLifetime, DestructionLeavesDetectionsThatAreNotItsOwn) {
    // The pins were released and taken over, and a registration of its own was refused.
    auto knob = std::make_unique<RotaryKnob>(CLK, DT, SW, RotaryKnob::PUD_UP);
    knob->add_event_listener_direction(RotaryKnob::RISING, 0, [](int) {});
    gpio::cleanup();
    gpio::setup(CLK, gpio::IN);
    gpio::add_event_detect(CLK, gpio::BOTH, [](int) {});
    gpio::setup(SW, gpio::IN);
    gpio::add_event_detect(SW, gpio::BOTH, [](int) {});
    CaptureOutput out;
    knob->add_event_listener_button(RotaryKnob::FALLING, 0, [](int) {});
    EXPECT_EQ(out.lines().size(), 1);
    knob.reset();
    EXPECT_TRUE(sim::pin_state(CLK).edge.has_value());
    EXPECT_TRUE(sim::pin_state(SW).edge.has_value());
    EXPECT_EQ(count_of("remove_event_detect(5)"), 0);
    EXPECT_EQ(count_of("remove_event_detect(13)"), 0);
}

TEST(RotaryKnobLifetime, AnEdgeLeftRegisteredAfterAFailedRemovalReachesNothing) {
    auto knob = std::make_unique<RotaryKnob>(CLK, DT, SW, RotaryKnob::PUD_UP);
    std::atomic<int> calls{0};
    knob->add_event_listener_direction(RotaryKnob::BOTH, 0, [&](int) { ++calls; });
    sim::inject_failure({.op = "remove_event_detect", .message = "stuck"});
    knob.reset();
    sim::clear_failures();
    ASSERT_TRUE(sim::pin_state(CLK).edge.has_value());
    sim::set_input(CLK, 0);
    sim::set_input(CLK, 1);
    sim::flush();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tavix::test::position
