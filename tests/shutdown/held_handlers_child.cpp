// A program whose handlers would meet released components if the clean-up reported to them:
// a window with a relay member whose relay_toggle(bool), bound by name, lights a character
// display registered before the relay, and a servo in a long smooth move with an ON_MOVE_ABORT
// handler and a Qt connection to move_aborted. The test sends it SIGINT.
//
// Prints "ready" once the relay is on (relay_toggle has run) and the servo moves. Each handler
// prints a line when it runs ("relay_toggle true", "move_aborted", "ON_MOVE_ABORT"), marked
// " while held" when the program's handlers were held then. At exit, after the library's exit
// hooks, it prints "backlight on" or "backlight off" from the simulated backpack.
#include "tavix/app.h"
#include "tavix/hardware/AngleDrive.h"
#include "tavix/hardware/CharDisplay.h"
#include "tavix/hardware/RelaySwitch.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/platform/sim/sim_hd44780.h"
#include "tavix/screen.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/print.h"

#include <QTimer>

#include <memory>
#include <optional>

using namespace tavix;
using namespace tavix::hardware;
namespace sim = tavix::platform::sim;

namespace {

std::shared_ptr<sim::LcdBackpack> backpack;
CharDisplay* lcd = nullptr;

QString held_mark() { return handlers_held() ? QStringLiteral(" while held") : QString(); }

class RelayWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;

    void setup() override {
        relay = new RelaySwitch(23, {.parent = this});
        relay->setObjectName("relay");
        get_registry().register_("relay", relay);
        servo = new AngleDrive("positional", 18);
        get_registry().register_("servo", servo);
        servo->on("ON_MOVE_ABORT", [] { print_line("ON_MOVE_ABORT" + held_mark()); });
        connect(servo, &ServoMotor::move_aborted, this, [] { print_line("move_aborted" + held_mark()); });
        QTimer::singleShot(0, this, [this] {
            lcd->init();
            relay->turn_on();
            servo->move_to(0.0, 180.0, 60000);
            print_line("ready");
        });
    }

public Q_SLOTS:
    void relay_toggle(bool on) {
        print_line(QStringLiteral("relay_toggle ") + (on ? "true" : "false") + held_mark());
        lcd->set_backlight(true);
        lcd->set_cursor(0, on ? 0 : 1);
    }

private:
    RelaySwitch* relay = nullptr;
    AngleDrive* servo = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    ensure_gpio_patched();
    // Added first, so it runs last: after the relay's own hook.
    add_exit_hook([] { print_line(backpack->backlight() ? "backlight on" : "backlight off"); });
    backpack = sim::attach_lcd_backpack(0x27);
    lcd = new CharDisplay({.address = 0x27});
    get_registry().register_("lcd", lcd);
    app.run<RelayWindow>(argc, argv, {.title = "Relay"});
}

#include "held_handlers_child.moc"
