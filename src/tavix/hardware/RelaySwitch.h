#pragma once
// A relay module (KY-019 kind) on one GPIO output pin. Switches on, off and over, reads its
// state back from the pin, and reports each change of state it sees through toggled(bool),
// also changes made by others to the pin while its polling timer runs.
//
// Errors are raised, never printed: a closed relay refuses every operation but close and
// stop_event_update with std::runtime_error "Relay on GPIO <pin> is closed.", and the GPIO
// library's errors pass to the caller.
//
// Releasing the pin: close() switches the relay off and sets its pin up as an input. The
// registry's clean-up calls it (the relay is Closable), so does the destructor, and so does
// scoped(). A relay still open at normal process exit is switched off and its pin set up as
// an input by its exit hook; a relay destroyed earlier withdraws that hook. A pin that the
// board's clean-up has already released is left alone by both. While the program's handlers
// are held (the registry's clean-up, the application ending) a switch-off reports nothing.
//
// Threads: the relay takes no lock. Its timer and the toggled emissions of a tick run on the
// thread that constructed it (normally the GUI thread); the operations and their emissions
// run on the caller's thread; the exit hook runs on the thread that ends the process. The
// set of open relays is guarded.
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/exit_hooks.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace tavix::hardware {

class RelaySwitch : public HardwareComponent, public Closable {
    Q_OBJECT
public:
    struct Options {
        bool ACTIVE_HIGH = true;              // on while the pin is HIGH; false: on while LOW
        std::optional<bool> initial{};        // the starting state; no value: off
        QObject* parent = nullptr;
    };

    // pin is cut toward zero (NaN and infinities: tavix::TypeError). Joins the set of open
    // relays, sets the pin up as an output at the starting level, adds the exit hook and
    // makes the idle polling timer. Emits nothing. A failure passes on, and the relay is then
    // in no set and has no hook.
    explicit RelaySwitch(double pin, bool ACTIVE_HIGH = true, std::optional<bool> initial = std::nullopt,
                         QObject* parent = nullptr);
    RelaySwitch(double pin, const Options& options);
    // Withdraws the exit hook (waiting for it, if it runs on another thread), then close(),
    // ignoring any failure.
    ~RelaySwitch() override;

    // Drive the on (off) level, then report a change; return true (false).
    bool turn_on();
    bool turn_off();
    // Switches to the opposite of the state read from the pin; returns the state read after.
    bool toggle();
    // The state read from the pin: true when it is at the on level.
    bool get_status();

    // Remembers the current state without reporting it, then (re)starts the polling timer with
    // interval_ms (0 or more, else std::invalid_argument); each tick reports a change.
    void start_event_update(int interval_ms = 500);
    void stop_event_update();

    // Switches off and sets the pin up as an input, ignoring the failure of each, stops the
    // polling timer, marks the relay closed and leaves the set of open relays. Later calls do
    // nothing. Never fails.
    void close() override;
    // Closes every open relay, on a snapshot of the set. The first failure passes on.
    static void close_all();
    // The relays constructed and not yet closed.
    static std::vector<RelaySwitch*> instances();

    // Runs body with this relay, then close(), also when body fails; body's error passes on.
    void scoped(const std::function<void(RelaySwitch&)>& body);

    const int pin;
    const bool ACTIVE_HIGH;

    // State for inspection.
    bool closed() const { return _closed; }
    // The state last reported through toggled or remembered by start_event_update.
    std::optional<bool> last_state() const { return _last_state; }
    const QTimer& timer() const { return *_timer; }

public Q_SLOTS:
    // A tick of the polling timer: reports a change. Does nothing on a closed relay; a failed
    // read is printed ("Error while checking relay on GPIO <pin>: <error>"), never raised.
    void _check_state();

Q_SIGNALS:
    // The new state, when a read differs from the last reported state.
    void toggled(bool state);

private:
    void _ensure_open() const;
    void _emit_if_changed();
    void _atexit_silence();
    int level_for(bool on) const;

    bool _closed = false;
    std::optional<bool> _last_state;
    QTimer* _timer = nullptr;
    std::optional<ExitHookId> _exit_hook;
};

} // namespace tavix::hardware
