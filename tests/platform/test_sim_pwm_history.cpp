// The simulated board's PWM history stays bounded however long a program drives its channels.
#include "support/test_support.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/sim/sim_board.h"

#include <gtest/gtest.h>

#include <string>

namespace gpio = tavix::gpio;
namespace sim = tavix::platform::sim;

TEST(SimPwmHistory, EachPinKeepsItsLastCallsAndDropsTheOldest) {
    constexpr int kLimit = 100000;  // as documented with pwm_history
    constexpr int kExtra = 1500;
    gpio::setmode(gpio::BCM);
    gpio::setup(18, gpio::OUT);
    gpio::setup(13, gpio::OUT);
    gpio::PWM busy(18, 50);
    gpio::PWM quiet(13, 440);
    busy.start(0);
    quiet.start(50);
    // Create and start, then duty changes 0..N-1: the dropped ones are the oldest.
    const int changes = kLimit + kExtra;
    for (int i = 0; i < changes; ++i) busy.ChangeDutyCycle(i % 100);

    const auto history = sim::pwm_history_text(18);
    ASSERT_EQ(history.size(), std::size_t(kLimit));
    const int first_kept = changes - kLimit;
    EXPECT_EQ(history.front(), "ChangeDutyCycle(" + std::to_string(first_kept % 100) + ".0)");
    EXPECT_EQ(history.back(), "ChangeDutyCycle(" + std::to_string((changes - 1) % 100) + ".0)");
    // Another pin's history is its own.
    EXPECT_EQ(sim::pwm_history_text(13), (std::vector<std::string>{"PWM(440.0)", "start(50.0)"}));

    busy.stop();
    EXPECT_EQ(sim::pwm_history_text(18).back(), "stop()");
    EXPECT_EQ(sim::pwm_history(18).size(), std::size_t(kLimit));
}
