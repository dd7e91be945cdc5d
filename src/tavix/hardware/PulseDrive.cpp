#include "tavix/hardware/PulseDrive.h"

#include "tavix/hardware/step_profile_p.h"
#include "tavix/hardware/stepper_worker_p.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/platform/gpio_released_p.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QMetaMethod>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavix::hardware {

namespace {

// Whole-number parameters: the fraction cut off; NaN and infinities are refused.
qint64 whole(double v) { return to_whole_number(QVariant(v)); }

double finite(const char* name, double v) {
    if (!std::isfinite(v))
        throw std::invalid_argument(std::string(name) + " must be a finite number, not " + float_text(v).toStdString());
    return v;
}

std::optional<double> finite(const char* name, std::optional<double> v) {
    if (v) finite(name, *v);
    return v;
}

std::optional<qint64> whole(std::optional<double> v) {
    if (!v) return std::nullopt;
    return whole(*v);
}

// The speed a motion starts from: given (at least 1.0), else a tenth of the cruise speed kept
// within 10..60; never above the cruise speed.
double start_frequency(double speed_pps, std::optional<double> given) {
    const double f = given ? (*given > 1.0 ? *given : 1.0) : std::min(std::max(speed_pps * 0.1, 10.0), 60.0);
    return speed_pps < f ? speed_pps : f;
}

platform::detail::GpioCore& available(platform::detail::GpioCore& board) {
    if (!board.available())
        throw std::runtime_error("PulseDrive needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    return board;
}

} // namespace

PulseDrive::PulseDrive(int dir_pin_, int step_pin_, std::optional<int> enable_pin_, double default_pulse_high_us_)
    : PulseDrive(platform::detail::core(), dir_pin_, step_pin_, enable_pin_, default_pulse_high_us_) {
    _process_board = true;
}

PulseDrive::PulseDrive(platform::detail::GpioCore& board, int dir_pin_, int step_pin_,
                       std::optional<int> enable_pin_, double default_pulse_high_us_)
    : HardwareComponent(nullptr),
      dir_pin(dir_pin_),
      step_pin(step_pin_),
      enable_pin(enable_pin_),
      default_pulse_high_us(std::max<qint64>(30, whole(default_pulse_high_us_))),
      _board(available(board)) {
    if (!_board.getmode()) _board.setmode(gpio::BCM);
    _board.setup(dir_pin, gpio::OUT);
    _board.setup(step_pin, gpio::OUT);
    _board.output(dir_pin, gpio::LOW);
    _board.output(step_pin, gpio::LOW);
    if (enable_pin) {
        _board.setup(*enable_pin, gpio::OUT);
        _board.output(*enable_pin, gpio::LOW);
    }
}

PulseDrive::~PulseDrive() {
    try {
        cleanup();
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error while cleaning up PulseDrive: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        print_line(QStringLiteral("Error while cleaning up PulseDrive: unknown error"));
    }
}

void PulseDrive::stop_and_wait() {
    if (_worker && _worker->isRunning()) {
        _worker->stop();
        _worker->join();
    }
}

void PulseDrive::cleanup() {
    // After a request of another thread, not in the middle of it.
    std::lock_guard operation(_operation_mutex);
    std::exception_ptr error;
    try {
        stop_and_wait();
    } catch (...) {
        error = std::current_exception();
    }
    // After the board's clean-up (the registry's, before the program deletes its components)
    // STEP is released and drives nothing: no error.
    if (!(_process_board && gpio::detail::released_by_cleanup(step_pin))) _board.output(step_pin, gpio::LOW);
    if (error) std::rethrow_exception(error);
}

void PulseDrive::start(StepperWorkerOptions options) {
    std::lock_guard operation(_operation_mutex);
    stop_and_wait();
    auto next = std::make_unique<StepperWorker>(_board, step_pin, dir_pin, std::move(options));
    std::unique_ptr<StepperWorker> previous;
    {
        std::lock_guard lock(_worker_mutex);
        previous = std::exchange(_worker, std::move(next));
    }
    previous.reset();
    // The worker emits on its own thread; these signal-to-signal connections are queued to
    // the drive's thread, where the drive emits its own signals, whichever thread made the
    // request. Made by method, so that the connection lives inside Qt: a functor's slot object
    // would be written here and read on the drive's thread across Qt's event queue, which
    // ThreadSanitizer cannot see.
    connect(_worker.get(), QMetaMethod::fromSignal(&StepperWorker::move_finished), this,
            QMetaMethod::fromSignal(&PulseDrive::finished));
    connect(_worker.get(), QMetaMethod::fromSignal(&StepperWorker::aborted), this,
            QMetaMethod::fromSignal(&PulseDrive::aborted));
    _worker->start();
}

void PulseDrive::rotate(bool clockwise, double pulses, double speed_pps, double accel_ms, double decel_ms,
                        std::optional<double> start_freq_pps, std::optional<double> pulse_high_us) {
    const qint64 count = whole(pulses);
    const qint64 accel = whole(accel_ms);
    const qint64 decel = whole(decel_ms);
    const std::optional<qint64> high = whole(pulse_high_us);
    finite("speed_pps", speed_pps);
    finite("start_freq_pps", start_freq_pps);
    if (count <= 0 || speed_pps <= 0) {
        if (!handlers_held()) Q_EMIT finished();
        return;
    }
    const double f_start = start_frequency(speed_pps, start_freq_pps);
    // Computed before a running motion is touched: an error here leaves it running. Its
    // intervals are worked out step by step as the worker walks them.
    StepProfile profile = StepProfile::trapezoid(count, f_start, speed_pps, std::max<qint64>(0, accel),
                                                 std::max<qint64>(0, decel));
    start({.intervals_us = std::move(profile),
           .continuous = false,
           .clockwise = clockwise,
           .pulse_high_us = high.value_or(default_pulse_high_us)});
}

void PulseDrive::rotate(bool clockwise, double pulses, double speed_pps, const MoveOptions& o) {
    rotate(clockwise, pulses, speed_pps, o.accel_ms, o.decel_ms, o.start_freq_pps, o.pulse_high_us);
}

void PulseDrive::rotate_continuous(bool clockwise, double speed_pps, double accel_ms, double decel_ms,
                                   std::optional<double> start_freq_pps, std::optional<double> pulse_high_us,
                                   double min_interval_us) {
    const qint64 accel = whole(accel_ms);
    const qint64 decel = whole(decel_ms);
    const std::optional<qint64> high = whole(pulse_high_us);
    const qint64 min_interval = whole(min_interval_us);
    finite("speed_pps", speed_pps);
    finite("start_freq_pps", start_freq_pps);
    if (speed_pps <= 0) {
        if (!handlers_held()) Q_EMIT finished();
        return;
    }
    start({.continuous = true,
           .clockwise = clockwise,
           .f_start = start_frequency(speed_pps, start_freq_pps),
           .f_cruise = speed_pps,
           .t_accel_ms = std::max<qint64>(0, accel),
           .t_decel_ms = std::max<qint64>(0, decel),
           .min_interval_us = std::max<qint64>(50, min_interval),
           .pulse_high_us = high.value_or(default_pulse_high_us)});
}

void PulseDrive::rotate_continuous(bool clockwise, double speed_pps, const RotationOptions& o) {
    rotate_continuous(clockwise, speed_pps, o.accel_ms, o.decel_ms, o.start_freq_pps, o.pulse_high_us,
                      o.min_interval_us);
}

void PulseDrive::stop_rotation() {
    std::lock_guard lock(_worker_mutex);
    if (_worker && _worker->isRunning()) _worker->stop();
}

std::vector<qint64> PulseDrive::_build_trapezoid(qint64 pulses, double f_start, double f_cruise, qint64 t_accel_ms,
                                                 qint64 t_decel_ms) {
    return StepProfile::trapezoid(pulses, f_start, f_cruise, t_accel_ms, t_decel_ms).to_vector();
}

void PulseDrive::set_rotate_continuous_params(bool clockwise, double speed_pps, double accel_ms, double decel_ms) {
    const qint64 accel = whole(accel_ms);
    const qint64 decel = whole(decel_ms);
    finite("speed_pps", speed_pps);
    _continuous_clockwise = clockwise;
    _continuous_speed_pps = speed_pps > 1.0 ? speed_pps : 1.0;
    _continuous_accel_ms = std::max<qint64>(0, accel);
    _continuous_decel_ms = std::max<qint64>(0, decel);
}

void PulseDrive::start_rotate_continuous() {
    rotate_continuous(_continuous_clockwise, _continuous_speed_pps, static_cast<double>(_continuous_accel_ms),
                      static_cast<double>(_continuous_decel_ms));
}

} // namespace tavix::hardware
