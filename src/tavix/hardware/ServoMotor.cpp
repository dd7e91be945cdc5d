#include "tavix/hardware/ServoMotor.h"

#include "tavix/hardware/SmoothMovementWorker.h"
#include "tavix/platform/gpio_released_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/tsan_p.h"
#include "tavix/shared/values.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

namespace {

constexpr int kFinalHoldMs = 300;
constexpr int kSettleMs = 350;
constexpr int kCompletionDelayMs = 20;
constexpr int kStopWaitMs = 1000;
constexpr int kCleanupWaitMs = 2000;

const QString kAngle = QStringLiteral("angle");
const QString kSpeed = QStringLiteral("speed");

// A computed time in whole milliseconds, truncated toward zero; limited to the int range, and
// 0 for a value that is no number, so that no conversion is undefined.
int whole_ms(double ms) {
    if (std::isnan(ms)) return 0;
    return static_cast<int>(std::clamp(std::trunc(ms), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// What a QTimer can run: 0..INT_MAX ms (a negative interval would never fire).
int timer_ms(qint64 ms) { return static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)); }

[[noreturn]] void throw_too_long() {
    throw std::invalid_argument("_smooth_move: the way from start_angle to end_angle is too long to divide into steps");
}

void require_finite(double value, const char* operation, const char* name) {
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string(operation) + ": " + name + " must be a finite number, not " +
                                    float_text(value).toStdString());
}

// Timer callbacks and queued deliveries: nothing may leave them into Qt's event loop.
template <class F>
void guarded(const char* where, F&& f) {
    try {
        f();
    } catch (...) {
        print_line(QStringLiteral("Servo %1 failed: %2")
                       .arg(QLatin1String(where), QString::fromStdString(error_text(std::current_exception()))));
    }
}

void register_servo_event_type() {
    static const int id = qRegisterMetaType<ServoEvent>("tavix::hardware::ServoEvent");
    (void)id;
}

} // namespace

QString servo_mode_text(ServoMode mode) {
    switch (mode) {
    case ServoMode::CONTINUOUS: return QStringLiteral("ServoMode.CONTINUOUS");
    case ServoMode::POSITIONAL: return QStringLiteral("ServoMode.POSITIONAL");
    }
    return QStringLiteral("ServoMode.%1").arg(static_cast<int>(mode));
}

QString event_type_text(EventType type) {
    static const char* const names[] = {"MOVE_TO",   "START",     "SWEEP",         "STOP",
                                        "SET_SPEED", "SET_ANGLE", "GET_ANGLE",     "GET_SPEED",
                                        "ON_MOVE_START", "ON_MOVE_COMPLETE", "ON_MOVE_ABORT"};
    const int index = static_cast<int>(type) - 1;
    if (index < 0 || index >= static_cast<int>(std::size(names))) return QStringLiteral("EventType.%1").arg(index + 1);
    return QStringLiteral("EventType.") + QLatin1String(names[index]);
}

ServoEvent::ServoEvent(EventType event_id_, QString component_id_, std::optional<QVariantMap> data_,
                       std::optional<double> timestamp_)
    : event_id(event_id_),
      component_id(std::move(component_id_)),
      data(data_ ? std::move(*data_) : QVariantMap()),
      timestamp(timestamp_ ? *timestamp_
                           : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

// ---- Construction

ServoMotor::ServoMotor(int signal_pin_, ServoMode mode_, const QString& component_id_, int pwm_frequency_,
                       QObject* parent)
    : ServoMotor(signal_pin_, Options{mode_, component_id_, pwm_frequency_, parent}) {}

ServoMotor::ServoMotor(int signal_pin_, const Options& options)
    : HardwareComponent(options.parent),
      signal_pin(signal_pin_),
      mode(options.mode),
      component_id(options.component_id),
      pwm_frequency(options.pwm_frequency) {
    if (!gpio::available())
        throw std::runtime_error("AngleDrive needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    register_servo_event_type();
    for (int t = static_cast<int>(EventType::MOVE_TO); t <= static_cast<int>(EventType::ON_MOVE_ABORT); ++t)
        _event_callbacks[static_cast<EventType>(t)];

    _pwm_off_timer.setSingleShot(true);
    _pwm_off_timer.setTimerType(Qt::PreciseTimer);
    connect(&_pwm_off_timer, &QTimer::timeout, this, &ServoMotor::_turn_off_pwm);
    _completion_timer.setSingleShot(true);
    _completion_timer.setTimerType(Qt::PreciseTimer);
    connect(&_completion_timer, &QTimer::timeout, this,
            [this] { guarded("completion", [this] { _finish_positional_start(_completion_angle); }); });
    _restore_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the settings must not come back before 350 ms.
    _restore_timer.setTimerType(Qt::PreciseTimer);
    connect(&_restore_timer, &QTimer::timeout, this, [this] { guarded("settling", [this] { end_settling(); }); });

    _setup_gpio();
    _connect_signals();
}

ServoMotor::~ServoMotor() {
    try {
        cleanup();
    } catch (...) {
        // Nothing may leave a destructor.
    }
    // Every worker ends here (each one's destructor waits for its thread), while everything
    // its steps touch still exists.
    if (_movement_worker) _movement_worker->request_stop();
    for (auto& w : _retired_workers) w->request_stop();
    _movement_worker.reset();
    _retired_workers.clear();
}

void ServoMotor::_setup_gpio() {
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
    gpio::setwarnings(false);
    gpio::setup(signal_pin, gpio::OUT);
    // A pin whose channel cannot be made may carry another component's channel: it is left as
    // it is.
    _pwm = std::make_unique<gpio::PWM>(signal_pin, pwm_frequency);
    if (mode != ServoMode::POSITIONAL) return;
    try {
        _pwm->start(0);
    } catch (...) {
        // No destructor runs for a constructor that fails: give back the channel and the pin.
        _pwm.reset();
        try {
            gpio::cleanup(signal_pin);
        } catch (...) {
        }
        throw;
    }
    _pwm_started.store(true);
}

void ServoMotor::_connect_signals() {
    connect(this, &ServoMotor::move_started, this, &ServoMotor::_on_internal_move_start);
    connect(this, &ServoMotor::move_completed, this, &ServoMotor::_on_internal_move_complete);
    connect(this, &ServoMotor::move_aborted, this, &ServoMotor::_on_internal_move_abort);
}

// ---- Duty cycles

double ServoMotor::_angle_to_duty(double angle) {
    if (std::isnan(angle)) return 12.5;
    return std::clamp(angle, 0.0, 180.0) / 18.0 + 2.5;
}

double ServoMotor::_speed_to_duty(double speed) {
    if (std::isnan(speed)) return 10.0;
    return 7.5 + 2.5 * std::clamp(speed, -1.0, 1.0);
}

void ServoMotor::_set_pwm_duty(double duty, std::optional<int> hold_ms) {
    try {
        const double d = std::clamp(duty, 0.0, 100.0);
        if (!_pwm_started.load()) {
            _pwm->start(d);
            _pwm_started.store(true);
        } else {
            _pwm->ChangeDutyCycle(d);
        }
        if (pulse_off_enabled.load() && mode == ServoMode::POSITIONAL) {
            const int hold = timer_ms(hold_ms ? *hold_ms : pulse_hold_ms.load());
            // The timer belongs to the servo's thread; a worker's step only asks for it.
            if (QThread::currentThread() == thread())
                _pwm_off_timer.start(hold);
            else
                QMetaObject::invokeMethod(&_pwm_off_timer, "start", Qt::QueuedConnection, Q_ARG(int, hold));
        }
    } catch (...) {
        // A move still stepping while the program ends meets its pin released with all the
        // others: the servo is being let go, which is no error.
        if (handlers_held() && output_released()) return;
        print_line(QStringLiteral("PWM Error: ") + QString::fromStdString(error_text(std::current_exception())));
    }
}

void ServoMotor::_turn_off_pwm() {
    try {
        _pwm->ChangeDutyCycle(0);
    } catch (...) {
        // The switch-off is best effort: a released pin has no pulses anyway.
    }
}

// ---- Operations

bool ServoMotor::output_released() const {
    return _released || gpio::detail::released_by_cleanup(signal_pin);
}

void ServoMotor::require_output() const {
    // One clear refusal instead of a board error at every duty change of the move.
    if (output_released())
        throw std::runtime_error("Servo on GPIO " + std::to_string(signal_pin) + " is cleaned up: its pin is released.");
}

void ServoMotor::require_mode(ServoMode wanted, const char* operation) const {
    if (mode != wanted)
        throw std::invalid_argument(std::string(operation) + " only available in " +
                                    (wanted == ServoMode::POSITIONAL ? "POSITIONAL" : "CONTINUOUS") + " mode");
}

void ServoMotor::set_angle(double angle) {
    require_mode(ServoMode::POSITIONAL, "SET_ANGLE");
    require_finite(angle, "set_angle", "angle");
    _target_angle = angle;
}

void ServoMotor::set_speed(double speed) {
    require_mode(ServoMode::CONTINUOUS, "SET_SPEED");
    require_finite(speed, "set_speed", "speed");
    _target_speed = speed;
}

double ServoMotor::get_angle() const {
    require_mode(ServoMode::POSITIONAL, "GET_ANGLE");
    return _current_angle.load();
}

double ServoMotor::get_speed() const {
    require_mode(ServoMode::CONTINUOUS, "GET_SPEED");
    return _current_speed;
}

void ServoMotor::start() {
    require_output();
    if (mode == ServoMode::POSITIONAL) {
        const double target = _target_angle;
        const double distance = std::abs(target - _current_angle.load());
        const int hold = std::max(pulse_hold_ms.load(), whole_ms(distance / 180.0 * servo_travel_ms));
        _is_moving.store(true);
        // Scheduled before the event is published, so that a listener's stop() cancels it.
        _completion_angle = target;
        _completion_timer.start(timer_ms(qint64(hold) + kCompletionDelayMs));
        _emit_event(EventType::ON_MOVE_START, {{kAngle, target}});
        _apply_angle(target, hold);
        return;
    }
    const double target = _target_speed;
    _is_moving.store(true);
    _emit_event(EventType::ON_MOVE_START, {{kSpeed, target}});
    _apply_speed(target);
}

void ServoMotor::stop() {
    const bool was_moving = _is_moving.load();
    _completion_timer.stop();
    detach_worker(kStopWaitMs);
    restore_saved_settings();
    if (mode == ServoMode::CONTINUOUS) {
        // Duty 0 removes the pulses altogether rather than driving the 7.5 % stop point.
        if (_pwm_started.load() && !output_released()) _pwm->ChangeDutyCycle(0);
        _current_speed = 0.0;
        _is_moving.store(false);
        if (was_moving) _emit_event(EventType::ON_MOVE_COMPLETE, {{kSpeed, 0.0}});
        return;
    }
    _pwm_off_timer.stop();
    // A pin the board's clean-up released has no pulses left to remove.
    if (!output_released()) _pwm->ChangeDutyCycle(0);
    _is_moving.store(false);
    if (was_moving) _emit_event(EventType::ON_MOVE_ABORT, {{QStringLiteral("reason"), QStringLiteral("stop_called")}});
}

void ServoMotor::cleanup() {
    stop();
    if (_movement_worker && _movement_worker->isRunning()) {
        _movement_worker->request_stop();
        _movement_worker->wait(kCleanupWaitMs);
    }
    prune_retired_workers();
    if (_released) return;
    _released = true;
    try {
        _pwm_off_timer.stop();
        if (_pwm_started.load()) _pwm->stop();
        gpio::cleanup(signal_pin);
    } catch (...) {
        print_line(QStringLiteral("Cleanup error: ") + QString::fromStdString(error_text(std::current_exception())));
    }
}

void ServoMotor::_apply_angle(double angle) { _apply_angle(angle, std::nullopt); }

void ServoMotor::_apply_angle(double angle, std::optional<int> hold_ms) {
    _set_pwm_duty(_angle_to_duty(angle), hold_ms);
    _current_angle.store(angle);
}

void ServoMotor::_apply_speed(double speed) {
    _set_pwm_duty(_speed_to_duty(speed));
    _current_speed = speed;
}

void ServoMotor::_restore_settings(int hold_ms, bool pulse_off) {
    pulse_hold_ms.store(hold_ms);
    pulse_off_enabled.store(pulse_off);
}

void ServoMotor::_finish_positional_start(double angle) {
    _is_moving.store(false);
    _emit_event(EventType::ON_MOVE_COMPLETE, {{kAngle, angle}});
}

// ---- Smooth moves

void ServoMotor::move_to(std::optional<double> from_angle, double to_angle, int duration_ms) {
    require_mode(ServoMode::POSITIONAL, "MOVE_TO");
    if (from_angle) require_finite(*from_angle, "move_to", "from_angle");
    require_finite(to_angle, "move_to", "to_angle");
    smooth_move(from_angle, to_angle, duration_ms);
}

void ServoMotor::sweep(double start_angle, double end_angle, int duration_ms) {
    require_mode(ServoMode::POSITIONAL, "SWEEP");
    require_finite(start_angle, "sweep", "start_angle");
    require_finite(end_angle, "sweep", "end_angle");
    _smooth_move(start_angle, end_angle, duration_ms);
}

void ServoMotor::detach_worker(int wait_ms) {
    SmoothMovementWorker* w = _movement_worker.get();
    if (!w) return;
    // Deliveries already queued carry the old number and are dropped; a step after the stop
    // request no longer drives, so the worker is cut off before it has ended.
    ++_move_serial;
    if (w->isRunning()) w->request_stop();
    // Also a worker that is just ending: after the wait nothing of its thread uses the
    // connections cut below (unless the wait ran out).
    if (!w->isFinished()) w->wait(wait_ms);
    tsan::acquire(w);
    disconnect(w, &SmoothMovementWorker::movement_started, nullptr, nullptr);
    disconnect(w, &SmoothMovementWorker::movement_progress, nullptr, nullptr);
    disconnect(w, &SmoothMovementWorker::movement_completed, nullptr, nullptr);
    disconnect(w, &SmoothMovementWorker::movement_aborted, nullptr, nullptr);
    disconnect(w, &QThread::finished, nullptr, nullptr);
}

bool ServoMotor::event(QEvent* e) {
    // Queued deliveries from the workers: what a worker did before emitting comes first.
    if (_movement_worker) tsan::acquire(_movement_worker.get());
    for (const auto& w : _retired_workers) tsan::acquire(w.get());
    return HardwareComponent::event(e);
}

void ServoMotor::prune_retired_workers() {
    std::erase_if(_retired_workers, [](const std::unique_ptr<SmoothMovementWorker>& w) { return w->isFinished(); });
}

void ServoMotor::end_settling() {
    if (!_saved_settings) return;
    const PulseSettings saved = *_saved_settings;
    _saved_settings.reset();
    _restore_settings(saved.hold_ms, saved.pulse_off);
}

void ServoMotor::restore_saved_settings() {
    _restore_timer.stop();
    end_settling();
}

void ServoMotor::_restore_pulse(double end_angle) {
    pulse_off_enabled.store(true);
    pulse_hold_ms.store(kFinalHoldMs);
    _apply_angle(end_angle, std::nullopt);
    _restore_timer.start(kSettleMs);
}

void ServoMotor::_smooth_move(double start_angle, double end_angle, int duration_ms) {
    require_finite(start_angle, "_smooth_move", "start_angle");
    smooth_move(start_angle, end_angle, duration_ms);
}

void ServoMotor::smooth_move(std::optional<double> from_angle, double end_angle, int duration_ms) {
    require_finite(end_angle, "_smooth_move", "end_angle");
    // Checked before anything changes; without a start angle, again once a running move has
    // ended, since its last step may still move the current angle.
    if (!std::isfinite(end_angle - from_angle.value_or(_current_angle.load()))) throw_too_long();

    // A move in progress, a pending completion and an earlier move's final hold or settling
    // all end here; the settings in force before the smooth moves come back, to be saved
    // again for this one.
    _completion_timer.stop();
    detach_worker(kStopWaitMs);
    restore_saved_settings();
    // Asked of the board only now that no worker of ours is inside a board call.
    require_output();
    _pwm_off_timer.stop();
    if (_movement_worker) {
        // One that did not end within the wait is kept until it does.
        if (_movement_worker->isRunning()) _retired_workers.push_back(std::move(_movement_worker));
        _movement_worker.reset();
    }
    prune_retired_workers();

    const double current = _current_angle.load();
    const double start_angle = from_angle ? *from_angle : current;
    if (!std::isfinite(end_angle - start_angle)) throw_too_long();
    _saved_settings = PulseSettings{pulse_hold_ms.load(), pulse_off_enabled.load()};
    pulse_off_enabled.store(false);

    const int pre_delay_ms = std::max(0, whole_ms(std::abs(start_angle - current) / 180.0 * servo_travel_ms));
    _set_pwm_duty(_angle_to_duty(start_angle));
    _current_angle.store(start_angle);

    _movement_worker =
        std::make_unique<SmoothMovementWorker>(start_angle, end_angle, duration_ms, smooth_step_pause_ms, pre_delay_ms);
    SmoothMovementWorker* w = _movement_worker.get();
    const std::uint64_t serial = ++_move_serial;
    // The end of a run, completed or broken off, is published and then held: 300 ms of pulses
    // at the end angle. A listener that starts another move or stops this one cuts the hold.
    auto publish = [this, serial, end_angle](EventType type, bool ends_run) {
        return [this, serial, end_angle, type, ends_run](const QVariantMap& data) {
            if (serial != _move_serial) return;
            guarded("event", [&] { _emit_event(type, data); });
            if (ends_run && serial == _move_serial) guarded("final hold", [&] { _restore_pulse(end_angle); });
        };
    };
    connect(w, &SmoothMovementWorker::movement_started, this, publish(EventType::ON_MOVE_START, false),
            Qt::QueuedConnection);
    // On the worker thread: the step drives the duty itself. A step that slips in after a stop
    // request no longer touches the output.
    connect(w, &SmoothMovementWorker::movement_progress, this,
            [this, w](double angle) {
                if (!w->stop_requested()) _apply_angle(angle, std::nullopt);
            },
            Qt::DirectConnection);
    connect(w, &SmoothMovementWorker::movement_completed, this, publish(EventType::ON_MOVE_COMPLETE, true),
            Qt::QueuedConnection);
    connect(w, &SmoothMovementWorker::movement_aborted, this, publish(EventType::ON_MOVE_ABORT, true),
            Qt::QueuedConnection);

    _is_moving.store(true);
    w->start();
}

// ---- Events

void ServoMotor::_emit_event(EventType event_type, const QVariantMap& data) {
    const ServoEvent event(event_type, component_id, data);
    if (handlers_held()) {
        // stop() from cleanup() while the program ends: only the servo's own bookkeeping.
        if (event_type != EventType::ON_MOVE_START) _is_moving.store(false);
        return;
    }
    switch (event_type) {
    case EventType::ON_MOVE_START: Q_EMIT move_started(event); break;
    case EventType::ON_MOVE_COMPLETE: Q_EMIT move_completed(event); break;
    case EventType::ON_MOVE_ABORT: Q_EMIT move_aborted(event); break;
    default: break;
    }
    const auto it = _event_callbacks.find(event_type);
    if (it == _event_callbacks.end()) return;
    // A copy: listeners filed or removed by a callback count from the next event on.
    const std::vector<Listener> listeners = it->second;
    for (const Listener& listener : listeners) {
        try {
            listener.callback(event);
        } catch (...) {
            print_line(QStringLiteral("Error in event callback for ") + event_type_text(event_type) + QStringLiteral(": ") +
                       QString::fromStdString(error_text(std::current_exception())));
        }
    }
}

ServoMotor::ListenerId ServoMotor::add_event_listener(ListenerKey event_type, Callback callback) {
    const ListenerId id = ++_last_listener_id;
    _event_callbacks[event_type].push_back({id, std::move(callback)});
    return id;
}

bool ServoMotor::remove_event_listener(ListenerKey event_type, ListenerId id) {
    const auto it = _event_callbacks.find(event_type);
    if (it == _event_callbacks.end()) return false;
    auto& list = it->second;
    const auto pos = std::find_if(list.begin(), list.end(), [id](const Listener& l) { return l.id == id; });
    if (pos == list.end()) return false;
    list.erase(pos);
    return true;
}

int ServoMotor::listener_count(ListenerKey event_type) const {
    const auto it = _event_callbacks.find(event_type);
    return it == _event_callbacks.end() ? 0 : static_cast<int>(it->second.size());
}

void ServoMotor::_on_internal_move_start(const ServoEvent&) {}

void ServoMotor::_on_internal_move_complete(const ServoEvent&) { _is_moving.store(false); }

void ServoMotor::_on_internal_move_abort(const ServoEvent&) { _is_moving.store(false); }

} // namespace tavix::hardware
