#include "DemoWindow.h"

#include <tavix/app.h>
#include <tavix/hardware/EchoRanger.h>
#include <tavix/hardware/HallProbe.h>
#include <tavix/hardware/IntervalTicker.h>
#include <tavix/platform/board.h>
#include <tavix/shared/module.h>
#include <tavix/shared/print.h>
#include <tavix/shared/values.h>

#include <QCoreApplication>
#include <atomic>
#include <QTimer>

namespace demo {

using tavix::print_line;
using tavix::widgets::CaptionView;

namespace {
const QString kIdle = QStringLiteral("#e4e4e4");
const QString kActive = QStringLiteral("#8be28b");
const QString kAlert = QStringLiteral("#ffb347");
std::atomic<DemoWindow*> the_window{nullptr};
} // namespace

DemoWindow* DemoWindow::live() { return the_window.load(); }

std::function<void(DemoWindow*)>& DemoWindow::on_shown() {
    static std::function<void(DemoWindow*)> hook;
    return hook;
}

CaptionView* DemoWindow::label(const char* name, const QString& text, int x, int y, int w, int h, QWidget* parent,
                               int font_size) {
    auto* l = new CaptionView(parent, QString::fromLatin1(name), kIdle, "#202020", x, y, w, h, text, "Arial",
                              "MiddleLeft", qint64(font_size), false, false, false, qint64(1), "#9a9a9a", true,
                              qint64(8), qint64(8), qint64(8), qint64(8), true);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

void DemoWindow::heading(const char* name, const QString& text, QWidget* parent) {
    auto* h = new CaptionView(parent, QString::fromLatin1(name), "transparent", "#2f4f6f", 15, 6, 340, 34, text,
                              "Arial", "MiddleLeft", qint64(17), true, false, false);
    h->setObjectName(QString::fromLatin1(name));
}

void DemoWindow::set_state(CaptionView* l, const QString& text, const QString& colour) {
    l->set_property("backColor", colour);
    l->set_property("text", text);
}

void DemoWindow::setup() {
    auto* title = new CaptionView(this, "title", "#2f4f6f", "#ffffff", 20, 12, 760, 48,
                                  "Tavix demo: handlers driven by the board", "Arial", "MiddleCenter",
                                  qint64(20), true, false, false, qint64(0), "#2f4f6f", false, qint64(10),
                                  qint64(10), qint64(10), qint64(10), true);
    title->setObjectName("title");

    // Panels frame the two areas; a group (a borderless frame) holds the four input labels.
    auto* inputs_panel = new tavix::widgets::Panel(this, {.x = 20, .y = 72, .width = 370, .height = 300,
                                                          .background = "#e6ecf2"});
    inputs_panel->setObjectName("inputs_panel");
    heading("inputs_heading", "Inputs", inputs_panel);
    auto* inputs = new tavix::widgets::Group(inputs_panel, {.x = 0, .y = 44, .width = 370, .height = 256,
                                                            .text = "Inputs"});
    inputs->setObjectName("inputs");
    key_state = label("key_state", "Key (GPIO 17): released", 15, 0, 340, 44, inputs);
    presses = label("presses", "Presses: 0", 15, 56, 340, 44, inputs);
    magnet_state = label("magnet_state", "Magnet (GPIO 27): far", 15, 112, 340, 44, inputs);
    motion_state = label("motion_state", "Motion (GPIO 22): none", 15, 168, 340, 44, inputs);

    auto* ranger = new tavix::widgets::Panel(this, {.x = 410, .y = 72, .width = 370, .height = 170,
                                                    .background = "#e6ecf2"});
    ranger->setObjectName("ranger_panel");
    heading("ranger_heading", "Ranger (GPIO 23/24)", ranger);
    distance = label("distance", "Distance: no reading", 15, 44, 340, 44, ranger);
    proximity = label("proximity", "Nothing within 30 cm", 15, 100, 340, 44, ranger);

    auto* panel = new tavix::widgets::Panel(this, {.x = 410, .y = 262, .width = 370, .height = 110,
                                                   .background = "#e6ecf2"});
    panel->setObjectName("status_panel");
    uptime = label("uptime", "Uptime: 0 s", 15, 33, 190, 44, panel);
    auto* reset = new tavix::widgets::Button(panel, {.text = "Reset", .x = 225, .y = 25, .width = 130,
                                                     .height = 60, .font_size = qint64(18)});
    reset->setObjectName("reset");

    // Which board runs this, and what the program runs without.
    QString footer = QStringLiteral("Board: ") + QString::fromLatin1(tavix::platform::backend_name(tavix::platform::backend()));
    for (const auto& [name, reason] : tavix::get_registry().get_bypassed_info())
        footer += QStringLiteral("   |   ") + name + QStringLiteral(" unavailable: ") + reason;
    auto* board = new CaptionView(this, "board", "transparent", "#5a5a5a", 20, 392, 760, 40, footer, "Arial",
                                  "MiddleCenter", qint64(14), false, true, false);
    board->setObjectName("board");

    the_window = this;
    connect(this, &DemoWindow::uptimeTicked, this, &DemoWindow::show_uptime, Qt::QueuedConnection);
    // Components the window drives itself: the ranger watches for objects within 30 cm and the
    // ticker, started here, counts the seconds.
    tavix::Module& module = tavix::Module::named("main");
    if (auto* echo = qobject_cast<tavix::hardware::EchoRanger*>(module.get("ranger"))) {
        connect(&echo->signals, &tavix::hardware::UltrasonicSignalEmitter::inRange, this, &DemoWindow::show_range);
        try {
            echo->on_object_in_range(30, "cm", 250);
        } catch (const std::exception& e) {
            // A ranger whose pins could not be set up cannot watch; the window still runs.
            print_line(QStringLiteral("[demo] ranger unavailable: ") + QString::fromUtf8(e.what()));
            set_state(distance, QStringLiteral("Distance: ranger unavailable"), kIdle);
        }
    }
    if (auto* ticker = qobject_cast<tavix::hardware::IntervalTicker*>(module.get("ticker"))) ticker->start();
    // The program owns its components: they go, threads joined, before the window and the Qt
    // application do (both ways out, closing and SIGINT, pass through aboutToQuit).
    connect(qApp, &QCoreApplication::aboutToQuit, [] {
        the_window = nullptr;
        tavix::Module& components = tavix::Module::named("main");
        const QStringList names = components.names();
        for (auto it = names.crbegin(); it != names.crend(); ++it) delete components.get(*it);
        components.clear();
    });
    if (on_shown()) QTimer::singleShot(0, this, [this] { on_shown()(this); });
}

QStringList DemoWindow::label_report() const {
    QStringList out;
    for (const CaptionView* l : {key_state, presses, magnet_state, motion_state, distance, proximity, uptime})
        out << l->objectName() + QStringLiteral(": ") + l->text();
    return out;
}

void DemoWindow::reset_click() {
    print_line(QStringLiteral("[demo] reset_click"));
    press_count_ = 0;
    set_state(presses, QStringLiteral("Presses: 0"), kIdle);
}

void DemoWindow::key_press(const QVariantMap& event) {
    const QString channel = tavix::text_form(event.value(QStringLiteral("channel")));
    print_line(QStringLiteral("[demo] key_press: channel ") + channel);
    ++press_count_;
    set_state(key_state, QStringLiteral("Key (GPIO ") + channel + QStringLiteral("): pressed"), kActive);
    set_state(presses, QStringLiteral("Presses: %1").arg(press_count_), kActive);
}

void DemoWindow::key_release() {
    print_line(QStringLiteral("[demo] key_release"));
    set_state(key_state, QStringLiteral("Key (GPIO 17): released"), kIdle);
}

void DemoWindow::hall_change(const QVariantMap& event) {
    auto* hall = qobject_cast<tavix::hardware::HallProbe*>(tavix::Module::named("main").get("hall"));
    if (!hall) return;
    const bool near = hall->is_magnet_detected();
    const std::optional<double> volts = hall->read_analog_voltage();
    print_line(QStringLiteral("[demo] hall_change: channel ") + tavix::text_form(event.value("channel")) +
               (near ? QStringLiteral(", magnet near") : QStringLiteral(", magnet far")));
    const QString reading = volts ? QStringLiteral(" (") + tavix::float_text(*volts) + QStringLiteral(" V)") : QString();
    set_state(magnet_state,
              QStringLiteral("Magnet (GPIO 27): ") + (near ? QStringLiteral("near") : QStringLiteral("far")) + reading,
              near ? kActive : kIdle);
}

void DemoWindow::motion_rise(const QVariantMap& event) {
    print_line(QStringLiteral("[demo] motion_rise: channel ") + tavix::text_form(event.value("channel")));
    set_state(motion_state, QStringLiteral("Motion (GPIO 22): detected"), kAlert);
}

void DemoWindow::thermo_change() {
    // Never runs: the thermometer is registered as bypassed, so nothing binds this handler.
    print_line(QStringLiteral("[demo] thermo_change"));
}

void DemoWindow::show_range(bool in_range, double distance_cm) {
    if (distance_cm < 0) {
        set_state(distance, QStringLiteral("Distance: no echo"), kIdle);
        return;
    }
    const QString cm = tavix::text_form(tavix::round_half_even(distance_cm, 1));
    set_state(distance, QStringLiteral("Distance: ") + cm + QStringLiteral(" cm"), kIdle);
    if (in_range != proximity->text().startsWith(QStringLiteral("Object"))) {
        print_line(QStringLiteral("[demo] range: ") + (in_range ? QStringLiteral("object within 30 cm at ")
                                                                 : QStringLiteral("clear at ")) +
                   cm + QStringLiteral(" cm"));
    }
    set_state(proximity, in_range ? QStringLiteral("Object within 30 cm") : QStringLiteral("Nothing within 30 cm"),
              in_range ? kAlert : kIdle);
}

void DemoWindow::show_uptime(int seconds) { uptime->set_property("text", QStringLiteral("Uptime: %1 s").arg(seconds)); }

} // namespace demo
