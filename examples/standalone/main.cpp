// A small generated-style program: one window, a label, a button with a _click handler, and
// a key on GPIO 17 whose _press handler counts presses.
//
// TAVIX_STANDALONE_QUIT_MS=<ms> closes the window after that time (used by the test suite).
#include <tavix/app.h>
#include <tavix/screen.h>
#include <tavix/shared/module.h>
#include <tavix/shared/print.h>
#include <tavix/widgets/Button.h>
#include <tavix/widgets/CaptionView.h>

#include <QTimer>

using namespace tavix;

class MainWindow : public Screen {
    Q_OBJECT
    Q_CLASSINFO("module", "main")
public:
    using Screen::Screen;

    void setup() override {
        status = new widgets::CaptionView(this, "status", "#ffffff", "#202020", 20, 20, 260, 40, "Press Go",
                                          "Arial", "MiddleCenter", qint64(14), false, false, false);
        status->setObjectName("status");
        go = new widgets::Button(this, {.text = "Go", .x = 20, .y = 80});
        go->setObjectName("go");
        if (const int ms = qEnvironmentVariableIntValue("TAVIX_STANDALONE_QUIT_MS"); ms > 0)
            QTimer::singleShot(ms, this, [this] {
                go->click();
                print_line(QStringLiteral("standalone: ") + status->text());
                close();
            });
    }

public Q_SLOTS:
    void go_click() { status->set_property("text", QStringLiteral("Go pressed")); }

private:
    widgets::CaptionView* status = nullptr;
    widgets::Button* go = nullptr;
};

int main(int argc, char** argv) {
    app.run<MainWindow>(argc, argv, {.title = "Tavix standalone", .width = 300, .height = 140});
}

#include "main.moc"
