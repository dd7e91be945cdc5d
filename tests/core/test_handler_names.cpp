// Which handler names fire for which component, as the README's table gives them: a window
// with a handler of every component suffix for one component, its pin driven high, then low.
#include "support/test_support.h"

#include "tavix/hardware/DualModeProbe.h"
#include "tavix/hardware/EchoRanger.h"
#include "tavix/hardware/HallProbe.h"
#include "tavix/hardware/KeySwitch.h"
#include "tavix/hardware/RotaryKnob.h"
#include "tavix/hardware/TouchProbe.h"
#include "tavix/hardware/WetnessProbe.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/sim/sim_ads1115.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/screen.h"
#include "tavix/shared/module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace tavix;
namespace sim = tavix::platform::sim;

namespace {

class EverySuffix : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    QStringList runs;

public Q_SLOTS:
    void c_knock() { runs << "_knock"; }
    void c_rise() { runs << "_rise"; }
    void c_fall() { runs << "_fall"; }
    void c_change() { runs << "_change"; }
    void c_press() { runs << "_press"; }
    void c_release() { runs << "_release"; }
    void c_detect() { runs << "_detect"; }
    void c_trigger() { runs << "_trigger"; }
    void c_threshold() { runs << "_threshold"; }
};

constexpr int kPin = 17;

struct Row {
    const char* name;
    std::function<QObject*()> make;  // the component, with kPin as the input it reports
    QStringList on_rise;              // sorted
    QStringList on_fall;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const QStringList kRising{"_change", "_detect", "_knock", "_release", "_rise", "_trigger"};
const QStringList kFalling{"_change", "_fall", "_press"};

// The handlers that ran after the pin went to level, sorted.
QStringList after_edge(EverySuffix& w, int level) {
    w.runs.clear();
    sim::advance(std::chrono::seconds(1));
    sim::set_input(kPin, level);
    sim::flush();
    // The bridge hands its events over in slices of real time: on a slow machine one pass of
    // the event loop may leave some for the next.
    EXPECT_TRUE(test::wait_until([] { return get_bridge()->pending() == 0; }));
    test::process_events();
    QStringList runs = w.runs;
    runs.sort();
    return runs;
}

class HandlerNames : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(HandlerNames, TheSuffixesOfTheReadmesTableFire) {
    sim::i2c().attach(0x48, std::make_shared<sim::SimADS1115>());
    sim::set_input(kPin, 0);
    std::unique_ptr<QObject> component(GetParam().make());
    Module::named("main").set("c", component.get());
    auto w = Screen::create<EverySuffix>();
    EXPECT_EQ(after_edge(*w, 1), GetParam().on_rise);
    EXPECT_EQ(after_edge(*w, 0), GetParam().on_fall);
}

INSTANTIATE_TEST_SUITE_P(
    Components, HandlerNames,
    ::testing::Values(
        Row{"DigitalModule", [] { return new hardware::KeySwitch(kPin, gpio::PUD_UP); }, kRising, kFalling},
        Row{"ComparatorPinOfAThresholdSensor", [] { return new hardware::HallProbe({.digital_pin = kPin}); },
            kRising, kFalling},
        Row{"TouchSensor", [] { return new hardware::TouchProbe({.digital_pin = kPin}); }, kRising, kFalling},
        Row{"DualModeProbe", [] { return new hardware::DualModeProbe(kPin, gpio::PUD_UP, 0); }, kRising, kFalling},
        Row{"WetnessProbe", [] { return new hardware::WetnessProbe(kPin, gpio::PUD_UP, 0); }, kRising, kFalling},
        Row{"UltrasonicRangerBindsNothing", [] { return new hardware::EchoRanger(23, kPin); }, {}, {}},
        Row{"RotaryEncoderBindsNothing", [] { return new hardware::RotaryKnob(kPin, 6, 13, gpio::PUD_UP); }, {}, {}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

#include "test_handler_names.moc"
