// A generated program in miniature, started by test_run: core_run_child <mode>.
//   exit-code  the loop ends with QCoreApplication::exit(7)
//   close      the window closes itself; the registered component is cleaned up
//   warnings   two bypassed components, reported before the window exists
//   args       window arguments, positional and named
//   sigint     prints "ready" once the loop runs, then waits for SIGINT
//   no-gpio    (TAVIX_BOARD=none) widget handlers bound, hardware handlers not
//   sigint-timers  like sigint, with two periodic timers (0 ms and 5 ms) whose handler prints
//              "handler after cleanup" if it ever runs once a component's clean-up has begun;
//              that clean-up takes 50 ms, so the timers are overdue when it ends; prints
//              "about to quit" from the program's own aboutToQuit handler
//   close-timers   the same timers; the window closes itself from a handler
//   two-windows    a second window is open when the first closes itself: the hardware is
//              released, the program goes on ("second alive" from the second window's timer)
//              until the second window closes itself
//   flood      a key on the simulated board floods edges into a handler that takes 1 ms:
//              once kFloodRuns handler runs are done it prints
//              "flooded <heap before> <heap now> <runs>" and floods on until SIGINT, whose
//              clean-up stops it: "cleanup flood <runs>"
#include "core/core_components.h"
#include "doubles/pin_flood.h"

#include "tavix/app.h"
#include "tavix/screen.h"
#include "tavix/shared/module.h"
#include "tavix/shared/print.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// A clean-up that takes long enough for the program's timers to fall due meanwhile.
std::atomic<bool> slow_cleanup_begun{false};
class SlowCleanup : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    void cleanup() override {
        if (slow_cleanup_begun.exchange(true)) return;
        print_line("cleanup slow");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};
SlowCleanup slow;
test::EdgeProbe key("key");

QString size_text(const QWidget* w) { return QStringLiteral("%1x%2").arg(w->width()).arg(w->height()); }

// The program's other window: it shows it is still served after the first window's close,
// then closes itself, the close that ends the program.
class SecondWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        QTimer::singleShot(20, this, [this] {
            print_line("second alive");
            close();
        });
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        print_line("second closing");
        Screen::closeEvent(event);
    }
};

class ChildWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        print_line("constructing " + windowTitle() + " " + size_text(this));
        auto* opt = new QCheckBox(this);
        opt->setObjectName("opt");
        QTimer::singleShot(0, this, [this] { started(); });
        if (std::strncmp(mode, "sigint-", 7) == 0 || std::strncmp(mode, "close-", 6) == 0) {
            // What a program does as the application quits comes after the clean-up.
            connect(qApp, &QCoreApplication::aboutToQuit, [] { print_line("about to quit"); });
            for (int interval : {0, 5}) {
                auto* timer = new QTimer(this);
                connect(timer, &QTimer::timeout, this, &ChildWindow::tick);
                timer->start(interval);
            }
        }
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        print_line("closing");
        Screen::closeEvent(event);
    }

public Q_SLOTS:
    void opt_toggle() { print_line("opt_toggle"); }
    void key_press() { print_line("key_press"); }
    void tick() {
        static bool reported = false;
        if (slow_cleanup_begun && !std::exchange(reported, true)) print_line("handler after cleanup");
    }

private:
    std::unique_ptr<SecondWindow> second_;

    void started() {
        if (std::strcmp(mode, "exit-code") == 0) QCoreApplication::exit(7);
        if (std::strcmp(mode, "close") == 0 || std::strcmp(mode, "warnings") == 0 || std::strcmp(mode, "args") == 0)
            close();
        if (std::strcmp(mode, "sigint") == 0 || std::strcmp(mode, "sigint-timers") == 0) print_line("ready");
        if (std::strcmp(mode, "close-timers") == 0)
            QTimer::singleShot(20, this, [this] { close(); });
        if (std::strcmp(mode, "two-windows") == 0) {
            second_ = Screen::create<SecondWindow>(QStringLiteral("Second"));
            close();
        }
        if (std::strcmp(mode, "no-gpio") == 0) {
            findChild<QCheckBox*>("opt")->setChecked(true);
            print_line(QStringLiteral("handlers %1").arg(Screen::_event_handlers().size()));
            print_line(QStringLiteral("journal %1").arg(test::Journal::lines().join(',')));
            close();
        }
    }
};

// ---- flood

constexpr int kFloodPin = 17;
constexpr long kFloodRuns = 500;  // half a second of handler time at least
std::atomic<long> flood_runs{0};

// Bytes the program holds on the heap (not what the allocator keeps for reuse or quarantine).
long long heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#endif
}

class FloodWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        QTimer::singleShot(0, this, [] { start_flood(); });
    }

public Q_SLOTS:
    void pad_change() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++flood_runs;
    }

private:
    static void start_flood();
};

test::KeyFlood flood(kFloodPin, [] { print_line(QStringLiteral("cleanup flood %1").arg(flood_runs.load())); });

void FloodWindow::start_flood() {
    static long long before = 0;
    static bool reported = false;  // the flood's thread only
    before = heap_in_use();
    flood.start([](long) {
        if (!reported && flood_runs.load() >= kFloodRuns) {
            reported = true;
            print_line(QStringLiteral("flooded %1 %2 %3").arg(before).arg(heap_in_use()).arg(flood_runs.load()));
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) mode = argv[1];
    if (std::strcmp(mode, "flood") == 0) {
        flood.install();
        app.run<FloodWindow>(argc, argv);
    }
    Module::named("main").set("key", &key);
    get_registry().register_("comp", &comp);
    get_registry().register_("key", &key);
    if (std::strcmp(mode, "sigint-timers") == 0 || std::strcmp(mode, "close-timers") == 0)
        get_registry().register_("slow", &slow);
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
