#pragma once
// The STEP pulse train of the stepper drive, on a thread of its own, with microsecond busy
// waits on the monotonic Clock (virtual in tests, where a whole motion takes no real time).
//
// Threads: PulseDrive makes one StepperWorker per motion, on the thread that asked for it (one
// request at a time), starts it, may call stop() from any thread, and may destroy it on
// another thread once it has been joined; run() and everything it calls (pin writes, waits,
// ramps, the emissions) belong to the worker thread. The stop request is the only state the
// two share. A worker runs once; the destructor asks it to stop and joins its thread.
#include "tavix/hardware/step_profile_p.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>
#include <vector>

namespace tavix::platform::detail {
class GpioCore;
}

namespace tavix::hardware {

// Waits of more than kSleepAboveUs sleep for all but their last kSpinTailUs and spin those;
// shorter waits are spun in full.
inline constexpr qint64 kSleepAboveUs = 400;
inline constexpr qint64 kSpinTailUs = 200;
// Longer waits are cut to this (some 30 years), so that no duration overflows.
inline constexpr qint64 kLongestWaitUs = 1'000'000'000'000'000;

// How _usleep_busy spends a wait of us microseconds: a sleep first, then a spin.
struct BusyWait {
    qint64 sleep_us = 0;
    qint64 spin_us = 0;
    bool operator==(const BusyWait&) const = default;
};
BusyWait busy_wait_split(qint64 us);

// Returns after at least us microseconds on the calling thread; us <= 0 returns at once
// without reading the clock. The spin's deadline is taken after the sleep, so a sleep that
// overruns lengthens the wait rather than being made up for.
void _usleep_busy(qint64 us);

// The settings of one motion, with their defaults. Each number is raised to its floor by
// the worker (see the members of StepperWorker); nothing is refused.
struct StepperWorkerOptions {
    StepProfile intervals_us{};  // the intervals of a finite move
    bool continuous = false;
    bool clockwise = true;
    double f_start = 40.0;       // pulses per second
    double f_cruise = 800.0;
    qint64 t_accel_ms = 500;
    qint64 t_decel_ms = 500;
    qint64 min_interval_us = 200;
    qint64 pulse_high_us = 120;
    qint64 dir_settle_us = 5;
};

class StepperWorker : public QThread {
    Q_OBJECT
public:
    using Options = StepperWorkerOptions;

    // Touches no pin and starts nothing. The pins are set up as outputs by the component.
    StepperWorker(int step_pin, int dir_pin, Options options = {});
    // The same on a given board instead of the process's.
    StepperWorker(platform::detail::GpioCore& board, int step_pin, int dir_pin, Options options = {});
    // stop(), then waits for the thread: no worker thread outlives its object.
    ~StepperWorker() override;
    StepperWorker(const StepperWorker&) = delete;
    StepperWorker& operator=(const StepperWorker&) = delete;

    const int step_pin;
    const int dir_pin;
    const StepProfile intervals_us;
    const bool continuous;
    const bool clockwise;
    const double f_start;         // at least 1.0
    const double f_cruise;        // at least f_start
    const qint64 t_accel_ms;      // at least 0
    const qint64 t_decel_ms;      // at least 0
    const qint64 min_interval_us; // at least 50
    const qint64 pulse_high_us;   // at least 5
    const qint64 dir_settle_us;   // at least 5

    // Any thread, any time: the run stops before its next step (a continuous rotation after
    // its deceleration). Never undone.
    void stop() { _stop.store(true, std::memory_order_release); }
    bool stop_requested() const { return _stop.load(std::memory_order_acquire); }
    // Waits until the thread has ended (at once when it never started); afterwards everything
    // the run did is visible to the caller.
    void join();

    // The interval for frequency f with this worker's min_interval_us as floor.
    qint64 _interval_from_freq(double f) const;
    // The linear ramp from f0 to f1 over t_ms, converted with _interval_from_freq.
    std::vector<qint64> _build_linear_profile(double f0, double f1, double t_ms) const;
    // One STEP pulse of pulse_high_us, then the wait that completes interval_us (none when the
    // interval is shorter than the pulse). On the worker thread, or before it starts.
    void _do_step_once(qint64 interval_us);
    // The interval of the step made last; before the first, 1000000 / f_start. Worker thread.
    qint64 last_interval_us() const { return _last_interval_us; }

Q_SIGNALS:
    // A finite move stepped through its whole list without a stop request. The worker's own
    // signal: QThread::finished still tells only that the thread ended.
    void move_finished();
    // The run ended on a stop request ("Stopped by user.", "Stopped during acceleration.") or
    // an error ("Runtime error: " + its message).
    void aborted(const QString& message);

protected:
    // Emits exactly one of the two signals, and leaves STEP low on every way out.
    void run() override;

private:
    void output(int pin, int level);
    // Each returns the text of aborted, or no value for move_finished.
    std::optional<QString> run_finite();
    std::optional<QString> run_continuous();
    // Decelerates from the speed of the last step to f_start, without looking at the stop flag.
    void decelerate();

    platform::detail::GpioCore& _board;
    std::atomic<bool> _stop{false};
    qint64 _last_interval_us;
};

} // namespace tavix::hardware
