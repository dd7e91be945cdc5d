#pragma once
// The simulated 1-wire bus: a temporary devices folder and boot configuration (holding the
// overlay line), commands recorded instead of run; printed lines are captured.
#include "support/test_support.h"

#include "tavix/hardware/OneWireThermo.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/command_runner.h"
#include "tavix/platform/onewire.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_onewire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavix::test {

using namespace std::chrono_literals;
using hardware::OneWireThermo;
using platform::Clock;
namespace sim = platform::sim;
namespace onewire = platform::onewire;

inline const std::vector<std::string> kModuleCommands{"sudo modprobe w1-gpio", "sudo modprobe w1-therm"};

class OneWireTest : public ::testing::Test {
protected:
    sim::OneWireBus& bus = sim::onewire();
    CaptureOutput out;

    std::vector<std::string> commands() const { return sim::commands().command_texts(); }
};

} // namespace tavix::test
