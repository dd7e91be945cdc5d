// A generated program in miniature, started by test_run: core_run_child <mode>.
//   exit-code  the loop ends with QCoreApplication::exit(7)
//   close      the window closes itself; the registered component is cleaned up
//   warnings   two bypassed components, reported before the window exists
//   args       window arguments, positional and named
//   sigint     prints "ready" once the loop runs, then waits for SIGINT
//   no-gpio    (TAVIX_BOARD=none) widget handlers bound, hardware handlers not
#include "core/core_components.h"

#include "tavix/app.h"
#include "tavix/screen.h"
#include "tavix/shared/module.h"
#include "tavix/shared/print.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QTimer>

#include <cstring>

using namespace tavix;

namespace {

const char* mode = "";

class Printing : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    void cleanup() override { print_line("cleanup comp"); }
};

// Components of the program's module, as a generated program keeps them.
Printing comp;
test::EdgeProbe key("key");

QString size_text(const QWidget* w) { return QStringLiteral("%1x%2").arg(w->width()).arg(w->height()); }

class ChildWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        print_line("constructing " + windowTitle() + " " + size_text(this));
        auto* opt = new QCheckBox(this);
        opt->setObjectName("opt");
        QTimer::singleShot(0, this, [this] { started(); });
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        print_line("closing");
        Screen::closeEvent(event);
    }

public Q_SLOTS:
    void opt_toggle() { print_line("opt_toggle"); }
    void key_press() { print_line("key_press"); }

private:
    void started() {
        if (std::strcmp(mode, "exit-code") == 0) QCoreApplication::exit(7);
        if (std::strcmp(mode, "close") == 0 || std::strcmp(mode, "warnings") == 0 || std::strcmp(mode, "args") == 0)
            close();
        if (std::strcmp(mode, "sigint") == 0) print_line("ready");
        if (std::strcmp(mode, "no-gpio") == 0) {
            findChild<QCheckBox*>("opt")->setChecked(true);
            print_line(QStringLiteral("handlers %1").arg(Screen::_event_handlers().size()));
            print_line(QStringLiteral("journal %1").arg(test::Journal::lines().join(',')));
            close();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) mode = argv[1];
    Module::named("main").set("key", &key);
    get_registry().register_("comp", &comp);
    get_registry().register_("key", &key);
    if (std::strcmp(mode, "warnings") == 0) {
        get_registry().register_("dht", nullptr, QString("sensor not found"));
        get_registry().register_("lcd", nullptr, QString("no I2C device at 0x27"));
        get_registry().register_("dht", nullptr, QString("still not found"));
    }
    if (std::strcmp(mode, "args") == 0) {
        if (argc > 2 && std::strcmp(argv[2], "named") == 0) app.run<ChildWindow>(argc, argv, {.title = "Named", .width = 320});
        app.run<ChildWindow>(argc, argv, "Positional", 300, "200");
    }
    app.run<ChildWindow>(argc, argv);
}

#include "core_run_child.moc"
