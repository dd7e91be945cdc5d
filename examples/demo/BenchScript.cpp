#include "BenchScript.h"

#include "DemoWindow.h"

#include <tavix/platform/sim/i2c_sim.h>
#include <tavix/platform/sim/sim_ads1115.h>
#include <tavix/platform/sim/sim_board.h>
#include <tavix/platform/sim/sim_ranger.h>
#include <tavix/shared/print.h>

#include <QAbstractButton>
#include <QDir>
#include <QPixmap>
#include <QTimer>

namespace demo {

namespace sim = tavix::platform::sim;
using tavix::print_line;

BenchScript::BenchScript(BenchPins pins) : pins_(pins) {
    // The bench runs in real time, whatever the environment says about tests.
    sim::set_virtual_clock(false);
    // Idle levels: key up (pull-up), no magnet (active-low comparator high), no motion.
    sim::set_input(pins_.key, 1);
    sim::set_input(pins_.hall, 1);
    sim::set_input(pins_.motion, 0);
    ranger_ = sim::attach_ranger(pins_.trigger, pins_.echo);
    ranger_->set_distance_cm(80.0);
    adc_ = std::make_shared<sim::SimADS1115>();
    adc_->set_voltage(0, 0.412);
    sim::i2c().attach(pins_.adc_address, adc_);
}

BenchScript::~BenchScript() = default;

void BenchScript::step(int after_ms, std::function<void()> action) { steps_.push_back({after_ms, std::move(action)}); }

// Each step waits for the one before it, so gaps never shrink when the machine is slow: a
// press and its release always stay further apart than the key's 200 ms debounce.
void BenchScript::run_from(std::size_t index) {
    if (index >= steps_.size()) return;
    QTimer::singleShot(steps_[index].after_ms, Qt::PreciseTimer, this, [this, index] {
        if (!window_) return;
        steps_[index].action();
        run_from(index + 1);
    });
}

void BenchScript::start(DemoWindow* window, bool headless, QString screenshot_path) {
    window_ = window;
    headless_ = headless;
    screenshot_path_ = std::move(screenshot_path);
    steps_.clear();
    print_line(QStringLiteral("[bench] script started"));

    auto key = [this](int level) { return [this, level] { sim::set_input(pins_.key, level); }; };
    auto object_at = [this](double cm) { return [this, cm] { ranger_->set_distance_cm(cm); }; };
    // Two presses of the key.
    step(600, key(0));
    step(400, key(1));
    step(400, key(0));
    step(300, key(1));
    // A magnet comes near the hall probe while an object approaches the ranger.
    step(300, [this] {
        adc_->set_voltage(0, 2.846);
        sim::set_input(pins_.hall, 0);
    });
    for (double cm : {73.2, 66.4, 59.6, 52.8}) step(300, object_at(cm));
    step(100, [this] {
        adc_->set_voltage(0, 0.433);
        sim::set_input(pins_.hall, 1);
    });
    for (double cm : {46.0, 39.2, 32.4}) step(300, object_at(cm));
    // Motion in front of the PIR as the object comes within 30 cm.
    step(100, [this] { sim::set_input(pins_.motion, 1); });
    for (double cm : {25.6, 18.8, 12.0}) step(300, object_at(cm));
    step(100, [this] { sim::set_input(pins_.motion, 0); });
    // A third press, then someone taps Reset on the screen, then one more press.
    step(300, key(0));
    step(300, key(1));
    step(300, [this] {
        if (auto* reset = window_->findChild<QAbstractButton*>(QStringLiteral("reset"))) reset->click();
    });
    step(400, key(0));
    step(300, key(1));
    step(700, [this] { finish(); });
    run_from(0);
}

void BenchScript::finish() {
    print_line(QStringLiteral("[bench] script finished"));
    if (!headless_) {
        // With a display the bench goes on until the window is closed.
        ranger_->set_distance_cm(80.0);
        QTimer::singleShot(1500, this, [this] {
            if (window_) start(window_, false, screenshot_path_);
        });
        return;
    }
    finish_headless(window_, screenshot_path_);
}

void finish_headless(DemoWindow* window, const QString& screenshot_path) {
    const QPixmap shot = window->grab();
    if (shot.save(screenshot_path, "PNG"))
        print_line(QStringLiteral("[demo] screenshot saved to ") + QDir::toNativeSeparators(screenshot_path));
    else
        print_line(QStringLiteral("[demo] could not save the screenshot to ") + screenshot_path);
    for (const QString& line : window->label_report()) print_line(QStringLiteral("[demo] label ") + line);
    window->close();
}

} // namespace demo
