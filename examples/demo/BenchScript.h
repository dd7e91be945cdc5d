#pragma once
// The scripted bench of the simulated board: it wires simulated parts to the pins and drives
// them over a few seconds (key presses, a magnet coming near and going away, an object
// approaching the ranger, motion), so that a person watching sees the handlers work.
// Headless, it saves a screenshot at the end, prints the labels and closes the window.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tavix::platform::sim {
class Ranger;
class SimADS1115;
} // namespace tavix::platform::sim

namespace demo {

class DemoWindow;

struct BenchPins {
    int key = 17;
    int hall = 27;
    int motion = 22;
    int trigger = 23;
    int echo = 24;
    int adc_address = 0x48;
};

// Headless end of a run: saves the window to screenshot_path, prints where and the labels,
// and closes the window (which ends the program).
void finish_headless(DemoWindow* window, const QString& screenshot_path);

class BenchScript : public QObject {
    Q_OBJECT
public:
    // Attaches the simulated parts; call before the components are made.
    explicit BenchScript(BenchPins pins = {});
    ~BenchScript() override;

    // Runs the script on the window; headless runs end with screenshot_path saved and the
    // window closed, others repeat the script until the window is closed.
    void start(DemoWindow* window, bool headless, QString screenshot_path);

private:
    // Adds a step that runs after_ms after the step before it.
    void step(int after_ms, std::function<void()> action);
    void run_from(std::size_t index);
    void finish();

    BenchPins pins_;
    std::shared_ptr<tavix::platform::sim::Ranger> ranger_;
    std::shared_ptr<tavix::platform::sim::SimADS1115> adc_;
    QPointer<DemoWindow> window_;
    bool headless_ = false;
    QString screenshot_path_;
    struct Step {
        int after_ms;
        std::function<void()> action;
    };
    std::vector<Step> steps_;
};

} // namespace demo
