#pragma once
// A hobby servo (SG90 kind) on one GPIO pin, driven by the board's software PWM. A
// POSITIONAL servo turns to an angle of 0..180 degrees (pulses of 0.5..2.5 ms at 50 Hz); a
// CONTINUOUS one turns at a speed of -1.0..1.0 (5..10 % duty, 7.5 % being its stop point).
//
// Pulse-then-off: in positional mode every new position is driven for a hold time only, after
// which the duty goes to 0, so that a resting servo gets no pulses and does not jitter.
//
// Moves are reported as ServoEvents, first through the Qt signals move_started,
// move_completed and move_aborted, then to the listeners filed for the event's type; nothing
// is published while the program's handlers are held (the abort of a clean-up's stop included).
//
// Threads: the servo belongs to the thread that made it (the GUI thread), which must run an
// event loop: the switch-off, the completion of a positional start, the final hold of a smooth
// move and the settling that follows it are Qt timers and queued calls there. Every operation
// is made on that thread. A smooth move (move_to, sweep) steps on a SmoothMovementWorker
// thread, which writes the duty through the board's thread-safe PWM and the current angle
// (atomic); its start, end and abort are published on the servo's thread. stop() and
// cleanup() wait for a running worker (up to 1000 ms and 2000 ms more); the destructor waits
// until every worker it ever started has ended.
//
// Errors: angles and speeds that are not finite numbers are std::invalid_argument at every
// operation that takes one, before anything changes. GPIO failures of a duty change are
// printed ("PWM Error: ...") and the operation goes on (while the program's handlers are held,
// a duty change that finds the pin released is dropped without a line); those of stop() reach
// its caller;
// those of releasing the pin in cleanup() are printed ("Cleanup error: ..."). Once cleanup()
// (or the board's clean-up) has released the pin, start, move_to, sweep and _smooth_move
// refuse with std::runtime_error "Servo on GPIO <pin> is cleaned up: its pin is released.",
// and stop and cleanup make no duty call.
#include "tavix/platform/gpio.h"
#include "tavix/shared/hardware_component.h"

#include <QMetaType>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tavix::hardware {

class SmoothMovementWorker;

enum class ServoMode { CONTINUOUS = 1, POSITIONAL = 2 };

// The servo's commands (never published, only keys of the listener table) and its three
// published events, the last three.
enum class EventType {
    MOVE_TO = 1,
    START,
    SWEEP,
    STOP,
    SET_SPEED,
    SET_ANGLE,
    GET_ANGLE,
    GET_SPEED,
    ON_MOVE_START,
    ON_MOVE_COMPLETE,
    ON_MOVE_ABORT,
};

// "ServoMode.POSITIONAL", "EventType.ON_MOVE_ABORT".
QString servo_mode_text(ServoMode mode);
QString event_type_text(EventType type);

// One published event. data: "angle" / "speed" (start of a move, end of a positional start),
// "start_angle", "end_angle", "duration_ms" (start of a smooth move), "final_angle" (its end),
// "reason" or "error" (aborts).
struct ServoEvent {
    // No data: a new empty table. No timestamp: the wall-clock time now, in seconds since the
    // Unix epoch with fractions. Given values are kept as they are, 0.0 included.
    ServoEvent(EventType event_id, QString component_id, std::optional<QVariantMap> data = std::nullopt,
               std::optional<double> timestamp = std::nullopt);
    // For Qt's queued delivery only.
    ServoEvent() = default;

    EventType event_id = EventType::ON_MOVE_START;
    QString component_id;
    QVariantMap data;
    double timestamp = 0.0;
};

// Named constructor parameters of ServoMotor, with their defaults:
// ServoMotor(18, {.mode = ServoMode::CONTINUOUS, .component_id = "pan"}).
struct ServoMotorOptions {
    ServoMode mode = ServoMode::POSITIONAL;
    QString component_id = QStringLiteral("SERVO-UUID");
    int pwm_frequency = 50;
    QObject* parent = nullptr;
};

class ServoMotor : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    using Options = ServoMotorOptions;
    using Callback = std::function<void(const ServoEvent& event)>;
    // Unique within its servo, never 0.
    using ListenerId = std::uint64_t;
    // Listeners are filed under an EventType, or under any other key (the window binder's
    // edge constants), which no published event ever matches.
    using ListenerKey = std::variant<EventType, int>;

    // Selects BCM numbering when none is set, turns GPIO warnings off, sets the pin up as an
    // output and makes its PWM channel; a positional servo starts it at duty 0 (no pulses), a
    // continuous one leaves it unstarted until its first duty change. std::runtime_error when
    // the GPIO library is missing; GPIO failures pass through, after giving back what was set
    // up (a pin whose channel could not be made is left alone: it may carry another one).
    explicit ServoMotor(int signal_pin, ServoMode mode = ServoMode::POSITIONAL,
                        const QString& component_id = QStringLiteral("SERVO-UUID"), int pwm_frequency = 50,
                        QObject* parent = nullptr);
    ServoMotor(int signal_pin, const Options& options);
    // cleanup(), ignoring its errors, then waits for every worker to end.
    ~ServoMotor() override;
    ServoMotor(const ServoMotor&) = delete;
    ServoMotor& operator=(const ServoMotor&) = delete;

    // ---- Settings (the servo's thread; each operation reads them when it runs)

    int signal_pin;         // used at set-up and when released
    const ServoMode mode;
    QString component_id;   // copied into every event
    int pwm_frequency;      // Hz, used at set-up
    // Positional mode switches the pulses off a hold time after each duty change. Atomic:
    // a smooth move's steps read them on the worker thread.
    std::atomic<bool> pulse_off_enabled{true};
    std::atomic<int> pulse_hold_ms{80};
    int servo_travel_ms = 600;      // a full 180-degree travel; scales hold times and pre-delays
    int smooth_step_pause_ms = 30;  // pause within every step of a smooth move

    // The PWM channel on signal_pin, made at construction and never replaced.
    gpio::PWM& pwm() const { return *_pwm; }

    // ---- Operations

    // POSITIONAL only (std::invalid_argument "SET_ANGLE only available in POSITIONAL mode"):
    // the angle the next start() drives to, stored unclamped.
    void set_angle(double angle);
    // CONTINUOUS only ("SET_SPEED only available in CONTINUOUS mode"): the speed the next
    // start() applies, stored unclamped.
    void set_speed(double speed);
    // The last angle / speed applied, unclamped ("GET_ANGLE only available in POSITIONAL
    // mode", "GET_SPEED only available in CONTINUOUS mode").
    double get_angle() const;
    double get_speed() const;
    // Positional: publishes ON_MOVE_START {"angle"}, drives the target angle for
    // max(pulse_hold_ms, distance / 180 * servo_travel_ms) ms, and 20 ms after that publishes
    // ON_MOVE_COMPLETE {"angle"}, unless stop, cleanup, another start or a smooth move comes
    // first. Continuous: publishes ON_MOVE_START {"speed"} and drives the target speed until
    // stop or the next start.
    void start();
    // Ends a smooth move (its worker is asked to stop and waited for, up to 1000 ms, and its
    // pulse settings come back) and a pending completion, then removes the pulses (duty 0).
    // If a move was in progress: ON_MOVE_ABORT {"reason": "stop_called"} (positional) or
    // ON_MOVE_COMPLETE {"speed": 0.0} (continuous). GPIO failures pass through.
    void stop();
    bool is_moving() const { return _is_moving.load(); }
    // stop(), a further wait of up to 2000 ms for a worker still running, then the pulse
    // switch-off stops, the PWM output stops and the pin is released (failures printed as
    // "Cleanup error: ..."). Once released, a second cleanup only stops again, without a duty
    // call, and releases nothing.
    void cleanup() override;

    // ---- Smooth moves (POSITIONAL only)

    // From from_angle (no value: the current angle) to to_angle in steps spread over
    // duration_ms. std::invalid_argument "MOVE_TO only available in POSITIONAL mode".
    void move_to(std::optional<double> from_angle = std::nullopt, double to_angle = 180.0, int duration_ms = 1000);
    // One pass from start_angle to end_angle. "SWEEP only available in POSITIONAL mode".
    void sweep(double start_angle = 0.0, double end_angle = 180.0, int duration_ms = 2000);

    // ---- Listeners (the servo's thread)

    // Files callback under event_type and returns its id; the same function may be filed
    // several times, each filing being called once per event, in filing order.
    ListenerId add_event_listener(ListenerKey event_type, Callback callback);
    // Removes the listener filed under event_type with that id; false when there is none.
    bool remove_event_listener(ListenerKey event_type, ListenerId id);
    // Listeners filed under a key (0 for a key never used).
    int listener_count(ListenerKey event_type) const;

    // ---- Internals, public for tests

    // Angle clamped to 0..180, then angle / 18 + 2.5 (%); not-a-number gives 12.5.
    static double _angle_to_duty(double angle);
    // Speed clamped to -1..1, then 7.5 + 2.5 x speed (%); not-a-number gives 10.0.
    static double _speed_to_duty(double speed);
    // Drives duty (limited to 0..100), starting the output if needed; in positional mode with
    // pulse-off enabled, (re)starts the switch-off for hold_ms (no value: pulse_hold_ms).
    // Never fails: errors are printed as "PWM Error: <what>". Any thread; the switch-off timer
    // is restarted on the servo's thread.
    void _set_pwm_duty(double duty, std::optional<int> hold_ms = std::nullopt);
    void _apply_angle(double angle, std::optional<int> hold_ms);
    void _apply_speed(double speed);
    void _restore_settings(int hold_ms, bool pulse_off);
    void _finish_positional_start(double angle);
    // Builds the event, emits its signal (the three published types), then calls its
    // listeners; a listener's error is printed ("Error in event callback for <type>: <what>")
    // and the next one runs.
    void _emit_event(EventType event_type, const QVariantMap& data = {});
    // A smooth move without the mode test; replaces a move in progress.
    void _smooth_move(double start_angle, double end_angle, int duration_ms);

    double target_angle() const { return _target_angle; }
    double target_speed() const { return _target_speed; }
    bool pwm_started() const { return _pwm_started.load(); }
    bool released() const { return _released; }
    // The current (or last) smooth-move worker, or null.
    SmoothMovementWorker* movement_worker() const { return _movement_worker.get(); }
    // Workers that were replaced while still running, kept until they end.
    std::size_t retired_workers() const { return _retired_workers.size(); }
    const QTimer& pwm_off_timer() const { return _pwm_off_timer; }
    const QTimer& completion_timer() const { return _completion_timer; }
    const QTimer& restore_timer() const { return _restore_timer; }

Q_SIGNALS:
    void move_started(const tavix::hardware::ServoEvent& event);
    void move_completed(const tavix::hardware::ServoEvent& event);
    void move_aborted(const tavix::hardware::ServoEvent& event);

public Q_SLOTS:
    // Duty 0; the output stays started. Errors are ignored.
    void _turn_off_pwm();
    void _apply_angle(double angle);
    void _on_internal_move_start(const tavix::hardware::ServoEvent& event);
    void _on_internal_move_complete(const tavix::hardware::ServoEvent& event);
    void _on_internal_move_abort(const tavix::hardware::ServoEvent& event);

protected:
    bool event(QEvent* e) override;

private:
    struct PulseSettings {
        int hold_ms;
        bool pulse_off;
    };
    struct Listener {
        ListenerId id;
        Callback callback;
    };

    void _setup_gpio();
    // from_angle: no value starts from the angle where the servo stands once a move in
    // progress has ended.
    void smooth_move(std::optional<double> from_angle, double end_angle, int duration_ms);
    void _connect_signals();
    void require_mode(ServoMode wanted, const char* operation) const;
    // The pin is gone: cleanup() released it, or the board's clean-up did.
    bool output_released() const;
    // std::runtime_error "Servo on GPIO <pin> is cleaned up: its pin is released." once the
    // output is gone.
    void require_output() const;
    // Cuts the current worker off from the servo: nothing it emits from now on, nor anything
    // it emitted that is still queued, reaches the servo. A running one is asked to stop and
    // waited for, up to wait_ms.
    void detach_worker(int wait_ms);
    // The pulse settings saved by the smooth moves come back now; no settling is pending.
    void restore_saved_settings();
    // Deletes replaced workers that have ended.
    void prune_retired_workers();
    // The final hold of a smooth move, after its end is published: 300 ms of pulses at the
    // end angle, then the saved settings come back after 350 ms.
    void _restore_pulse(double end_angle);
    void end_settling();

    std::unique_ptr<gpio::PWM> _pwm;
    std::atomic<bool> _pwm_started{false};
    bool _released = false;  // cleanup() stopped the output and released the pin

    std::atomic<double> _current_angle{90.0};
    double _current_speed = 0.0;
    double _target_angle = 90.0;
    double _target_speed = 0.0;
    std::atomic<bool> _is_moving{false};

    std::unique_ptr<SmoothMovementWorker> _movement_worker;
    std::vector<std::unique_ptr<SmoothMovementWorker>> _retired_workers;
    // Counts the smooth moves set up and the ones cut off; a delivery from a worker carries the
    // number of its move and is dropped when that is no longer the current one.
    std::uint64_t _move_serial = 0;
    // The settings in force before the smooth moves, while one runs or settles.
    std::optional<PulseSettings> _saved_settings;

    std::map<ListenerKey, std::vector<Listener>> _event_callbacks;
    ListenerId _last_listener_id = 0;

    QTimer _pwm_off_timer{this};
    QTimer _completion_timer{this};
    double _completion_angle = 0.0;
    QTimer _restore_timer{this};
};

} // namespace tavix::hardware

Q_DECLARE_METATYPE(tavix::hardware::ServoEvent)
