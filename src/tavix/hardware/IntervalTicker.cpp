#include "tavix/hardware/IntervalTicker.h"

#include "tavix/platform/clock.h"
#include "tavix/shared/print.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace tavix::hardware {

using platform::Clock;

namespace {

// Longer pauses are cut to this (some 30 years) so that the duration cannot overflow.
constexpr double kLongestPauseSec = 1e9;

Clock::duration to_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongestPauseSec)));
}

} // namespace

struct IntervalTicker::State {
    State(double interval, bool loop, Callback fn)
        : interval_sec(interval), is_on_loop(loop), callback(std::move(fn)) {}

    const double interval_sec;
    std::atomic<bool> is_enabled{true};
    std::atomic<bool> is_stop{true};
    std::atomic<bool> is_on_loop;
    const Callback callback;
    // The thread started last is alive: set by start, cleared by the thread as it ends.
    std::atomic<bool> running{false};
    // Wakes a loop-mode pause when the stop flag is set.
    std::mutex mutex;
    std::condition_variable wake;

    void request_stop() {
        is_stop.store(true);
        std::lock_guard lock(mutex);
        wake.notify_all();
    }

    // One interval of loop mode. On the virtual clock the sleep takes no real time; in real
    // time it waits on the monotonic clock (steady_clock, the clock Clock reads) and a stop
    // ends it.
    void pause() {
        if (!(interval_sec > 0)) return;
        const Clock::duration d = to_duration(interval_sec);
        if (Clock::is_virtual()) {
            Clock::sleep_for(d);
            return;
        }
        std::unique_lock lock(mutex);
        wake.wait_for(lock, d, [&] { return is_stop.load(); });
    }

    // Waits, without holding a core, until the clock reaches deadline or a stop. In real time
    // that is one wait on the monotonic clock; the virtual clock moves only when a test
    // advances it, so it is looked at again every 100 us of real time.
    void wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        while (!is_stop.load() && Clock::now() < deadline) {
            if (Clock::is_virtual())
                wake.wait_for(lock, std::chrono::microseconds(100));
            else
                wake.wait_until(lock, std::chrono::steady_clock::time_point(deadline.time_since_epoch()));
        }
    }

    // loop and started: the mode and the time the interval begins. start() passes its own,
    // so neither depends on how soon the thread gets going.
    void run(bool loop, Clock::time_point started) {
        if (loop) {
            while (!is_stop.load()) {
                // The ticker runs on until it is destroyed; the program hears nothing while it ends.
                if (!handlers_held()) callback();
                pause();
            }
            print_line(QString());
            return;
        }
        // Durations on the monotonic clock: a wall-clock step (NTP at boot) must not fire the
        // timer early or hold it for hours.
        wait_until(started + to_duration(std::max(interval_sec, 0.0)));
        if (!is_stop.load() && !handlers_held()) callback();
    }
};

IntervalTicker::IntervalTicker(double interval_ms, bool is_on_loop, Callback callback, QObject* parent)
    : HardwareComponent(parent), state_(std::make_shared<State>(interval_ms / 1000, is_on_loop, std::move(callback))) {}

IntervalTicker::~IntervalTicker() {
    state_->request_stop();
    if (!timer_.joinable()) return;
    // Destroyed by its own callback: the thread ends by itself once the callback returns,
    // on the state it shares.
    if (timer_.get_id() == std::this_thread::get_id())
        timer_.detach();
    else
        timer_.join();
}

void IntervalTicker::start() {
    if (state_->running.load()) {
        print_line(QStringLiteral("You can't start a thread that is already running"));
        return;
    }
    if (!state_->is_enabled.load()) return;
    if (timer_.joinable()) timer_.join();  // the last thread has ended, or is just leaving
    state_->is_stop.store(false);
    state_->running.store(true);
    // The thread waits for this lock before it runs, so timer_ is set before a callback can
    // see it (or destroy this timer).
    std::lock_guard lock(state_->mutex);
    timer_ = std::jthread([state = state_, loop = state_->is_on_loop.load(), started = Clock::now()] {
        { std::lock_guard gate(state->mutex); }
        // Nothing may leave the thread: an error ends this run only.
        try {
            state->run(loop, started);
        } catch (const std::exception& e) {
            print_line(QStringLiteral("Error in interval timer thread: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            print_line(QStringLiteral("Error in interval timer thread: unknown error"));
        }
        state->running.store(false);
    });
}

void IntervalTicker::stop() { state_->request_stop(); }

void IntervalTicker::run() { state_->run(state_->is_on_loop.load(), Clock::now()); }

void IntervalTicker::set_is_loop(bool is_on_loop) { state_->is_on_loop.store(is_on_loop); }
bool IntervalTicker::get_is_loop() const { return state_->is_on_loop.load(); }
void IntervalTicker::set_is_enabled(bool enabled) { state_->is_enabled.store(enabled); }
bool IntervalTicker::get_is_enabled() const { return state_->is_enabled.load(); }
double IntervalTicker::interval_sec() const { return state_->interval_sec; }
bool IntervalTicker::is_stop() const { return state_->is_stop.load(); }
bool IntervalTicker::is_running() const { return state_->running.load(); }

} // namespace tavix::hardware
