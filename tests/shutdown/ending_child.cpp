// A program written as a generated program is (components made in main() with new, kept in
// Module::named("main") and the registry, never deleted; a window derived from tavix::Screen),
// on the simulated board in real time, ended in one of the ways a program ends:
//
//   ending_child <scenario> <way> [after_ms]
//
// ways (after_ms, 300 unless given, after "ready"; the child prints "ending" just before it
// ends itself):
//   ctrl-c   nothing: the test sends SIGINT
//   close    the window calls close() on itself from a timer
//   quit     the Exit button is clicked from a timer; its handler exit_click calls quit()
//   exit3    the same, and the handler calls QCoreApplication::exit(3)
//
// scenarios (each prints "ready" once it is where the ending should find it):
//   handlers   a registered display showing "Running" (written by a job), a relay member bound
//              by relay_toggle(bool) and switched on, and a servo made with the window as parent
//              in a long move, whose move_aborted (a window slot) and ON_MOVE_ABORT callback
//              write the label
//   looping    the README's looping job, writing to the registered display until asked to stop
//   beeper     a job blocked in ActiveBeeper::turn_on(10)
//   calibrate  a job blocked in StickInput::calibrate(10)
//   worker     a worker object in a thread of the window, its event loop running (the window's
//              destructor quits and waits for it)
//   reinit     a job that writes "Hello", sleeps 50 ms, init()s the display again and writes
//              "Again" on row 1; "ready" once "Hello" shows (the ending comes in its hold)
//   farewell   a display the program did not register, on which an aboutToQuit handler writes
//              "Bye" on row 1; prints "farewell took <ms> ms"
//   plain      a relay, a buzzer, a servo and a display, nothing running
//   stubborn   a job that, asked to stop, instead drives a software PWM on pin 12 and a relay
//              on pin 24, and runs on for good
//
// Every handler of the program prints a line that starts with "handler ". The window's
// destructor prints "window destroyed". Exit hooks: the program's own, added first, runs last
// and prints what the board shows then ("at exit: ..."), the last of them "at exit: hooks
// done"; a device on pin 12 prints "board: PWM on pin 12 stopped" when the board stops it.
#include "tavix/app.h"
#include "tavix/hardware/ActiveBeeper.h"
#include "tavix/hardware/AngleDrive.h"
#include "tavix/hardware/BeepDriver.h"
#include "tavix/hardware/CharDisplay.h"
#include "tavix/hardware/DutyDriver.h"
#include "tavix/hardware/RelaySwitch.h"
#include "tavix/hardware/StickInput.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_hd44780.h"
#include "tavix/screen.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/module.h"
#include "tavix/shared/print.h"
#include "tavix/widgets/Button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

using namespace tavix;
using namespace tavix::hardware;
namespace sim = tavix::platform::sim;

namespace {

QString scenario;
QString way;
int after_ms = 300;

constexpr int kRelayPin = 23;
constexpr int kJobRelayPin = 24;
constexpr int kJobPwmPin = 12;

// The display's backpack, counting the bytes that reach it once the clean-up is over.
class CountingBackpack : public sim::LcdBackpack {
public:
    std::atomic<bool> counting{false};
    std::atomic<int> writes_after{0};

protected:
    void port_written(std::uint8_t port) override {
        sim::LcdBackpack::port_written(port);
        if (counting) ++writes_after;
    }
};
std::shared_ptr<CountingBackpack> backpack;

// Tells when the board stops the PWM of a pin. Its hook runs with the board locked, late in
// the exit: it writes its line itself.
class PwmWatch : public sim::Device {
public:
    void on_pwm(sim::Wires&, int pin, const sim::PwmEvent& event) override {
        if (event.kind != sim::PwmEvent::Kind::Stop) return;
        const std::string line = "board: PWM on pin " + std::to_string(pin) + " stopped\n";
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    }
};

QString trimmed_row(int r) { return QString::fromStdString(backpack->controller().row(r)).trimmed(); }

QString level_text(int pin) {
    const sim::PinState state = sim::pin_state(pin);
    if (state.released) return QStringLiteral("released");
    if (!state.in_use) return QStringLiteral("unused");
    const auto level = sim::output_level(pin);
    if (!level) return QStringLiteral("input");
    return *level ? QStringLiteral("high") : QStringLiteral("low");
}

// Added first, so it runs after every exit hook of the library, while the board still works.
void report_at_exit() {
    const auto& lcd = backpack->controller();
    print_line(QStringLiteral("at exit: backlight ") + (backpack->backlight() ? "on" : "off"));
    print_line(QStringLiteral("at exit: display ") + (lcd.display_on() ? "on" : "off"));
    print_line(QStringLiteral("at exit: display instances %1").arg(CharDisplay::instance_count()));
    print_line(QStringLiteral("at exit: row 0 '%1'").arg(trimmed_row(0)));
    print_line(QStringLiteral("at exit: row 1 '%1'").arg(trimmed_row(1)));
    print_line(QStringLiteral("at exit: bus writes after the clean-up %1").arg(backpack->writes_after.load()));
    print_line(QStringLiteral("at exit: relay pin ") + level_text(kRelayPin));
    print_line(QStringLiteral("at exit: job relay pin ") + level_text(kJobRelayPin));
    print_line(QStringLiteral("at exit: hooks done"));
}

template <class C>
C* keep(const char* name, C* component, bool registered = true) {
    component->setObjectName(name);
    Module::named("main").set(name, component);
    if (registered) get_registry().register_(name, component);
    return component;
}

template <class C>
C* component(const char* name) {
    return qobject_cast<C*>(Module::named("main").get(name));
}

// A worker object of the common Qt kind: lives in its own thread and works from its timer.
class Worker : public QObject {
    Q_OBJECT
public:
    void start() {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { ++ticks_; });
        timer->start(20);
    }

private:
    int ticks_ = 0;
};

class EndingWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;

    ~EndingWindow() override {
        if (worker_thread_) {
            worker_thread_->quit();
            worker_thread_->wait();
        }
        print_line("window destroyed");
    }

    void setup() override {
        exit_ = new widgets::Button(this, {.text = "Exit", .y = 100});
        exit_->setObjectName("exit");
        status_ = new QLabel("idle", this);
        status_->setObjectName("status");
        if (scenario == "handlers") {
            relay = new RelaySwitch(kRelayPin, {.parent = this});
            relay->setObjectName("relay");
            get_registry().register_("relay", relay);
            servo_ = new AngleDrive("positional", 18, {.parent = this});
            servo_->on("ON_MOVE_ABORT", [this] {
                print_line("handler ON_MOVE_ABORT");
                status_->setText("aborted");
            });
            connect(servo_, &ServoMotor::move_aborted, this, &EndingWindow::servo_aborted);
        }
        QTimer::singleShot(0, this, [this] { start(); });
    }

public Q_SLOTS:
    void exit_click() {
        print_line("handler exit_click");
        print_line("ending");
        if (way == "exit3")
            QCoreApplication::exit(3);
        else
            QCoreApplication::quit();
    }

    void relay_toggle(bool on) {
        print_line(QStringLiteral("handler relay_toggle ") + (on ? "true" : "false"));
        status_->setText(on ? "relay on" : "relay off");
    }

private:
    void servo_aborted() {
        print_line("handler move_aborted");
        status_->setText("move aborted");
    }

    // A job of the window, as the README makes one.
    template <class F>
    void job(F body) {
        auto* job = QThread::create(std::move(body));
        job->setParent(this);
        connect(job, &QThread::finished, job, &QObject::deleteLater);
        job->start();
    }

    void start() {
        auto* display = component<CharDisplay>("display");
        if (display) display->init();
        if (scenario == "handlers") {
            job([display] { display->write("Running"); });
            relay->turn_on();
            servo_->move_to(0.0, 180.0, 60000);
            ready_when_shown("Running");
        } else if (scenario == "looping") {
            job([display] {
                while (!QThread::currentThread()->isInterruptionRequested()) display->write("Tick");
            });
            ready();
        } else if (scenario == "beeper") {
            auto* beeper = component<ActiveBeeper>("beeper");
            job([beeper] { beeper->turn_on(10); });
            ready();
        } else if (scenario == "calibrate") {
            auto* stick = component<StickInput>("stick");
            job([stick] { stick->calibrate(10); });
            ready();
        } else if (scenario == "worker") {
            worker_thread_ = new QThread(this);
            auto* worker = new Worker;
            worker->moveToThread(worker_thread_);
            connect(worker_thread_, &QThread::started, worker, &Worker::start);
            connect(worker_thread_, &QThread::finished, worker, &QObject::deleteLater);
            worker_thread_->start();
            ready();
        } else if (scenario == "reinit") {
            job([display] {
                display->write("Hello");
                QThread::msleep(50);
                display->init();
                display->write_at(1, 0, "Again");
            });
            ready_when_shown("Hello");
        } else if (scenario == "farewell") {
            connect(qApp, &QCoreApplication::aboutToQuit, [] {
                auto* farewell = component<CharDisplay>("farewell");
                QElapsedTimer took;
                took.start();
                farewell->clear();
                farewell->set_cursor(0, 1);
                farewell->write("Bye");
                print_line(QStringLiteral("farewell took %1 ms").arg(took.elapsed()));
            });
            component<CharDisplay>("farewell")->init();
            ready();
        } else if (scenario == "stubborn") {
            job([] {
                while (!QThread::currentThread()->isInterruptionRequested()) QThread::msleep(5);
                // Asked to stop, it drives outputs instead and never ends.
                new DutyDriver(kJobPwmPin, 200);
                (new RelaySwitch(kJobRelayPin))->turn_on();
                print_line("job drives on");
                for (;;) QThread::msleep(10);
            });
            ready();
        } else {
            ready();
        }
    }

    // "ready" once row 0 of the display shows text.
    void ready_when_shown(const QString& text) {
        auto* look = new QTimer(this);
        connect(look, &QTimer::timeout, this, [this, look, text] {
            if (!trimmed_row(0).startsWith(text)) return;
            look->stop();
            ready();
        });
        look->start(5);
    }

    void ready() {
        if (scenario == "reinit") {
            // Whatever reaches the display's bus after the clean-up is counted.
            connect(qApp, &QCoreApplication::aboutToQuit, [] { backpack->counting = true; });
        }
        print_line("ready");
        if (way == "close") {
            QTimer::singleShot(after_ms, this, [this] {
                print_line("ending");
                close();
            });
        } else if (way == "quit" || way == "exit3") {
            QTimer::singleShot(after_ms, exit_, [this] { exit_->click(); });
        }
    }

    widgets::Button* exit_ = nullptr;
    QLabel* status_ = nullptr;
    RelaySwitch* relay = nullptr;
    AngleDrive* servo_ = nullptr;
    QThread* worker_thread_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        print_line("usage: ending_child <scenario> <way> [after_ms]");
        return 2;
    }
    scenario = QString::fromUtf8(argv[1]);
    way = QString::fromUtf8(argv[2]);
    if (argc > 3) after_ms = std::atoi(argv[3]);

    ensure_gpio_patched();
    add_exit_hook(report_at_exit);
    backpack = std::make_shared<CountingBackpack>();
    sim::i2c().attach(0x27, backpack);
    sim::attach(std::make_shared<PwmWatch>(), {kJobPwmPin});

    // The program's components, as a generated program makes them: never deleted.
    if (scenario == "farewell") {
        keep("farewell", new CharDisplay({.address = 0x27}), false);
    } else {
        keep("display", new CharDisplay({.address = 0x27}));
    }
    if (scenario == "beeper") keep("beeper", new ActiveBeeper(25));
    if (scenario == "calibrate") {
        auto adc = std::make_shared<sim::SimADS1115>();
        adc->set_instant(true);
        for (int ch = 0; ch < 4; ++ch) adc->set_voltage(ch, 1.65);
        sim::i2c().attach(0x48, adc);
        keep("stick", new StickInput());
    }
    if (scenario == "plain") {
        keep("relay", new RelaySwitch(kRelayPin, true, true));
        keep("buzzer", new BeepDriver(13, QStringLiteral("PASSIVE")));
        keep("servo", new AngleDrive("positional", 18));
    }

    app.run<EndingWindow>(argc, argv, {.title = "Ending"});
}

#include "ending_child.moc"
