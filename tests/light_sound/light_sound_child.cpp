// A program with a buzzer, ended by Ctrl+C (SIGINT), started by test_beep_at_ctrl_c:
// light_sound_child <mode>.
//   handler  a window handler plays a looping alert on the GUI thread
//   thread   a thread of the program's own plays a looping alert
// It prints "ready" once the alert sounds, "alert returned" when start_alert returns, and
// "joined" once the window, closing, has joined the program's thread.
#include "tavix/app.h"
#include "tavix/hardware/BeepDriver.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/screen.h"
#include "tavix/shared/print.h"

#include <QCloseEvent>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace tavix;
using hardware::BeepDriver;
namespace sim = tavix::platform::sim;

namespace {

constexpr int kPin = 25;
const char* mode = "";
BeepDriver* buzzer = nullptr;
std::thread player;

bool sounded() {
    const auto history = sim::pwm_history(kPin);
    return std::any_of(history.begin(), history.end(), [](const sim::PwmEvent& e) { return e.duty == 50.0; });
}

class Window : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override { QTimer::singleShot(0, this, [this] { started(); }); }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (player.joinable()) {
            player.join();
            print_line("joined");
        }
        Screen::closeEvent(event);
    }

private:
    void started() {
        if (std::strcmp(mode, "handler") == 0) {
            print_line("ready");
            buzzer->start_alert("warning", true);
            print_line("alert returned");
        } else {
            player = std::thread([] {
                buzzer->start_alert("error", true);
                print_line("alert returned");
            });
            wait_for_sound();
        }
    }
    void wait_for_sound() {
        if (sounded())
            print_line("ready");
        else
            QTimer::singleShot(1, this, [this] { wait_for_sound(); });
    }
};

} // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "";
    ensure_gpio_patched();
    // A component of the program's module, made before the application runs.
    static BeepDriver module_buzzer(kPin, "PASSIVE");
    buzzer = &module_buzzer;
    get_registry().register_("buzzer", buzzer);
    tavix::app.run<Window>(argc, argv);
}

#include "light_sound_child.moc"
