#pragma once
// A step/direction stepper driver board on two GPIO outputs, STEP and DIR, and an optional
// active-low ENABLE output, held low from construction on (the driver stays enabled). Every
// STEP pulse advances the motor one step. Finite moves follow a trapezoid speed profile
// (acceleration, cruise, deceleration); continuous rotations accelerate, cruise until stopped
// and decelerate. Each motion runs on a worker thread of its own, which times the pulses with
// busy waits; at most one runs at a time.
//
// Signals: finished() when a finite move has run to its last pulse, or at once when a request
// has nothing to do; aborted(reason) when a motion was stopped ("Stopped by user.", "Stopped
// during acceleration.") or failed ("Runtime error: " + the error). A motion ends with exactly
// one of them. The worker's reports reach the drive queued: the drive re-emits them on the
// thread that made it, whichever thread asked for the motion, so that thread must run an event
// loop. The immediate finished() of a request with nothing to do is emitted on the calling
// thread.
//
// Threads: rotate, rotate_continuous, start_rotate_continuous and cleanup may be called from
// any thread (a job of the program's own, so that the wait below does not freeze the window):
// they take turns, a request or clean-up waiting for one in progress on another thread.
// stop_rotation may be called from any thread at any time (a limit switch's edge callback,
// say) and returns at once. rotate, rotate_continuous, cleanup and the destructor block until
// a running motion has ended: a finite move stops before its next pulse, a continuous rotation
// first runs its deceleration. The stored continuous settings and the destructor belong to one
// thread at a time; nothing else may use the drive while it is destroyed.
//
// Errors: GPIO failures pass to the caller; a construction that fails leaves the pins it set
// up as they are. A speed or start frequency that is no finite number, and a whole-number
// argument that is none, are std::invalid_argument before anything else happens, so a running
// motion goes on. The registry's clean-up calls cleanup(), which keeps the pins set up.
#include "tavix/shared/hardware_component.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavix::platform::detail {
class GpioCore;
}

namespace tavix::hardware {

class StepperWorker;
struct StepperWorkerOptions;

// Named parameters of a finite move: drive.rotate(true, 2000, 800, {.accel_ms = 300}).
struct PulseDriveMoveOptions {
    double accel_ms = 0;  // whole ms (fraction cut off); 0 or less: no acceleration
    double decel_ms = 0;  // whole ms; 0 or less: no deceleration
    // Pulses per second; no value: a tenth of the speed, kept within 10..60. At least 1.0, and
    // never above the speed.
    std::optional<double> start_freq_pps{};
    // STEP high time, whole us; no value: the drive's default_pulse_high_us. The worker
    // raises it to 5.
    std::optional<double> pulse_high_us{};
};

// Named parameters of a continuous rotation: drive.rotate_continuous(false, 400, {.accel_ms = 100}).
struct PulseDriveRotationOptions {
    double accel_ms = 500;
    double decel_ms = 500;
    std::optional<double> start_freq_pps{};
    std::optional<double> pulse_high_us{};
    double min_interval_us = 200;  // whole us, raised to 50: the shortest interval of the ramps and cruise
};

class PulseDrive : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    using MoveOptions = PulseDriveMoveOptions;
    using RotationOptions = PulseDriveRotationOptions;

    // Selects BCM numbering when none is set, sets DIR and STEP up as outputs and drives both
    // LOW, then ENABLE (if given) likewise. default_pulse_high_us is cut to a whole number and
    // raised to 30. std::runtime_error when the GPIO library is missing.
    PulseDrive(int dir_pin, int step_pin, std::optional<int> enable_pin = std::nullopt,
               double default_pulse_high_us = 120);
    // Stops a running motion and waits for it, then drives STEP low; errors are printed
    // ("Error while cleaning up PulseDrive: <what>"), never raised. A STEP pin that the
    // board's clean-up released is no error.
    ~PulseDrive() override;
    PulseDrive(const PulseDrive&) = delete;
    PulseDrive& operator=(const PulseDrive&) = delete;

    const int dir_pin;
    const int step_pin;
    const std::optional<int> enable_pin;
    const qint64 default_pulse_high_us;  // at least 30

    // Stops a running motion and waits for it (a continuous rotation runs its deceleration
    // first), then, also when that failed, drives STEP low, unless the board's clean-up has
    // released it. An error passes on after that (STEP's own error replacing the first). The
    // pins stay set up and the drive can move again.
    void cleanup() override;

    // A finite move of `pulses` steps (whole number) at speed_pps, through the trapezoid
    // profile. With no pulse or no speed it emits finished() at once and leaves a running
    // motion running. Otherwise it computes the profile, stops a running motion and waits for
    // it, and starts the move; it returns once the worker has started.
    void rotate(bool clockwise, double pulses, double speed_pps, double accel_ms = 0, double decel_ms = 0,
                std::optional<double> start_freq_pps = std::nullopt,
                std::optional<double> pulse_high_us = std::nullopt);
    void rotate(bool clockwise, double pulses, double speed_pps, const MoveOptions& options);
    // Pulses at speed_pps until stopped, after an acceleration of accel_ms; a stop runs a
    // deceleration of decel_ms. A speed of 0 or less emits finished() at once and leaves a
    // running motion running. Changes none of the stored continuous settings.
    void rotate_continuous(bool clockwise, double speed_pps, double accel_ms = 500, double decel_ms = 500,
                           std::optional<double> start_freq_pps = std::nullopt,
                           std::optional<double> pulse_high_us = std::nullopt, double min_interval_us = 200);
    void rotate_continuous(bool clockwise, double speed_pps, const RotationOptions& options);
    // Any thread: asks a running motion to stop and returns at once. The motion reports the
    // stop through aborted.
    void stop_rotation();

    // The intervals (us) of a finite move, one per pulse; empty when pulses <= 0. Pure.
    static std::vector<qint64> _build_trapezoid(qint64 pulses, double f_start, double f_cruise, qint64 t_accel_ms,
                                                qint64 t_decel_ms);

    // Stored settings for start_rotate_continuous; nothing that runs changes. The speed is
    // raised to 1.0, the times (whole ms) to 0.
    void set_rotate_continuous_params(bool clockwise, double speed_pps, double accel_ms, double decel_ms);
    // rotate_continuous with the stored settings and the other parameters' defaults.
    void start_rotate_continuous();
    double get_speed() const { return _continuous_speed_pps; }
    qint64 get_accel() const { return _continuous_accel_ms; }
    qint64 get_decel() const { return _continuous_decel_ms; }
    bool get_direction() const { return _continuous_clockwise; }

    // The worker of the latest motion, kept after its run until the next one replaces it;
    // nullptr before the first. Owned by the drive; for inspection while no other thread
    // asks for a motion.
    StepperWorker* worker() const { return _worker.get(); }

Q_SIGNALS:
    void finished();
    void aborted(const QString& reason);

protected:
    // The same drive on a given board instead of the process's.
    PulseDrive(platform::detail::GpioCore& board, int dir_pin, int step_pin,
               std::optional<int> enable_pin = std::nullopt, double default_pulse_high_us = 120);

private:
    // Stops a running motion and waits for it, then starts a worker with these settings.
    void start(StepperWorkerOptions options);
    // Under _operation_mutex.
    void stop_and_wait();

    platform::detail::GpioCore& _board;
    // The board is the process's, whose clean-up may have released STEP already.
    bool _process_board = false;
    std::unique_ptr<StepperWorker> _worker;
    // Held by a request (start) and by cleanup, from the first stop to the end: they may come
    // from several threads, and each sees the worker that the one before it left.
    std::mutex _operation_mutex;
    // Guards the replacement of _worker, made under _operation_mutex, against stop_rotation
    // on other threads, which does not wait for a request in progress.
    mutable std::mutex _worker_mutex;
    bool _continuous_clockwise = true;
    double _continuous_speed_pps = 800.0;
    qint64 _continuous_accel_ms = 500;
    qint64 _continuous_decel_ms = 500;
};

} // namespace tavix::hardware
