#include "tavix/app.h"

#include "tavix/shared/tsan_p.h"

#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/print.h"
#include "tavix/shared/queue_budget_p.h"
#include "tavix/shared/values.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tavix {

// ---- registry ------------------------------------------------------------------------------

HardwareRegistry::HardwareRegistry() = default;
HardwareRegistry::~HardwareRegistry() = default;

void HardwareRegistry::register_(const QString& name, QObject* instance,
                                 std::optional<QString> bypassed_reason) {
    auto it = std::find_if(_components.begin(), _components.end(),
                           [&](const Component& c) { return c.name == name; });
    if (it != _components.end())
        it->instance = instance;
    else
        _components.push_back({name, instance});

    if (bypassed_reason && !bypassed_reason->isEmpty()) {
        auto b = std::find_if(_bypassed.begin(), _bypassed.end(),
                              [&](const auto& e) { return e.first == name; });
        if (b != _bypassed.end())
            b->second = *bypassed_reason;
        else
            _bypassed.emplace_back(name, *bypassed_reason);
    }
}

QObject* HardwareRegistry::get(const QString& name) const {
    for (const auto& c : _components)
        if (c.name == name) return c.instance.data();
    return nullptr;
}

bool HardwareRegistry::is_bypassed(const QString& name) const {
    return std::any_of(_bypassed.begin(), _bypassed.end(),
                       [&](const auto& e) { return e.first == name; });
}

HardwareRegistry::BypassedInfo HardwareRegistry::get_bypassed_info() const { return _bypassed; }

void HardwareRegistry::cleanup() {
    // Walked by index: a component's clean-up may register or clean up itself; the table must
    // not change size underneath the walk, and must never be read past its end.
    const size_t count = _components.size();
    for (size_t i = 0; i < count; ++i) {
        if (_components.size() != count)
            throw std::runtime_error("hardware registry changed size during cleanup");
        if (is_bypassed(_components[i].name)) continue;
        try {
            // A component being deleted on another thread is passed over, or its deletion waits.
            detail::release_unless_leaving(_components[i].instance, [](QObject* object) {
                if (auto* c = dynamic_cast<Cleanable*>(object))
                    c->cleanup();
                else if (auto* c = dynamic_cast<Closable*>(object))
                    c->close();
            });
        } catch (...) {
            // A component's failure to release itself must not keep the others from it.
        }
    }
    if (_components.size() != count)
        throw std::runtime_error("hardware registry changed size during cleanup");
    std::erase_if(_released, [](const QPointer<QObject>& c) { return c.isNull(); });
    for (const Component& c : _components)
        if (c.instance) _released.push_back(c.instance);
    _components.clear();
    _bypassed.clear();
    if (gpio::available()) {
        try {
            gpio::cleanup();
        } catch (...) {
        }
    }
}

HardwareRegistry& get_registry() {
    // Never destroyed: it keeps the program's components reachable to the end (see _released).
    static HardwareRegistry* const registry = new HardwareRegistry;
    return *registry;
}

// ---- bridge --------------------------------------------------------------------------------

namespace {
// How long the GUI thread delivers queued events before it lets the event loop run again:
// input, painting and timers stay responsive under a flood of hardware events. Real time, as
// the person at the screen sees it.
constexpr auto kDeliverySlice = std::chrono::milliseconds(10);

const QEvent::Type kDeliverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

struct HardwareBridge::Queue {
    struct Pending {
        QString name;
        QVariant payload;
        std::size_t source;
    };
    std::mutex mutex;
    std::deque<Pending> events;
    detail::QueueBudget budget;
    QHash<QString, std::size_t> source_index;
    std::vector<QString> source_names;
    bool wake_posted = false;  // a delivery event is on its way to the GUI thread

    std::size_t source_of(const QString& name) {
        const auto it = source_index.constFind(name);
        if (it != source_index.constEnd()) return *it;
        source_names.push_back(name);
        return *source_index.insert(name, source_names.size() - 1);
    }
    QStringList due_lines(bool queue_empty) {
        QStringList lines;
        for (const auto& burst : budget.take_due(queue_empty))
            lines << QStringLiteral("Hardware events dropped for %1: %2 (queue full)")
                         .arg(source_names[burst.source])
                         .arg(burst.dropped);
        return lines;
    }
};

HardwareBridge::HardwareBridge() : QObject(nullptr), _queue(std::make_unique<Queue>()) {}

HardwareBridge::~HardwareBridge() = default;

HardwareBridge* HardwareBridge::instance() {
    // Never destroyed: callbacks on other threads may still emit while the process exits.
    static HardwareBridge* const bridge = [] {
        auto* b = new HardwareBridge;
        if (auto* core = QCoreApplication::instance(); core && core->thread() != b->thread())
            b->moveToThread(core->thread());
        return b;
    }();
    return bridge;
}

void HardwareBridge::emit_from_thread(const QString& event_name, const QVariant& payload, const QString& source) {
    // Every edge event carries a table: decide it without the general truth test.
    const bool has_value = payload.userType() == QMetaType::QVariantMap
                               ? !static_cast<const QVariantMap*>(payload.constData())->isEmpty()
                               : truth(payload);
    const QVariant& sent = has_value ? payload : QVariant(QVariantMap());
    if (QThread::currentThread() == thread()) {
        // A component that reports while it is being released reaches no handler.
        if (handlers_held()) return;
        Q_EMIT hardware_event(event_name, sent);
        return;
    }
    bool post = false;
    {
        std::lock_guard lock(_queue->mutex);
        const std::size_t from = _queue->source_of(source.isEmpty() ? event_name : source);
        if (!_queue->budget.admit(from)) return;
        _queue->events.push_back({event_name, sent, from});
        post = !std::exchange(_queue->wake_posted, true);
    }
    if (post) _post_delivery();
}

void HardwareBridge::_post_delivery() {
    auto* e = new QEvent(kDeliverEvent);
    tsan::release(this);  // the event itself, made here, reaches the GUI thread through Qt's queue
    QCoreApplication::postEvent(this, e);
}

bool HardwareBridge::event(QEvent* e) {
    tsan::acquire(this);
    if (e->type() != kDeliverEvent) return QObject::event(e);
    _deliver_pending();
    return true;
}

void HardwareBridge::_deliver_pending() {
    {
        // From here on an event emitted meanwhile posts a new delivery: a handler that runs a
        // nested event loop (a dialog) still gets later events.
        std::lock_guard lock(_queue->mutex);
        _queue->wake_posted = false;
    }
    const auto slice_end = std::chrono::steady_clock::now() + kDeliverySlice;
    for (;;) {
        if (handlers_held()) return;
        Queue::Pending next;
        QStringList lines;
        bool more = false;
        {
            std::lock_guard lock(_queue->mutex);
            if (_queue->events.empty()) {
                lines = _queue->due_lines(true);
            } else {
                next = std::move(_queue->events.front());
                _queue->events.pop_front();
                _queue->budget.leave(next.source);
                more = true;
                lines = _queue->due_lines(false);
            }
        }
        for (const QString& line : lines) print_line(line);
        if (!more) return;
        try {
            Q_EMIT hardware_event(next.name, next.payload);
        } catch (...) {
            // A receiver of the program's own that throws must not take the event loop down.
            print_line(QStringLiteral("Error in hardware event ") + next.name + QStringLiteral(": ") +
                       QString::fromStdString(error_text(std::current_exception())));
        }
        if (std::chrono::steady_clock::now() >= slice_end) {
            bool post = false;
            {
                std::lock_guard lock(_queue->mutex);
                if (!_queue->events.empty()) post = !std::exchange(_queue->wake_posted, true);
            }
            if (post) _post_delivery();
            return;
        }
    }
}

HardwareBridge::PendingLimits HardwareBridge::pending_limits() const {
    std::lock_guard lock(_queue->mutex);
    const auto limits = _queue->budget.limits();
    return {limits.per_source, limits.total};
}

void HardwareBridge::set_pending_limits(PendingLimits limits) {
    std::lock_guard lock(_queue->mutex);
    _queue->budget.set_limits({limits.per_source, limits.total});
}

std::size_t HardwareBridge::pending() const {
    std::lock_guard lock(_queue->mutex);
    return _queue->events.size();
}

void HardwareBridge::discard_pending() {
    std::deque<Queue::Pending> dropped;  // released outside the lock
    std::lock_guard lock(_queue->mutex);
    dropped.swap(_queue->events);
    _queue->budget.clear();
}

HardwareBridge* get_bridge() { return HardwareBridge::instance(); }

namespace detail {
void cleanup_registry_reporting() {
    const HandlerHoldScope held;
    try {
        get_registry().cleanup();
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error during hardware cleanup: ") + QString::fromUtf8(e.what()));
    }
}
} // namespace detail

// ---- holding the program's handlers while the hardware is released -------------------------

namespace {
// What reaches a handler of the program on the GUI thread: its timers (QTimer, single shots),
// queued calls and signals, and the user's input to its widgets.
bool reaches_program(QEvent::Type type) {
    switch (type) {
    case QEvent::Timer:
    case QEvent::MetaCall:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// An application-wide event filter: sees every event for an object of the GUI thread.
class HandlerHold : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!handlers_held()) return false;
        // An event posted from another thread was made there: its poster released on the
        // receiver's address (see tsan_p.h), as the receiver's own handler acquires.
        tsan::acquire(receiver);
        return reaches_program(event->type());
    }
};
} // namespace

namespace detail {
void hold_handlers_when_ending() {
    auto* core = QCoreApplication::instance();
    if (!core || QThread::currentThread() != core->thread()) return;
    static QPointer<HandlerHold> hold;  // gone with its Qt application
    if (hold) return;
    hold = new HandlerHold(core);
    core->installEventFilter(hold);
    // Emitted only under QCoreApplication::exec(), right after the last window's close event
    // (a window's, or a dialog's of the program closed last): the program ends there.
    if (auto* gui = qobject_cast<QGuiApplication*>(core))
        QObject::connect(gui, &QGuiApplication::lastWindowClosed, hold, [] {
            if (QGuiApplication::quitOnLastWindowClosed()) app._end();
        });
}
} // namespace detail

// ---- application object --------------------------------------------------------------------

namespace {
// Self-pipe: the SIGINT handler only writes one byte; the GUI thread reads it.
int sigint_pipe[2] = {-1, -1};

extern "C" void on_sigint(int) {
    const int saved = errno;
    // The bridge stops delivering at once, so the shutdown is not kept waiting behind queued
    // hardware events, and the program's handlers are held from then on.
    detail::begin_shutdown();
    request_interrupt();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(sigint_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

TavixApp::TavixApp() = default;
TavixApp::~TavixApp() = default;

void TavixApp::_start(int& argc, char** argv) {
    ensure_gpio_patched();
    if (!QCoreApplication::instance())
        _app = std::make_unique<QApplication>(argc, argv);
    get_bridge();
    detail::hold_handlers_when_ending();
    // Connected before the window exists, so before any of the program's own: however the
    // loop stopped, the ending's clean-up runs ahead of what the program does as the
    // application quits (a farewell on a display of its own, deleting its components).
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                     [this] { _end(); });
    for (const auto& [name, reason] : get_registry().get_bypassed_info())
        print_line(QStringLiteral("[WARNING] ") + name + QStringLiteral(" unavailable: ") + reason);
}

void TavixApp::_setup_signal_handler() {
    if (sigint_pipe[0] < 0 && ::pipe2(sigint_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "SIGINT pipe");
    if (!_sigint_notifier) {
        _sigint_notifier = std::make_unique<QSocketNotifier>(sigint_pipe[0], QSocketNotifier::Read);
        QObject::connect(_sigint_notifier.get(), &QSocketNotifier::activated,
                         _sigint_notifier.get(), [this] { _on_signal_pipe(); });
    }
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "sigaction(SIGINT)");
}

void TavixApp::_on_signal_pipe() {
    char buffer[64];
    bool signalled = false;
    while (::read(sigint_pipe[0], buffer, sizeof buffer) > 0) signalled = true;
    if (signalled) handler(SIGINT);
}

namespace {
// The ending's first step: from here on no handler of the program runs, blocking calls end at
// their next step, and what waits for the GUI thread is dropped.
void begin_ending() {
    detail::begin_shutdown();
    request_interrupt();
    get_bridge()->discard_pending();
}
} // namespace

void TavixApp::handler(int) {
    begin_ending();
    _forced_status = 0;
    QCoreApplication::exit(0);
    // Inside the loop (nested ones too, which exit as well) the clean-up waits until the loop
    // has stopped (aboutToQuit): the loop's current pass may still fire timers that fell due,
    // and they must find the components as they were.
    if (!_loop_running) _end();
}

void TavixApp::_end() {
    begin_ending();
    if (std::exchange(_released, true)) return;
    detail::cleanup_registry_reporting();
    // As at a close: the program's own close handling runs, its handlers held.
    if (_screen && _screen->isVisible()) _screen->close();
}

bool TavixApp::_close_ends_program(const QWidget* window) const {
    if (!_loop_running || !QGuiApplication::quitOnLastWindowClosed()) return false;
    if (window->parentWidget() || !window->testAttribute(Qt::WA_QuitOnClose)) return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::none_of(windows.begin(), windows.end(), [window](const QWidget* w) {
        return w != window && w->isVisible() && !w->parentWidget() && w->testAttribute(Qt::WA_QuitOnClose);
    });
}

namespace {
// How long the end of the program waits for the window's jobs. Their blocking calls end at
// the interrupt, their event loops are quit, and the display's operations end at its
// clean-up, so this is only reached by a job that runs on regardless.
constexpr auto kJobGrace = std::chrono::seconds(5);

// Asks the window's jobs (threads in its tree) to stop and waits for them, so that none
// meets the window destroyed. False when one is still running at the end of the grace.
bool end_jobs(QObject* window) {
    const QList<QThread*> jobs = window->findChildren<QThread*>();
    for (QThread* job : jobs) {
        job->requestInterruption();
        job->quit();  // a worker object's thread runs an event loop
    }
    const QDeadlineTimer deadline(kJobGrace);
    return std::all_of(jobs.begin(), jobs.end(), [&](QThread* job) { return job->wait(deadline); });
}
} // namespace

void TavixApp::_run_loop() {
    _setup_signal_handler();
    _loop_running = true;
    int status = QApplication::exec();
    if (_forced_status) status = *_forced_status;
    _end();  // done at aboutToQuit already, unless the loop returned without it
    _loop_running = false;
    _finish(status);
}

void TavixApp::_finish(int status) {
    if (_screen && !end_jobs(_screen.get())) {
        // Destroying the window would destroy a running thread, and Qt aborts then.
        print_line(QStringLiteral("A job of the window is still running; the program ends without waiting for it"));
        // Without the static destructors, which would pull Qt from under the job; the exit
        // hooks still run (relays left open are switched off) and the board is shut down
        // (software PWM stopped, lines released), as a normal exit does.
        gpio::shut_down_board();
        std::_Exit(status);
    }
    // Taken down here, while Qt is whole, not by static destructors after its own are gone.
    _screen.reset();
    _sigint_notifier.reset();
    _app.reset();
    std::exit(status);
}

TavixApp app;

} // namespace tavix
