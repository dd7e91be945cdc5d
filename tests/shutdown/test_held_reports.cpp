// What a component reports while the program's handlers are held (a registry clean-up in
// progress, the application ending): nothing, whichever of its paths would report: an edge or
// a timer tick in flight, its own thread, a worker stopped by its clean-up, a result handed to
// the object's thread, a handler bound by name. Each row reports once unheld, so a row that
// reports nothing held has been reached. Where a component's state follows what it reads
// while held, its row checks that too.
#include "support/test_support.h"

#include "tavix/app.h"
#include "tavix/hardware/ClimateProbe.h"
#include "tavix/hardware/EchoRanger.h"
#include "tavix/hardware/HallProbe.h"
#include "tavix/hardware/IntervalTicker.h"
#include "tavix/hardware/KeySwitch.h"
#include "tavix/hardware/LightProbe.h"
#include "tavix/hardware/OneWireThermo.h"
#include "tavix/hardware/PulseDrive.h"
#include "tavix/hardware/RotaryKnob.h"
#include "tavix/hardware/StickInput.h"
#include "tavix/hardware/ThermistorProbe.h"
#include "tavix/hardware/dht_worker_p.h"
#include "tavix/hardware/stepper_worker_p.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_dht.h"
#include "tavix/platform/sim/sim_ranger.h"
#include "tavix/screen.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/logging.h"
#include "tavix/shared/module.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tavix::test {
namespace {

using namespace std::chrono_literals;
using namespace tavix::hardware;
using platform::Clock;
namespace sim = tavix::platform::sim;

// Runs f, under a hold of the program's handlers when held.
void maybe_held(bool held, const std::function<void()>& f) {
    std::optional<tavix::detail::HandlerHoldScope> hold;
    if (held) hold.emplace();
    f();
}

std::shared_ptr<sim::SimADS1115> converter_at_0x48() {
    auto chip = std::make_shared<sim::SimADS1115>();
    chip->set_instant(true);
    for (int ch = 0; ch < 4; ++ch) chip->set_voltage(ch, 1.65);
    sim::i2c().attach(0x48, chip);
    return chip;
}

// The climate sensor's records go nowhere, unless sink says otherwise.
void quiet_log(logging::Sink sink = [](const QString&) {}) {
    logging::basic_config({.level = logging::Info, .sink = std::move(sink), .force = true});
}

// A DHT22 on pin 4 whose sensor polls by hand only: polling has started once this returns.
constexpr int kDhtPin = 4;
void start_hand_polling(DHTSensorQt& sensor) {
    sensor.start_polling(3'600'000);
    EXPECT_TRUE(wait_until([&] { return sensor.worker()->sensor() != nullptr; }));
}

// Every report of a climate sensor, counted on the thread that emits it.
void count_climate_reports(DHTSensorQt& sensor, std::atomic<int>& n) {
    const auto count = [&n] { ++n; };
    for (auto signal : {&DHTSensorQt::newData, &DHTSensorQt::tempRise, &DHTSensorQt::tempFall,
                        &DHTSensorQt::humidityRise, &DHTSensorQt::humidityFall})
        QObject::connect(&sensor, signal, &sensor, count, Qt::DirectConnection);
    QObject::connect(&sensor, &DHTSensorQt::error, &sensor, count, Qt::DirectConnection);
}

// A component whose edge listener keeps the callback the binder gives it, so that the test
// can call it as the component's event thread would.
class EdgeSource : public HardwareComponent, public EdgeListener {
public:
    void add_event_listener(int, int, EdgeCallback callback) override { edge = std::move(callback); }
    EdgeCallback edge;
};

// A window with one handler bound by name to the component "source".
class BoundWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    int presses = 0;
public Q_SLOTS:
    void source_press() { ++presses; }
};

// The presses that reach a bound handler when the source's edge comes on the GUI thread, or
// on a thread of its own (queued to the GUI thread by the bridge); delivered within the hold.
int bound_handler_presses(bool held, bool other_thread) {
    EdgeSource source;
    Module::named("main").set("source", &source);
    auto window = Screen::create<BoundWindow>();
    EXPECT_TRUE(source.edge);
    maybe_held(held, [&] {
        if (other_thread)
            std::thread([&] { source.edge(17); }).join();
        else
            source.edge(17);
        process_events();
    });
    return window->presses;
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
    {"a threshold probe's poll (signals and polling callback; it keeps its last values)",
     [](bool held) {
         HallProbe probe({.digital_pin = 17, .analog_enabled = false});
         int n = 0;
         QObject context;
         QObject::connect(&probe, &HallProbe::hallUpdated, &context, [&] { ++n; });
         QObject::connect(&probe, &HallProbe::digitalChanged, &context, [&] { ++n; });
         probe.add_event_listener(QStringLiteral("both"), 0, [&](std::optional<int>) { ++n; });
         maybe_held(held, [&] { probe._update_event(); });
         const int reports = n;
         // A held poll takes no reading: the first poll after the hold reports the change.
         probe._update_event();
         if (held) {
             EXPECT_GT(n, reports) << "reported after the hold";
         }
         return reports;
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
    {"the light probe's poll (it keeps its last value)",
     [](bool held) {
         converter_at_0x48();
         LightProbe probe;
         int n = 0;
         probe.on_value_change([&] { ++n; });
         maybe_held(held, [&] { probe._poll_value(); });
         const int reports = n;
         // As the threshold probes: the value is read, and reported, by the first poll after.
         probe._poll_value();
         if (held) {
             EXPECT_EQ(n, 1) << "reported after the hold";
         }
         probe.cleanup();
         return reports;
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
    {"the joystick's poll (its last direction follows the stick)",
     [](bool held) {
         converter_at_0x48()->set_voltage(1, 0.2);  // Y below its centre: up
         StickInput stick({.auto_calibrate = false});
         int n = 0;
         QObject context;
         QObject::connect(&stick, &StickInput::moved, &context, [&] { ++n; });
         QObject::connect(&stick, &StickInput::directionChanged, &context, [&] { ++n; });
         maybe_held(held, [&] { stick._poll(); });
         EXPECT_EQ(stick.last_direction(), QStringLiteral("Up"));
         stick.cleanup();
         return n;
     }},
    {"the joystick's direction, once a moved receiver has begun the hold",
     [](bool held) {
         converter_at_0x48()->set_voltage(1, 0.2);
         StickInput stick({.auto_calibrate = false});
         int n = 0;
         std::optional<tavix::detail::HandlerHoldScope> hold;
         QObject context;
         // The program's handler runs unheld; a quit() or a closed window in it holds the rest.
         QObject::connect(&stick, &StickInput::moved, &context, [&] {
             if (held) hold.emplace();
         });
         QObject::connect(&stick, &StickInput::directionChanged, &context, [&] { ++n; });
         stick._poll();
         hold.reset();
         EXPECT_EQ(stick.last_direction(), QStringLiteral("Up"));
         stick.cleanup();
         return n;
     }},
    {"the joystick's button callback",
     [](bool held) {
         converter_at_0x48();
         std::atomic<int> n{0};
         StickInput stick({.auto_calibrate = false});  // button on 17, pulled up
         stick.add_button_callback(gpio::FALLING, 0, [&](int) { ++n; });
         maybe_held(held, [&] {
             sim::set_input(17, gpio::LOW);  // pressed: an edge for the event thread
             sim::flush();
         });
         stick.cleanup();
         return n.load();
     }},
    {"the ranger's callback watcher",
     [](bool held) {
         sim::attach_ranger(23, 24);
         std::atomic<int> n{0};
         EchoRanger ranger(23, 24);
         maybe_held(held, [&] {
             ranger.add_event_listener(50, QStringLiteral("cm"), [&](bool, double) { ++n; }, 0.2);
             // A cycle stores its distance before it reports: that report comes before the join.
             EXPECT_TRUE(wait_until([&] { return ranger.last_distance_cm.load() != -1; }));
             ranger.cleanup();
         });
         return n.load();
     }},
    {"the ranger's inRange watcher",
     [](bool held) {
         sim::attach_ranger(23, 24);
         std::atomic<int> n{0};
         EchoRanger ranger(23, 24);
         QObject::connect(&ranger.signals, &UltrasonicSignalEmitter::inRange, &ranger.signals, [&] { ++n; },
                          Qt::DirectConnection);
         maybe_held(held, [&] {
             ranger.on_object_in_range(50, QStringLiteral("cm"), 200);
             EXPECT_TRUE(wait_until([&] { return ranger.last_distance_cm.load() != -1; }));
             ranger.cleanup();
         });
         return n.load();
     }},
    {"the climate sensor's poll, handed to its thread",
     [](bool held) {
         quiet_log();
         sim::attach_dht(kDhtPin, sim::DHT::Model::DHT22);
         std::atomic<int> n{0};
         DHTSensorQt sensor("DHT22", kDhtPin);
         count_climate_reports(sensor, n);
         sensor.temp_event(10, QStringLiteral("rising"));
         start_hand_polling(sensor);
         sensor.worker()->_on_poll_timeout();  // measured here, the result posted to the sensor's thread
         maybe_held(held, [&] { process_events(); });
         sensor.cleanup();
         process_events();
         return n.load();
     }},
    {"the climate sensor's failed direct read",
     [](bool held) {
         quiet_log();
         sim::attach_dht(kDhtPin, sim::DHT::Model::DHT22);
         std::atomic<int> n{0};
         DHTSensorQt sensor("DHT22", kDhtPin);
         count_climate_reports(sensor, n);
         start_hand_polling(sensor);
         quiet_log([](const QString& record) {
             if (record.contains(QStringLiteral("Temperature: "))) throw std::runtime_error("sink failed");
         });
         maybe_held(held, [&] { EXPECT_FALSE(sensor.read_value()); });
         quiet_log();
         sensor.cleanup();
         return n.load();
     }},
    {"a handler bound by name, the edge on the GUI thread",
     [](bool held) { return bound_handler_presses(held, false); }},
    {"a handler bound by name, the edge on another thread",
     [](bool held) { return bound_handler_presses(held, true); }},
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
    {"an interval timer's thread in loop mode",
     [](bool held) {
         std::atomic<int> n{0};
         IntervalTicker ticker(1000, true, [&] { ++n; });
         maybe_held(held, [&] {
             const Clock::time_point begun = Clock::now();
             ticker.start();
             // Its first pause has ended on the board's clock: the call before it was due.
             EXPECT_TRUE(wait_until([&] { return Clock::now() - begun >= 1s; }));
             ticker.stop();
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
    {"the stepper's finite move ending by itself",
     [](bool held) {
         PulseDrive drive(20, 21, 16);
         int n = 0;
         QObject context;
         QObject::connect(&drive, &PulseDrive::aborted, &context, [&] { ++n; });
         QObject::connect(&drive, &PulseDrive::finished, &context, [&] { ++n; });
         maybe_held(held, [&] {
             drive.rotate(true, 5, 1000);
             drive.worker()->join();
         });
         process_events();
         return n;
     }},
    {"the stepper's requests with nothing to do (finished at once)",
     [](bool held) {
         PulseDrive drive(20, 21, 16);
         int n = 0;
         QObject context;
         QObject::connect(&drive, &PulseDrive::finished, &context, [&] { ++n; });
         maybe_held(held, [&] {
             drive.rotate(true, 0, 800);
             drive.rotate_continuous(true, 0);
         });
         if (!held) {
             EXPECT_EQ(n, 2) << "each request reports";
         }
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

#include "test_held_reports.moc"
