// The Tavix demo, written the way the code generator writes a program: components made at
// start-up and published in the module table "main" under their names, registered with the
// registry (one of them bypassed), then TavixApp::run with the window class.
//
// On the simulated board a scripted bench drives the inputs. Without a display (offscreen
// platform) it runs the script once, saves a screenshot, prints where and exits.
//   TAVIX_DEMO_SCREENSHOT  where to save the screenshot (default: <temp>/tavix-demo.png)
#include "BenchScript.h"
#include "DemoWindow.h"

#include <tavix/app.h>
#include <tavix/hardware/EchoRanger.h>
#include <tavix/hardware/HallProbe.h>
#include <tavix/hardware/IntervalTicker.h>
#include <tavix/hardware/KeySwitch.h>
#include <tavix/hardware/MotionProbe.h>
#include <tavix/platform/gpio.h>
#include <tavix/platform/sim/sim_board.h>
#include <tavix/shared/gpio_shared.h>
#include <tavix/shared/module.h>
#include <tavix/shared/print.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <atomic>
#include <exception>
#include <memory>

using namespace tavix;
using namespace tavix::hardware;

namespace {

// Publishes a component the way generated code does: object name, module table, registry.
template <class C>
C* publish(const char* name, C* component) {
    component->setObjectName(QString::fromLatin1(name));
    Module::named("main").set(QString::fromLatin1(name), component);
    get_registry().register_(QString::fromLatin1(name), component);
    return component;
}

std::atomic<int> uptime_seconds{0};

// On the ticker's thread: the window's signal carries the count to the GUI thread.
void tick() {
    const int seconds = ++uptime_seconds;
    if (demo::DemoWindow* w = demo::DemoWindow::live()) Q_EMIT w->uptimeTicked(seconds);
}

} // namespace

int main(int argc, char** argv) {
    ensure_gpio_patched();
    const bool on_sim = platform::sim::active();
    std::unique_ptr<demo::BenchScript> bench;
    if (on_sim) bench = std::make_unique<demo::BenchScript>();

    publish("key", new KeySwitch(17, gpio::PUD_UP));
    publish("motion", new MotionProbe(22, gpio::PUD_DOWN));
    try {
        // Analog side on, no channel: the broker picks a free channel of a present ADS1115.
        publish("hall", new HallProbe({.digital_pin = 27, .analog_enabled = true}));
    } catch (const std::exception& e) {
        get_registry().register_("hall", nullptr, QString::fromUtf8(e.what()));
    }
    publish("ranger", new EchoRanger(23, 24));
    publish("ticker", new IntervalTicker(1000, true, tick));
    // No DS18B20 on this board: the program runs without it.
    get_registry().register_("thermo", nullptr, QStringLiteral("no DS18B20 found on the 1-wire bus"));

    if (bench) {
        demo::DemoWindow::on_shown() = [&bench](demo::DemoWindow* window) {
            const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen");
            QString shot = qEnvironmentVariable("TAVIX_DEMO_SCREENSHOT");
            if (shot.isEmpty()) shot = QDir::temp().filePath(QStringLiteral("tavix-demo.png"));
            bench->start(window, headless, shot);
        };
    }

    app.run<demo::DemoWindow>(argc, argv,
                              {.title = "Tavix demo", .width = 800, .height = 480, .background = "#fafafa"});
}
