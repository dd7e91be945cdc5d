#include "tavix/hardware/SmoothMovementWorker.h"

#include "tavix/platform/clock.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/tsan_p.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace tavix::hardware {

using platform::Clock;

SmoothMovementWorker::SmoothMovementWorker(double start_angle_, double end_angle_, int duration_ms_,
                                           int step_pause_ms_, int pre_delay_ms_)
    : QThread(nullptr),
      start_angle(start_angle_),
      end_angle(end_angle_),
      duration_ms(std::max(duration_ms_, 1)),
      step_pause_ms(step_pause_ms_),
      pre_delay_ms(pre_delay_ms_) {}

SmoothMovementWorker::~SmoothMovementWorker() {
    // A QThread destroyed while it runs ends the process.
    request_stop();
    wait();
    tsan::acquire(this);
}

SmoothMovementWorker::Plan SmoothMovementWorker::plan() const {
    // 64-bit arithmetic: a pause near INT_MAX must not overflow.
    const std::int64_t pause = step_pause_ms;
    const std::int64_t total_step_ms = std::max<std::int64_t>(pause + 20, 20);
    const double per_step = static_cast<double>(duration_ms) / static_cast<double>(total_step_ms);
    const std::int64_t steps = std::max<std::int64_t>(10, static_cast<std::int64_t>(std::trunc(per_step)));
    const auto share = static_cast<std::int64_t>(std::trunc(static_cast<double>(duration_ms) / static_cast<double>(steps)));
    const std::int64_t step_delay = std::max<std::int64_t>(share - pause, 1);
    return {steps, step_delay, step_delay + pause, (end_angle - start_angle) / static_cast<double>(steps)};
}

void SmoothMovementWorker::request_stop() {
    {
        std::lock_guard lock(_mutex);
        _stop_requested.store(true);
    }
    _wake.notify_all();
}

void SmoothMovementWorker::pause(std::int64_t ms) {
    if (ms <= 0) return;
    if (Clock::is_virtual()) {
        // Virtual time passes at once; nothing to cut short.
        Clock::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    std::unique_lock lock(_mutex);
    _wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stop_requested.load(); });
}

void SmoothMovementWorker::abort_with(const QVariantMap& data) {
    tsan::release(this);
    Q_EMIT movement_aborted(data);
}

void SmoothMovementWorker::run() {
    try {
        run_steps();
    } catch (...) {
        try {
            abort_with({{QStringLiteral("error"), QString::fromStdString(error_text(std::current_exception()))}});
        } catch (...) {
            // Nothing may leave the thread's top function, not even a failure to report one.
        }
    }
    // Whoever waited for the thread may now destroy the worker.
    tsan::release(this);
}

void SmoothMovementWorker::run_steps() {
    const QVariantMap stop_requested_data{{QStringLiteral("reason"), QStringLiteral("stop_requested")}};
    // Queued to the servo's thread: what came before each emission, its data included, is
    // ordered before its delivery (the ordering lies in Qt's event queue, which
    // ThreadSanitizer cannot see).
    const QVariantMap started{{QStringLiteral("start_angle"), start_angle},
                              {QStringLiteral("end_angle"), end_angle},
                              {QStringLiteral("duration_ms"), qint64(duration_ms)}};
    tsan::release(this);
    Q_EMIT movement_started(started);
    if (pre_delay_ms > 0) {
        pause(pre_delay_ms);
        if (stop_requested()) {
            abort_with(stop_requested_data);
            return;
        }
    }
    const Plan p = plan();
    for (std::int64_t i = 0; i <= p.steps; ++i) {
        if (stop_requested()) {
            abort_with(stop_requested_data);
            return;
        }
        // From the start each time, so that rounding errors do not add up.
        Q_EMIT movement_progress(start_angle + p.angle_step * static_cast<double>(i));
        if (i < p.steps) pause(p.sleep_ms);
    }
    const QVariantMap completed{{QStringLiteral("final_angle"), end_angle}};
    tsan::release(this);
    Q_EMIT movement_completed(completed);
}

} // namespace tavix::hardware
