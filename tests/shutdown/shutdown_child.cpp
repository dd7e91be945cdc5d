// A program with every subsystem of the simulated board busy, as a generated program has them,
// on the simulated board in real time: a relay toggled and an RGB lamp faded by timer
// handlers, a buzzer, a servo making smooth moves, a stepper rotating, a DHT22 polled, a
// character display written, a rotary encoder turned from outside. Test and benchmark send
// it SIGINT.
//
//   shutdown_child [alert] [no-ramp] [delete]
//     alert    a window handler plays a looping alert ("alert looping" just before it starts)
//     no-ramp  the stepper rotates without acceleration and deceleration ramps
//     delete   the program deletes its components as the application quits (aboutToQuit);
//              otherwise it never deletes them
//     close    the window closes itself a second after "ready" (the other way out)
//
// Prints "ready" once everything runs. At exit, after the library's own exit hooks, it
// checks every pin of the board and prints "pin <n> left high" or "pin <n> PWM running" for
// each output still driven, then "pins checked".
#include "tavix/app.h"
#include "tavix/hardware/BeepDriver.h"
#include "tavix/hardware/CharDisplay.h"
#include "tavix/hardware/ClimateProbe.h"
#include "tavix/hardware/PulseDrive.h"
#include "tavix/hardware/RelaySwitch.h"
#include "tavix/hardware/RotaryKnob.h"
#include "tavix/hardware/ServoMotor.h"
#include "tavix/hardware/TriColorLamp.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_dht.h"
#include "tavix/platform/sim/sim_hd44780.h"
#include "tavix/platform/sim/sim_rotary_encoder.h"
#include "tavix/screen.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/module.h"
#include "tavix/shared/print.h"
#include "tavix/widgets/Button.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stop_token>
#include <thread>

using namespace tavix;
using namespace tavix::hardware;
namespace sim = tavix::platform::sim;

namespace {

bool alert_mode = false;
bool ramps = true;
bool delete_at_quit = false;
bool close_soon = false;

// The program's components, module-level objects as a generated program keeps them.
RelaySwitch* relay = nullptr;
TriColorLamp* lamp = nullptr;
BeepDriver* buzzer = nullptr;
ServoMotor* servo = nullptr;
PulseDrive* stepper = nullptr;
DHTSensorQt* climate = nullptr;
CharDisplay* lcd = nullptr;
RotaryKnob* knob = nullptr;

// The outside world: a hand turning the encoder.
std::unique_ptr<sim::RotaryEncoder> encoder;
std::jthread turning;
std::atomic<long> turns{0};

template <class C>
C* keep(const char* name, C* component) {
    Module::named("main").set(name, component);
    get_registry().register_(name, component);
    return component;
}

void every(QObject* owner, int ms, std::function<void()> handler) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(handler));
    timer->start(ms);
}

class BusyWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;

    void setup() override {
        auto* alarm = new widgets::Button(this, {.text = "Alarm"});
        alarm->setObjectName("alarm");
        status_ = new QLabel("idle", this);
        status_->setObjectName("status");

        every(this, 150, [] { relay->toggle(); });
        every(this, 700, [this] {
            const double level = (++fades_ % 2) ? 255 : 0;
            lamp->fade_to(level, 255 - level, 128, 500, 20);
        });
        every(this, 1200, [this] { servo->move_to(std::nullopt, (++moves_ % 2) ? 180.0 : 0.0, 1000); });
        every(this, 2500, [this] { lcd->write_at(0, 0, QStringLiteral("tick %1").arg(++writes_)); });
        every(this, 100, [this] { status_->setText(QStringLiteral("turns %1").arg(turns.load())); });
        QTimer::singleShot(0, this, [this, alarm] { start(alarm); });
        if (delete_at_quit)
            connect(qApp, &QCoreApplication::aboutToQuit, [] {
                turning = {};
                delete knob;
                delete lcd;
                delete climate;
                delete stepper;
                delete servo;
                delete buzzer;
                delete lamp;
                delete relay;
                print_line("components deleted");
            });
    }

public Q_SLOTS:
    void alarm_click() {
        print_line("alert looping");
        buzzer->start_alert("warning", true);
    }

private:
    void start(widgets::Button* alarm) {
        if (ramps)
            stepper->rotate_continuous(true, 400, {.accel_ms = 100, .decel_ms = 100});
        else
            stepper->rotate_continuous(true, 400, {.accel_ms = 0, .decel_ms = 0});
        climate->start_polling(2000);
        lcd->init();
        knob->add_event_listener_direction(gpio::BOTH, 2, [](int) { ++turns; });
        turning = std::jthread([](std::stop_token stop) {
            while (!stop.stop_requested()) {
                encoder->turn(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        servo->move_to(0.0, 180.0, 1000);
        print_line("ready");
        if (alert_mode) QTimer::singleShot(300, alarm, [alarm] { alarm->click(); });
        if (close_soon) QTimer::singleShot(1000, this, [this] { close(); });
    }

    QLabel* status_ = nullptr;
    int fades_ = 0;
    int moves_ = 0;
    int writes_ = 0;
};

// After the library's own exit hooks (this one is added first, so it runs last), while the
// board still works.
void check_pins() {
    turning = {};
    for (int pin = 0; pin < 28; ++pin) {
        const sim::PinState state = sim::pin_state(pin);
        if (!state.in_use || state.released || state.direction != gpio::OUT) continue;
        if (sim::output_level(pin).value_or(0) != 0) print_line(QStringLiteral("pin %1 left high").arg(pin));
        const auto history = sim::pwm_history(pin);
        if (state.pwm && !history.empty() && history.back().running)
            print_line(QStringLiteral("pin %1 PWM running").arg(pin));
    }
    print_line("pins checked");
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "alert") == 0) alert_mode = true;
        if (std::strcmp(argv[i], "no-ramp") == 0) ramps = false;
        if (std::strcmp(argv[i], "delete") == 0) delete_at_quit = true;
        if (std::strcmp(argv[i], "close") == 0) close_soon = true;
    }
    ensure_gpio_patched();
    add_exit_hook(check_pins);

    sim::attach_dht(4, sim::DHT::Model::DHT22);
    sim::attach_lcd_backpack(0x27);
    encoder = std::make_unique<sim::RotaryEncoder>(5, 6, 13);

    relay = keep("relay", new RelaySwitch(23));
    lamp = keep("lamp", new TriColorLamp(17, 27, 22));
    buzzer = keep("buzzer", new BeepDriver(12, QStringLiteral("PASSIVE")));
    servo = keep("servo", new ServoMotor(18));
    stepper = keep("stepper", new PulseDrive(20, 21, 16));
    climate = keep("climate", new DHTSensorQt("DHT22", 4));
    lcd = keep("lcd", new CharDisplay({.address = 0x27}));
    knob = keep("knob", new RotaryKnob(5, 6, 13, gpio::PUD_UP));

    app.run<BusyWindow>(argc, argv, {.title = "Busy"});
}

#include "shutdown_child.moc"
