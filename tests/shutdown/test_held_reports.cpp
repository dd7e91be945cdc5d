// What a component reports while the program's handlers are held (a registry clean-up in
// progress, the application ending): nothing, whichever of its paths would report: an edge or
// a timer tick in flight, its own thread, a worker stopped by its clean-up. Each row reports
// once unheld, so a row that reports nothing held has been reached.
#include "support/test_support.h"

#include "tavix/hardware/HallProbe.h"
#include "tavix/hardware/IntervalTicker.h"
#include "tavix/hardware/KeySwitch.h"
#include "tavix/hardware/LightProbe.h"
#include "tavix/hardware/OneWireThermo.h"
#include "tavix/hardware/PulseDrive.h"
#include "tavix/hardware/RotaryKnob.h"
#include "tavix/hardware/StickInput.h"
#include "tavix/hardware/ThermistorProbe.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"
#include "tavix/shared/interrupt.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tavix::test {
namespace {

using namespace tavix::hardware;
namespace sim = tavix::platform::sim;

// Runs f, under a hold of the program's handlers when held.
void maybe_held(bool held, const std::function<void()>& f) {
    std::optional<tavix::detail::HandlerHoldScope> hold;
    if (held) hold.emplace();
    f();
}

void converter_at_0x48() {
    auto chip = std::make_shared<sim::SimADS1115>();
    chip->set_instant(true);
    for (int ch = 0; ch < 4; ++ch) chip->set_voltage(ch, 1.65);
    sim::i2c().attach(0x48, chip);
}

struct Row {
    const char* name;
    // Makes the component, lets it report once (held or not), returns the reports counted.
    std::function<int(bool held)> run;
};

const Row kRows[] = {
    {"a digital input's edge listener",
     [](bool held) {
         KeySwitch key(17, gpio::PUD_UP);
         int n = 0;
         key.add_event_listener(gpio::BOTH, 0, [&](int) { ++n; });
         maybe_held(held, [&] { key._master_callback(17); });
         return n;
     }},
    {"a threshold probe's poll (signals and polling callback)",
     [](bool held) {
         HallProbe probe({.digital_pin = 17, .analog_enabled = false});
         int n = 0;
         QObject context;
         QObject::connect(&probe, &HallProbe::hallUpdated, &context, [&] { ++n; });
         QObject::connect(&probe, &HallProbe::digitalChanged, &context, [&] { ++n; });
         probe.add_event_listener(QStringLiteral("both"), 0, [&](std::optional<int>) { ++n; });
         maybe_held(held, [&] { probe._update_event(); });
         return n;
     }},
    {"the thermistor's poll",
     [](bool held) {
         ThermistorProbe probe;
         int n = 0;
         QObject context;
         QObject::connect(&probe, &ThermistorProbe::temperature_changed, &context, [&] { ++n; });
         maybe_held(held, [&] { probe._update_event(); });
         return n;
     }},
    {"the light probe's poll",
     [](bool held) {
         converter_at_0x48();
         LightProbe probe;
         int n = 0;
         probe.on_value_change([&] { ++n; });
         maybe_held(held, [&] { probe._poll_value(); });
         probe.cleanup();
         return n;
     }},
    {"the 1-wire thermometer's tick",
     [](bool held) {
         OneWireThermo thermo;
         int n = 0;
         thermo.start_monitoring(1000, QStringLiteral("C"), [&] { ++n; });
         maybe_held(held, [&] { thermo._update_event(); });
         thermo.cleanup();
         return n;
     }},
    {"the encoder's turn and button",
     [](bool held) {
         RotaryKnob knob(5, 6, 13, gpio::PUD_UP);
         int n = 0;
         knob.add_event_listener_direction(gpio::BOTH, 2, [&](int) { ++n; });
         knob.add_event_listener_button(gpio::FALLING, 2, [&](int) { ++n; });
         maybe_held(held, [&] {
             knob.event_direction(5);
             knob.event_button(13);
         });
         knob.cleanup();
         return n;
     }},
    {"the joystick's poll",
     [](bool held) {
         converter_at_0x48();
         StickInput stick({.auto_calibrate = false});
         int n = 0;
         QObject context;
         QObject::connect(&stick, &StickInput::moved, &context, [&] { ++n; });
         QObject::connect(&stick, &StickInput::directionChanged, &context, [&] { ++n; });
         maybe_held(held, [&] { stick._poll(); });
         stick.cleanup();
         return n;
     }},
    {"an interval timer's thread",
     [](bool held) {
         std::atomic<int> n{0};
         IntervalTicker ticker(0, false, [&] { ++n; });
         maybe_held(held, [&] {
             ticker.start();
             EXPECT_TRUE(wait_until([&] { return !ticker.is_running(); }));
         });
         return n.load();
     }},
    {"the stepper's worker stopped by its clean-up",
     [](bool held) {
         PulseDrive drive(20, 21, 16);
         int n = 0;
         QObject context;
         QObject::connect(&drive, &PulseDrive::aborted, &context, [&] { ++n; });
         QObject::connect(&drive, &PulseDrive::finished, &context, [&] { ++n; });
         drive.rotate_continuous(true, 400, {.accel_ms = 0, .decel_ms = 0});
         maybe_held(held, [&] { drive.cleanup(); });
         process_events();  // the end is queued to the drive's thread
         return n;
     }},
};

TEST(HeldReports, NoComponentReportsWhileTheProgramsHandlersAreHeld) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        for (const bool held : {false, true}) {
            run_reset_hooks();
            CaptureOutput quiet;  // the components' own lines are not what is tested here
            const int reports = row.run(held);
            if (held)
                EXPECT_EQ(reports, 0) << "held";
            else
                EXPECT_GE(reports, 1) << "not held: the row must reach a report";
        }
    }
}

} // namespace
} // namespace tavix::test
