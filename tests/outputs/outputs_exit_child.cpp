// What happens at a real process exit, started by test_exit_hooks: outputs_exit_child <mode>.
//   relays  relays left open, closed, destroyed and failing when the process ends
//   app     a relay left on when a TavixApp run ends through its window
//   hooks   the hook list itself: order, removal, failures, hooks added at exit and by threads
//   wait    a hook withdrawn by another thread while it runs
// Lines go to standard output; a report registered before the first hook prints the board's
// journal and pin states after every hook has run.
#include "tavix/app.h"
#include "tavix/hardware/RelaySwitch.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/screen.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/print.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavix;
using hardware::RelaySwitch;
namespace sim = tavix::platform::sim;

namespace {

void say(const std::string& line) { print_line(QString::fromStdString(line)); }

const std::vector<int> kReportPins = {17, 22, 23, 24, 25};

void report() {
    for (const std::string& line : sim::journal_text()) say("call " + line);
    for (int pin : kReportPins) {
        const auto s = sim::pin_state(pin);
        std::string state = !s.direction ? "free" : *s.direction == gpio::IN ? "IN" : "OUT";
        if (const auto level = sim::output_level(pin)) state += *level ? " HIGH" : " LOW";
        say("pin " + std::to_string(pin) + " " + state);
    }
    say("open relays " + std::to_string(RelaySwitch::instances().size()));
}

RelaySwitch* relay(int pin, bool active_high) {
    auto* r = new RelaySwitch(pin, active_high, true);
    QObject::connect(r, &RelaySwitch::toggled, [pin](bool on) {
        say("toggled " + std::to_string(pin) + (on ? " True" : " False"));
    });
    return r;
}

// The board and the report first: the report then runs after the hooks, the board's own
// shutdown after the report.
void prepare() {
    ensure_gpio_patched();
    gpio::getmode();
    std::atexit(report);
}

int relays() {
    prepare();
    relay(17, true);                     // left on
    relay(22, true)->close();            // closed before exit
    relay(23, true);                     // its switch-off fails at exit
    delete relay(24, true);              // destroyed before exit: closed, hook withdrawn
    relay(25, false);                    // active low, left on
    sim::clear_journal();
    sim::inject_failure({.op = "output", .pin = 23, .message = "stuck"});
    say("exiting");
    return 0;
}

class Window : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    // The loop ends by the program's own exit(0).
    void setup() override { QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); }); }
};

int app_run(int argc, char** argv) {
    prepare();
    relay(17, true);
    sim::clear_journal();
    say("running");
    tavix::app.run<Window>(argc, argv);
}

int hooks() {
    add_exit_hook([] { say("added first, runs last"); });
    const ExitHookId removed = add_exit_hook([] { say("removed: never runs"); });
    add_exit_hook([] { throw std::runtime_error("a failing hook"); });
    static std::atomic<int> count{0};
    add_exit_hook([] { say("threads' hooks ran " + std::to_string(count.load())); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                const ExitHookId id = add_exit_hook([] { ++count; });
                if (i % 2) remove_exit_hook(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    add_exit_hook([] {
        say("adds one at exit");
        add_exit_hook([] { say("added at exit"); });
    });
    remove_exit_hook(removed);
    remove_exit_hook(removed);  // twice: nothing
    return 0;
}

int wait_mode() {
    static std::thread remover;
    add_exit_hook([] {
        remover.join();
        say("joined");
    });
    static ExitHookId slow = 0;
    slow = add_exit_hook([] {
        remover = std::thread([] {
            remove_exit_hook(slow);
            say("remove returned");
        });
        // Give a remover that does not wait the chance to show it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        say("hook ends");
    });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    say("start");  // the printer is made before any hook, so it outlives them
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "relays") == 0) return relays();
    if (std::strcmp(mode, "app") == 0) return app_run(argc, argv);
    if (std::strcmp(mode, "hooks") == 0) return hooks();
    if (std::strcmp(mode, "wait") == 0) return wait_mode();
    return 2;
}

#include "outputs_exit_child.moc"
