#pragma once
// The application core's process-wide objects: the hardware registry, the bridge that carries
// hardware events from any thread to the GUI thread, and the application object whose run()
// starts a generated program.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "tavix/shared/interrupt.h"

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QApplication;
class QSocketNotifier;
class QWidget;

namespace tavix {

// Components by name and the components the application runs without, with the reason.
// Both tables keep the order in which names were first entered. Not locked: a GUI-thread object.
class HardwareRegistry {
public:
    using BypassedInfo = std::vector<std::pair<QString, QString>>;

    HardwareRegistry();
    ~HardwareRegistry();
    HardwareRegistry(const HardwareRegistry&) = delete;
    HardwareRegistry& operator=(const HardwareRegistry&) = delete;

    // Stores instance under name (replacing, keeping its place). A non-empty reason marks the
    // name bypassed; without one an earlier reason stays.
    void register_(const QString& name, QObject* instance,
                   std::optional<QString> bypassed_reason = std::nullopt);
    // nullptr when the name is absent, holds no object, or its object was destroyed.
    QObject* get(const QString& name) const;
    bool is_bypassed(const QString& name) const;
    // A copy of the bypassed table, in its order.
    BypassedInfo get_bypassed_info() const;

    // Calls cleanup() (else close()) on every live component that is not bypassed, swallowing
    // their errors, empties both tables and releases all GPIO pins. A component that another
    // thread is deleting is passed over, or its deletion waits for its clean-up (see
    // HardwareComponent::guard_leaving). A component whose clean-up
    // changes the number of registered names stops the walk with std::runtime_error; the
    // tables then keep their entries and the pins stay set up.
    void cleanup();

private:
    struct Component {
        QString name;
        QPointer<QObject> instance;
    };
    std::vector<Component> _components;
    BypassedInfo _bypassed;
    // The components released by a clean-up and not destroyed: a program need not delete the
    // components it made for the life of the process, and they stay reachable here (the
    // registry itself is never destroyed), so a leak checker does not count them as lost.
    std::vector<QPointer<QObject>> _released;
};

// Carries hardware events to the GUI thread: emit_from_thread() may be called on any thread.
// Called on the bridge's (GUI) thread it emits hardware_event at once. From another thread the
// event waits in the bridge's queue and the GUI thread emits it, in the order of emission, in
// slices that leave the event loop free for input, painting and the SIGINT shutdown.
//
// The queue is bounded: at most pending_limits().per_source waiting events of one source (the
// component that sent them) and pending_limits().total in all. An event that does not fit is
// dropped and counted, and each burst of drops prints one line naming the source
// ("Hardware events dropped for key: 2500 (queue full)"), so handlers slower than their
// events cost bounded memory.
class HardwareBridge : public QObject {
    Q_OBJECT
public:
    struct PendingLimits {
        std::size_t per_source = 10'000;
        std::size_t total = 100'000;
    };

    // The one bridge of the process, made on the first call.
    static HardwareBridge* instance();
    ~HardwareBridge() override;

    // A payload that is no value or counts as false (empty table, 0, "", false) is sent as an
    // empty QVariantMap; any other payload is passed on as it is (shared, not copied).
    // source names the sender for the queue's bound and its lines; empty: the event's name.
    void emit_from_thread(const QString& event_name, const QVariant& payload = QVariant(),
                          const QString& source = QString());

    PendingLimits pending_limits() const;
    // Both at least 1, else std::invalid_argument. Events already waiting stay.
    void set_pending_limits(PendingLimits limits);
    // Events waiting for the GUI thread.
    std::size_t pending() const;
    // Forgets every waiting event (the application is ending); its drops are not reported.
    void discard_pending();

Q_SIGNALS:
    void hardware_event(const QString& event_name, const QVariant& payload);

protected:
    bool event(QEvent* event) override;

private:
    HardwareBridge();
    void _post_delivery();
    void _deliver_pending();

    struct Queue;
    std::unique_ptr<Queue> _queue;  // waiting events, their bound and the wake-up state
};

HardwareRegistry& get_registry();
HardwareBridge* get_bridge();

namespace detail {
// The registry clean-up as the window's close and the program's ending run it: an error that
// escapes it is printed as one line instead of leaving a Qt event handler. While it runs, the
// program's handlers are held (see handlers_held).
void cleanup_registry_reporting();

// begin_shutdown() and handlers_held() (tavix/shared/interrupt.h): while the handlers are
// held the GUI thread drops the timer events, queued calls and input events addressed to the
// program's objects, the bridge drops hardware events, and the components report nothing from
// their clean-up, so no handler meets a component that is being, or has been, released.
// Installs what holds the handlers (an event filter on the Qt application, and the watch on
// its last window); made once per Qt application, on the GUI thread.
void hold_handlers_when_ending();

// True when the window arguments are exactly one W::Options (that overload of run takes it).
template <class W, class... Args>
concept options_argument =
    requires { typename W::Options; } && sizeof...(Args) == 1 &&
    (std::same_as<std::remove_cvref_t<Args>, typename W::Options> && ...);
} // namespace detail

// The entry point of a generated program: app.run<MainWindow>(argc, argv, {.title = "Demo"}).
class TavixApp {
public:
    TavixApp();
    ~TavixApp();
    TavixApp(const TavixApp&) = delete;
    TavixApp& operator=(const TavixApp&) = delete;

    // Prepares the board, makes the Qt application and the bridge, prints one warning line per
    // bypassed component, constructs the window with W::create<W>(window_args...), installs
    // the SIGINT handling and runs the event loop; the process exits with the loop's result
    // (0 after Ctrl+C), through the program's ending:
    //
    // The ending, whichever way the program ends (Ctrl+C, its last window closed, its own
    // quit() or exit(n), the loop returning for another reason), once:
    //   1. the program's handlers are held for good, the interrupt is raised (blocking calls
    //      end at their next step) and the hardware events waiting for the GUI thread dropped;
    //   2. the registry cleans up, and the window is closed if it is still open;
    //   3. the program's own aboutToQuit handlers run (the loop has stopped);
    //   4. the window's jobs (QThreads in its tree) are asked to stop (requestInterruption,
    //      and quit() of their event loops) and waited for, up to 5 s;
    //   5. the window is destroyed, and the process exits: exit hooks, then the board.
    // A job still running after the 5 s is left as it is: the program prints a line, runs the
    // exit hooks, shuts the board down and exits without destroying the window. Ctrl+C runs
    // step 1 at once and step 2 once the loop has stopped; the last window's close runs steps 1
    // and 2 in its close event; quit() and exit(n) run them once the loop has stopped.
    template <class W, class... Args>
        requires(!detail::options_argument<W, Args...>)
    [[noreturn]] void run(int& argc, char** argv, Args&&... window_args) {
        _start(argc, argv);
        _screen = W::template create<W>(std::forward<Args>(window_args)...);
        _run_loop();
    }
    // The window's named arguments: run<W>(argc, argv, {.title = "T", .width = 320}).
    template <class W>
    [[noreturn]] void run(int& argc, char** argv, const typename W::Options& options) {
        _start(argc, argv);
        _screen = W::template create<W>(options);
        _run_loop();
    }

    // Installs the SIGINT handling: the signal only wakes the GUI thread (self-pipe), which
    // then runs handler().
    void _setup_signal_handler();
    // SIGINT, on the GUI thread: the program ends with status 0. The program's handlers stop
    // at once; while the event loop runs, the loop is left first and the clean-up follows once
    // it has stopped (first thing at aboutToQuit), so that no timer or queued call that fell
    // due meanwhile reaches a component already released. Outside the loop: end() at once.
    void handler(int sig);

    // Steps 1 and 2 of the ending (see run), for every way the program ends; each runs once,
    // and later calls return. GUI thread.
    void _end();
    // True when closing window ends the program: this object's event loop runs, the
    // application quits when its last window closes, and window is the last visible one that
    // counts for that (a top-level window with Qt::WA_QuitOnClose). Called from its close event.
    bool _close_ends_program(const QWidget* window) const;

    QApplication* qt_application() const { return _app.get(); }
    QWidget* screen() const { return _screen.get(); }

private:
    void _start(int& argc, char** argv);
    [[noreturn]] void _run_loop();
    [[noreturn]] void _finish(int status);
    void _on_signal_pipe();

    std::unique_ptr<QApplication> _app;
    std::unique_ptr<QWidget> _screen;
    std::unique_ptr<QSocketNotifier> _sigint_notifier;
    std::optional<int> _forced_status;
    bool _loop_running = false;
    bool _released = false;  // the ending's clean-up has run
};

// The ready application object of the module.
extern TavixApp app;

} // namespace tavix
