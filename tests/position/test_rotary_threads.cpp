// The rotary encoder across threads: cleaned up or destroyed while its handlers run on the GPIO
// event thread, and destroyed by its own callback. Run under ThreadSanitizer too.
#include "position_fixture.h"

#include "tavix/app.h"
#include "tavix/hardware/RotaryKnob.h"
#include "tavix/platform/sim/sim_rotary_encoder.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tavix::test::position {
namespace {

constexpr int CLK = 5;
constexpr int DT = 6;
constexpr int SW = 13;

TEST(RotaryKnobThreads, EndedDuringABurstOfEdgesNoHandlerOutlivesIt) {
    // Destroyed, or cleaned up by the registry (which then releases every pin).
    struct Way {
        const char* what;
        std::function<void(std::unique_ptr<RotaryKnob>&)> end;
        bool pins_in_use;
    };
    const Way ways[] = {
        {"destroyed", [](std::unique_ptr<RotaryKnob>& knob) { knob.reset(); }, true},
        {"registry's clean-up", [](std::unique_ptr<RotaryKnob>& knob) {
             get_registry().register_("knob", knob.get());
             get_registry().cleanup();
         }, false},
    };
    CaptureOutput out;
    for (const Way& way : ways) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(way.what);
            SCOPED_TRACE(round);
            fresh_board();
            sim::RotaryEncoder model(CLK, DT, SW, {.phase = std::chrono::microseconds(50)});
            auto knob = std::make_unique<RotaryKnob>(CLK, DT, SW, RotaryKnob::PUD_UP);
            std::atomic<bool> ended{false};
            std::atomic<int> late{0};
            std::atomic<int> turns{0};
            std::atomic<int> presses{0};
            knob->add_event_listener_direction(RotaryKnob::BOTH, 0, [&](int) {
                if (ended) ++late;
                ++turns;
            });
            knob->add_event_listener_button(RotaryKnob::BOTH, 0, [&](int) {
                if (ended) ++late;
                ++presses;
            });
            std::atomic<bool> stop{false};
            std::thread hand([&] {
                while (!stop) {
                    model.turn(1);
                    model.click();
                    model.turn(-1);
                }
            });
            // Let the burst get going, then end the encoder in the middle of it.
            while (turns < 4 + round) std::this_thread::yield();
            way.end(knob);
            ended = true;
            const int after = turns;
            for (int i = 0; i < 50; ++i) std::this_thread::yield();
            stop = true;
            hand.join();
            sim::flush();
            EXPECT_EQ(late, 0);
            EXPECT_EQ(turns, after);
            EXPECT_GT(presses + turns, 0);
            EXPECT_FALSE(sim::pin_state(CLK).edge.has_value());
            EXPECT_FALSE(sim::pin_state(SW).edge.has_value());
            for (int pin : {CLK, DT, SW}) EXPECT_EQ(sim::pin_state(pin).in_use, way.pins_in_use) << pin;
        }
    }
    // The handlers print their turns; none of them fails on a released pin.
    EXPECT_TRUE(out.lines().filter("Error").isEmpty()) << out.lines().filter("Error").join("\n").toStdString();
}

// Notes whether a turn handler is between its first pin read and the end of its callback
// when the board releases CLK.
struct InFlight : sim::Device {
    std::atomic<bool> inside{false};
    std::atomic<int> released_inside{0};
    std::atomic<int> releases{0};
    void on_input(sim::Wires&, int pin) override {
        if (pin == CLK) inside = true;
    }
    void on_release(sim::Wires&, int pin) override {
        if (pin != CLK) return;
        ++releases;
        if (inside) ++released_inside;
    }
};

TEST(RotaryKnobThreads, TheRegistrysCleanupWaitsForAHandlerInFlightBeforeThePinsGo) {
    auto watch = std::make_shared<InFlight>();
    sim::attach(watch, {CLK});
    RotaryKnob knob(CLK, DT, SW, RotaryKnob::PUD_UP);
    get_registry().register_("knob", &knob);
    std::atomic<bool> cleaning{false};
    knob.add_event_listener_direction(RotaryKnob::RISING, 0, [&](int) {
        // Held until the clean-up has begun, then a little longer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!cleaning && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        watch->inside = false;
    });
    CaptureOutput out;
    sim::set_input(CLK, 0);
    sim::set_input(CLK, 1);
    ASSERT_TRUE(wait_until([&] { return watch->inside.load(); }));
    cleaning = true;
    get_registry().cleanup();
    EXPECT_GE(watch->releases, 1);
    EXPECT_EQ(watch->released_inside, 0) << "CLK was released under a handler in flight";
    EXPECT_TRUE(out.lines().filter("Ky040Sensor").isEmpty()) << out.text().toStdString();
}

TEST(RotaryKnobThreads, ACallbackMayDestroyItsOwnEncoder) {
    sim::RotaryEncoder model(CLK, DT, SW);
    auto* knob = new RotaryKnob(CLK, DT, SW, RotaryKnob::PUD_UP);
    std::atomic<int> calls{0};
    knob->add_event_listener_direction(RotaryKnob::RISING, 0, [&](int) {
        ++calls;
        delete knob;  // on the event thread, inside its own handler: nothing waits for itself
    });
    CaptureOutput out;
    model.turn(3);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(sim::pin_state(CLK).edge.has_value());
}

} // namespace
} // namespace tavix::test::position
