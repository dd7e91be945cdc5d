#include "tavix/hardware/RelaySwitch.h"

#include "tavix/hardware/switched_outputs_p.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_released_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

namespace {

// The relays constructed and not yet closed, in the order they joined.
struct OpenRelays {
    std::mutex mutex;
    std::vector<RelaySwitch*> relays;
};

OpenRelays& open_relays() {
    // Never destroyed: relays that are static objects leave it during static destruction.
    static OpenRelays* const set = new OpenRelays;
    return *set;
}

void join_open(RelaySwitch* relay) {
    OpenRelays& set = open_relays();
    std::lock_guard lock(set.mutex);
    set.relays.push_back(relay);
}

void leave_open(RelaySwitch* relay) {
    OpenRelays& set = open_relays();
    std::lock_guard lock(set.mutex);
    std::erase(set.relays, relay);
}

} // namespace

RelaySwitch::RelaySwitch(double pin_arg, bool active_high, std::optional<bool> initial, QObject* parent)
    : HardwareComponent(parent), pin(detail::pin_parameter(pin_arg, "pin")), ACTIVE_HIGH(active_high) {
    detail::select_bcm_numbering();
    join_open(this);
    try {
        gpio::setup(pin, gpio::OUT, {.initial = level_for(initial.value_or(false))});
        _exit_hook = add_exit_hook([this] { _atexit_silence(); });
        _timer = new QTimer(this);
        connect(_timer, &QTimer::timeout, this, &RelaySwitch::_check_state);
    } catch (...) {
        // No destructor runs for a relay that was never made: nothing may keep referring to it.
        if (_exit_hook) remove_exit_hook(*_exit_hook);
        leave_open(this);
        throw;
    }
}

RelaySwitch::RelaySwitch(double pin_arg, const Options& options)
    : RelaySwitch(pin_arg, options.ACTIVE_HIGH, options.initial, options.parent) {}

RelaySwitch::~RelaySwitch() {
    // The hook first: once it is withdrawn, nothing at exit can reach this relay.
    if (_exit_hook) remove_exit_hook(*_exit_hook);
    try {
        close();
    } catch (...) {
    }
}

int RelaySwitch::level_for(bool on) const { return on == ACTIVE_HIGH ? gpio::HIGH : gpio::LOW; }

void RelaySwitch::_ensure_open() const {
    if (_closed) throw std::runtime_error("Relay on GPIO " + std::to_string(pin) + " is closed.");
}

bool RelaySwitch::get_status() {
    _ensure_open();
    const int raw = gpio::input(pin);
    return ACTIVE_HIGH ? raw != gpio::LOW : raw == gpio::LOW;
}

void RelaySwitch::_emit_if_changed() {
    const bool current = get_status();
    if (_last_state != current) {
        _last_state = current;  // receivers already read the new state
        // close() and the exit hook switch off while the program ends: no handler hears it.
        if (!handlers_held()) Q_EMIT toggled(current);
    }
}

bool RelaySwitch::turn_on() {
    _ensure_open();
    gpio::output(pin, level_for(true));
    _emit_if_changed();
    return true;
}

bool RelaySwitch::turn_off() {
    _ensure_open();
    gpio::output(pin, level_for(false));
    _emit_if_changed();
    return false;
}

bool RelaySwitch::toggle() {
    _ensure_open();
    const QPointer<RelaySwitch> self(this);
    const int relay_pin = pin;
    if (get_status())
        turn_off();
    else
        turn_on();
    // A receiver of toggled may have destroyed the relay, which closed it.
    if (!self) throw std::runtime_error("Relay on GPIO " + std::to_string(relay_pin) + " is closed.");
    return get_status();
}

void RelaySwitch::start_event_update(int interval_ms) {
    _ensure_open();
    if (interval_ms < 0)
        throw std::invalid_argument("interval_ms must be 0 or more (got " + std::to_string(interval_ms) + ")");
    _last_state = get_status();
    _timer->start(interval_ms);
}

void RelaySwitch::stop_event_update() {
    if (_timer->thread() == QThread::currentThread())
        _timer->stop();
    else
        QMetaObject::invokeMethod(_timer, &QTimer::stop, Qt::QueuedConnection);
}

void RelaySwitch::_check_state() {
    if (_closed) return;
    try {
        _emit_if_changed();
    } catch (...) {
        print_line(QString::fromStdString("Error while checking relay on GPIO " + std::to_string(pin) + ": " +
                                          error_text(std::current_exception())));
    }
}

void RelaySwitch::close() {
    if (_closed) return;
    // A pin that the board's clean-up already released stays so: setting it up again as an
    // input would take it back.
    if (!gpio::detail::released_by_cleanup(pin)) {
        const QPointer<RelaySwitch> self(this);
        try {
            turn_off();
        } catch (...) {
            // Closing goes on: the pin is released all the same.
        }
        if (!self) return;  // a receiver of toggled destroyed the relay; its destructor closed it
        try {
            gpio::setup(pin, gpio::IN);
        } catch (...) {
        }
    }
    // A later tick would find the relay closed: stop the ticks altogether.
    stop_event_update();
    _closed = true;
    leave_open(this);
}

void RelaySwitch::close_all() {
    std::vector<QPointer<RelaySwitch>> snapshot;
    {
        OpenRelays& set = open_relays();
        std::lock_guard lock(set.mutex);
        snapshot.assign(set.relays.begin(), set.relays.end());
    }
    for (const auto& relay : snapshot)
        if (relay) relay->close();
}

std::vector<RelaySwitch*> RelaySwitch::instances() {
    OpenRelays& set = open_relays();
    std::lock_guard lock(set.mutex);
    return set.relays;
}

void RelaySwitch::scoped(const std::function<void(RelaySwitch&)>& body) {
    detail::run_scoped([&] { body(*this); }, [this] { close(); });
}

void RelaySwitch::_atexit_silence() {
    try {
        if (_closed || gpio::detail::released_by_cleanup(pin)) return;
        const QPointer<RelaySwitch> self(this);
        turn_off();
        if (!self) return;
        gpio::setup(pin, gpio::IN);
    } catch (...) {
        // The process is ending; a relay that cannot be switched off keeps its pin as it is.
    }
}

} // namespace tavix::hardware
