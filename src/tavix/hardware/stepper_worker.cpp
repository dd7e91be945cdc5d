#include "tavix/hardware/stepper_worker_p.h"

#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/tsan_p.h"
#include "tavix/shared/values.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace tavix::hardware {

using platform::Clock;

BusyWait busy_wait_split(qint64 us) {
    if (us <= 0) return {};
    us = std::min(us, kLongestWaitUs);
    if (us > kSleepAboveUs) return {us - kSpinTailUs, kSpinTailUs};
    return {0, us};
}

void _usleep_busy(qint64 us) {
    const BusyWait wait = busy_wait_split(us);
    if (wait.spin_us <= 0) return;
    if (wait.sleep_us > 0) Clock::sleep_for(std::chrono::microseconds(wait.sleep_us));
    Clock::spin_until(Clock::now() + std::chrono::microseconds(wait.spin_us));
}

namespace {
const QString kStoppedByUser = QStringLiteral("Stopped by user.");
const QString kStoppedAccelerating = QStringLiteral("Stopped during acceleration.");
} // namespace

StepperWorker::StepperWorker(int step_pin_, int dir_pin_, Options options)
    : StepperWorker(platform::detail::core(), step_pin_, dir_pin_, std::move(options)) {}

StepperWorker::StepperWorker(platform::detail::GpioCore& board, int step_pin_, int dir_pin_, Options o)
    : QThread(nullptr),
      step_pin(step_pin_),
      dir_pin(dir_pin_),
      intervals_us(std::move(o.intervals_us)),
      continuous(o.continuous),
      clockwise(o.clockwise),
      f_start(o.f_start > 1.0 ? o.f_start : 1.0),
      f_cruise(f_start > o.f_cruise ? f_start : o.f_cruise),
      t_accel_ms(std::max<qint64>(0, o.t_accel_ms)),
      t_decel_ms(std::max<qint64>(0, o.t_decel_ms)),
      min_interval_us(std::max<qint64>(50, o.min_interval_us)),
      pulse_high_us(std::max<qint64>(5, o.pulse_high_us)),
      dir_settle_us(std::max<qint64>(5, o.dir_settle_us)),
      _board(board),
      _last_interval_us(static_cast<qint64>(round_half_even(1000000.0 / f_start, 0))) {}

StepperWorker::~StepperWorker() {
    stop();
    join();
}

void StepperWorker::join() {
    wait();
    // QThread's end and wait() synchronise inside Qt, out of ThreadSanitizer's sight.
    tsan::acquire(this);
}

qint64 StepperWorker::_interval_from_freq(double f) const { return interval_from_freq(f, min_interval_us); }

std::vector<qint64> StepperWorker::_build_linear_profile(double f0, double f1, double t_ms) const {
    return StepProfile::linear(f0, f1, t_ms, min_interval_us).to_vector();
}

void StepperWorker::output(int pin, int level) { _board.output(pin, level); }

void StepperWorker::_do_step_once(qint64 interval_us) {
    output(step_pin, gpio::HIGH);
    _usleep_busy(pulse_high_us);
    output(step_pin, gpio::LOW);
    _usleep_busy(std::max<qint64>(0, interval_us - pulse_high_us));
    _last_interval_us = interval_us;
}

void StepperWorker::run() {
    Clock::set_precise_sleeps();
    std::optional<QString> abort;  // no value: the finite move ran to its end
    try {
        output(dir_pin, clockwise ? gpio::HIGH : gpio::LOW);
        _usleep_busy(dir_settle_us);
        if (continuous)
            abort = run_continuous();
        else
            abort = run_finite();
    } catch (...) {
        try {
            output(step_pin, gpio::LOW);
        } catch (...) {
            // The first error is the one reported; the component learns that the motion ended.
        }
        try {
            QString message;  // empty for an error without a message
            try {
                throw;
            } catch (const std::exception& e) {
                message = QString::fromUtf8(e.what());
            } catch (...) {
            }
            abort = QStringLiteral("Runtime error: ") + message;
        } catch (...) {
            abort = QString();  // no text could be made; the end is reported all the same
        }
    }
    try {
        // A stop from the drive's clean-up while the program ends is reported to no one.
        if (!handlers_held()) {
            if (abort)
                Q_EMIT aborted(*abort);
            else
                Q_EMIT move_finished();
        }
    } catch (...) {
        // Nothing leaves the thread's top function.
    }
    tsan::release(this);
}

std::optional<QString> StepperWorker::run_finite() {
    for (qint64 i = 0; i < intervals_us.size(); ++i) {
        if (stop_requested()) break;
        _do_step_once(intervals_us[i]);
    }
    output(step_pin, gpio::LOW);
    // Read once more: a stop that came after the last step still counts.
    if (stop_requested()) return kStoppedByUser;
    return std::nullopt;
}

std::optional<QString> StepperWorker::run_continuous() {
    const StepProfile accel = StepProfile::linear(f_start, f_cruise, static_cast<double>(t_accel_ms), min_interval_us);
    for (qint64 i = 0; i < accel.size(); ++i) {
        if (stop_requested()) {
            decelerate();
            output(step_pin, gpio::LOW);
            return kStoppedAccelerating;
        }
        _do_step_once(accel[i]);
    }
    const qint64 cruise = _interval_from_freq(f_cruise);
    while (!stop_requested()) _do_step_once(cruise);
    decelerate();
    output(step_pin, gpio::LOW);
    return kStoppedByUser;
}

void StepperWorker::decelerate() {
    const double current = 1000000.0 / static_cast<double>(std::max(_last_interval_us, min_interval_us));
    const StepProfile decel = StepProfile::linear(current, f_start, static_cast<double>(t_decel_ms), min_interval_us);
    for (qint64 i = 0; i < decel.size(); ++i) _do_step_once(decel[i]);
}

} // namespace tavix::hardware
