#include "tavix/hardware/EchoRanger.h"

#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavix::hardware {

using platform::Clock;

namespace {

constexpr auto kTriggerPulse = std::chrono::microseconds(10);
// The whole echo, rise and fall, has to be over this long after the trigger pulse.
constexpr auto kEchoTimeout = std::chrono::seconds(1);
constexpr double kSpeedOfSound = 34300.0;  // cm/s
constexpr double kCmPerInch = 2.54;
// Longer pauses are cut to this (the clock counts nanoseconds in 64 bits).
constexpr double kLongestPause = 1e9;  // s

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The ranger's module set-up: warnings off, BCM unless a numbering was chosen before.
void prepare_gpio() {
    if (!gpio::available()) return;
    gpio::setwarnings(false);
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
}

int pin_number(const QVariant& value) { return to_int(value, "pin number"); }

// A limit given as a number, or as text that holds one.
double limit_value(const QVariant& value) {
    if (is_number(value) || is_bool(value)) return value.toDouble();
    if (is_text(value)) {
        if (auto d = parse_float(value.toString())) return *d;
        throw std::invalid_argument("could not convert string to float: " + repr(value).toStdString());
    }
    throw TypeError("the maximum distance must be a number, not " + kind_name(value).toStdString());
}

bool unit_is(const QVariant& unit, QLatin1String name) { return is_text(unit) && unit.toString() == name; }

// A watcher's pause: on the real clock it ends early when the watcher is asked to stop
// (clean-up, destruction); on the virtual clock it takes no real time anyway.
void pause(double seconds, const std::stop_token& stop) {
    if (!(seconds >= 0)) throw std::invalid_argument("sleep length must be non-negative");
    const auto length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongestPause)));
    if (length <= Clock::duration::zero()) return;
    if (Clock::is_virtual()) {
        Clock::sleep_for(length);
        return;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, length, [] { return false; });
}

} // namespace

// One watcher thread. The thread itself holds none of this, so the last owner is never
// the thread it would have to join.
struct EchoRanger::Watcher {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::once_flag joined;

    // Waits for the thread's end; false (and no wait) when called on that very thread.
    bool join() {
        if (thread.get_id() == std::this_thread::get_id()) return false;
        std::call_once(joined, [this] {
            if (thread.joinable()) thread.join();
        });
        return true;
    }
};

EchoRanger::EchoRanger(const QVariant& trigger_pin_arg, const QVariant& echo_pin_arg, QObject* parent)
    : HardwareComponent(parent) {
    prepare_gpio();
    try {
        trigger_pin = pin_number(trigger_pin_arg);
        echo_pin = pin_number(echo_pin_arg);
        _stage = kPins;
        last_distance_cm = -1.0;
        last_distance_in = -1.0;
        _stage = kReadings;
        _stage = kSignals;  // the emitter is a member: it always exists
        gpio::setup(*trigger_pin, gpio::OUT);
        gpio::setup(*echo_pin, gpio::IN);
        gpio::output(*trigger_pin, gpio::LOW);
        _stage = kPinsSetUp;
        _stop_flag = false;
        {
            std::lock_guard lock(_mutex);
            _update_time_ms = qint64(50);
            _cached_max_distance = qint64(50);
            _cached_unit = QStringLiteral("cm");
        }
        _stage = kReady;
        print_line(QStringLiteral("UltrasonicRanger initialized on pins: trigger=") + text_form(trigger_pin_arg) +
                   QStringLiteral(", echo=") + text_form(echo_pin_arg));
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error while initializing UltrasonicRanger: ") + error_text(e));
    }
}

EchoRanger::~EchoRanger() { stop_watchers(true); }

void EchoRanger::require(Stage stage, const char* field) const {
    if (_stage.load() < stage)
        throw std::runtime_error(std::string("EchoRanger has no ") + field + ": its construction failed");
}

double EchoRanger::get_distance_cm() {
    try {
        require(kPins, "trigger_pin");
        const int trigger = *trigger_pin;
        const int echo = *echo_pin;

        // The board stamps each echo edge itself (the kernel on linux), so the echo is timed
        // exactly however late this thread runs; recording starts before the trigger so that
        // no edge comes before it.
        gpio::EdgeRecorder echo_edges(echo);
        gpio::output(trigger, gpio::HIGH);
        Clock::sleep_for(kTriggerPulse);
        // Taken before the trigger falls, so that no echo of this pulse can come before it.
        const Clock::time_point start = Clock::now();
        gpio::output(trigger, gpio::LOW);
        const Clock::time_point deadline = start + kEchoTimeout;

        // Edges up to the start only give the echo's level then.
        int level = echo_edges.initial_level();
        auto edge = echo_edges.next(deadline);
        for (; edge && edge->at <= start; edge = echo_edges.next(deadline)) level = edge->rising;
        // An echo already high at the start is not this pulse's: the reading fails when it
        // falls (the edge just waited for), or at the deadline.
        if (level == gpio::HIGH) return -1;
        while (edge && !edge->rising) edge = echo_edges.next(deadline);
        if (!edge || edge->at > deadline) return -1;
        const Clock::time_point pulse_start = edge->at;
        do edge = echo_edges.next(deadline);
        while (edge && edge->rising);
        if (!edge || edge->at > deadline) return -1;
        const Clock::time_point pulse_end = edge->at;

        const double seconds = std::chrono::duration<double>(pulse_end - pulse_start).count();
        const double distance = round_half_even(seconds * kSpeedOfSound / 2, 2);
        last_distance_cm = distance;
        return distance;
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error while measuring distance: ") + error_text(e));
        return -1;
    }
}

double EchoRanger::get_distance_in() {
    require(kReadings, "last_distance_cm");
    const double cm = get_distance_cm();
    if (cm == -1) return -1;
    const double inches = round_half_even(cm / kCmPerInch, 2);
    last_distance_in = inches;
    return inches;
}

double EchoRanger::get_distance_inch() { return get_distance_in(); }

bool EchoRanger::is_object_within_range(const QVariant& max_distance, const QVariant& unit) {
    QVariant limit = max_distance;
    QVariant in_unit = unit;
    if (is_none(limit) || is_none(in_unit)) {
        require(kReady, "_cached_max_distance");
        std::lock_guard lock(_mutex);
        if (is_none(limit)) limit = _cached_max_distance;
        if (is_none(in_unit)) in_unit = _cached_unit;
    }
    double distance = -1;
    if (unit_is(in_unit, QLatin1String("cm"))) {
        distance = get_distance_cm();
    } else if (unit_is(in_unit, QLatin1String("in"))) {
        distance = get_distance_in();
    } else {
        print_line(QStringLiteral("Invalid Unit"));
        return false;
    }
    return distance != -1 && distance <= limit_value(limit);
}

void EchoRanger::set_update_time(const QVariant& time_ms) {
    std::lock_guard lock(_mutex);
    _update_time_ms = time_ms;
}

void EchoRanger::add_event_listener(const QVariant& max_distance, const QVariant& unit, RangeCallback callback,
                                    double interval) {
    QVariant watched_unit = unit;
    if (unit_is(unit, QLatin1String("UNIT_CM")))
        watched_unit = QStringLiteral("cm");
    else if (unit_is(unit, QLatin1String("UNIT_IN")))
        watched_unit = QStringLiteral("in");
    {
        std::lock_guard lock(_mutex);
        _cached_max_distance = max_distance;
        _cached_unit = watched_unit;
    }
    require(kReady, "_stop_flag");
    _stop_flag = false;

    start_watcher([this, max_distance, watched_unit, callback = std::move(callback), interval](std::stop_token stop) {
        const bool in_cm = unit_is(watched_unit, QLatin1String("cm"));
        // The stop request is looked at first: after it nothing of the ranger is touched.
        while (!stop.stop_requested() && !_stop_flag) {
            const bool in_range = is_object_within_range(max_distance, watched_unit);
            const double distance = in_cm ? last_distance_cm.load() : last_distance_in.load();
            if (!callback) throw TypeError("the range callback is empty");
            // The measurement in flight when clean-up stops the watcher reaches no one.
            if (!handlers_held()) callback(in_range, distance);
            pause(interval, stop);
        }
    });
}

void EchoRanger::on_object_in_range(const QVariant& max_distance, const QVariant& unit, double interval_ms) {
    require(kReady, "_stop_flag");
    _stop_flag = false;

    start_watcher([this, max_distance, unit, interval_ms](std::stop_token stop) {
        const double sleep_s = interval_ms / 1000.0;
        while (!stop.stop_requested() && !_stop_flag) {
            const bool in_range = is_object_within_range(max_distance, unit);
            if (!handlers_held()) Q_EMIT signals.inRange(in_range, last_distance_cm.load());
            pause(sleep_s, stop);
        }
    });
}

void EchoRanger::remove_event_listener() {
    require(kReady, "_stop_flag");
    _stop_flag = true;
    std::shared_ptr<Watcher> last;
    {
        std::lock_guard lock(_mutex);
        last = std::exchange(_callback_thread, nullptr);
    }
    // Called from that watcher's own callback it cannot wait for itself: the flag ends it.
    if (!last || !last->join()) return;
    std::lock_guard lock(_mutex);
    std::erase(_watchers, last);
}

void EchoRanger::cleanup() {
    stop_watchers(false);
    try {
        require(kPins, "trigger_pin");
        gpio::cleanup(std::vector<int>{*trigger_pin, *echo_pin});
        print_line(QStringLiteral("UltrasonicRanger GPIO pins cleaned up"));
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error during cleanup: ") + error_text(e));
    }
}

bool EchoRanger::has_callback_thread() const {
    std::lock_guard lock(_mutex);
    return _callback_thread != nullptr;
}

int EchoRanger::running_watchers() const {
    std::lock_guard lock(_mutex);
    int running = 0;
    for (const auto& w : _watchers)
        if (!w->done->load()) ++running;
    return running;
}

QVariant EchoRanger::cached_max_distance() const {
    std::lock_guard lock(_mutex);
    return _cached_max_distance;
}

QVariant EchoRanger::cached_unit() const {
    std::lock_guard lock(_mutex);
    return _cached_unit;
}

QVariant EchoRanger::update_time_ms() const {
    std::lock_guard lock(_mutex);
    return _update_time_ms;
}

std::shared_ptr<EchoRanger::Watcher> EchoRanger::start_watcher(std::function<void(std::stop_token)> body) {
    auto watcher = std::make_shared<Watcher>();
    // The thread waits until it is on the books, so that its callback can already stop it.
    auto booked = std::make_shared<std::latch>(1);
    watcher->thread = std::jthread(
        [body = std::move(body), done = watcher->done, booked](std::stop_token stop) {
            booked->wait();
            // Nothing may leave a thread's top function: the watcher ends, reported.
            try {
                body(stop);
            } catch (const std::exception& e) {
                print_line(QStringLiteral("Error in UltrasonicRanger watcher: ") + error_text(e));
            } catch (...) {
                print_line(QStringLiteral("Error in UltrasonicRanger watcher: unknown error"));
            }
            done->store(true);
        });

    // Released however the booking ends (should it fail, the watcher's destruction stops it).
    struct Release {
        std::latch& latch;
        ~Release() { latch.count_down(); }
    } release{*booked};

    // Watchers that have ended are joined here, so the list does not grow.
    std::vector<std::shared_ptr<Watcher>> ended;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _watchers.begin(); it != _watchers.end();) {
            if ((*it)->done->load()) {
                ended.push_back(std::move(*it));
                it = _watchers.erase(it);
            } else {
                ++it;
            }
        }
        _watchers.push_back(watcher);
        _callback_thread = watcher;
    }
    for (auto& w : ended) w->join();
    return watcher;
}

void EchoRanger::stop_watchers(bool destroying) {
    std::vector<std::shared_ptr<Watcher>> all;
    {
        std::lock_guard lock(_mutex);
        all.swap(_watchers);
        _callback_thread.reset();
    }
    for (auto& w : all) w->thread.request_stop();
    std::vector<std::shared_ptr<Watcher>> own;  // the calling watcher, which cannot wait for itself
    for (auto& w : all)
        if (!w->join()) own.push_back(w);
    if (own.empty()) return;
    if (destroying) {
        // The ranger is destroyed from its own watcher's callback: that thread touches nothing
        // of it once the callback returns (it sees the stop request first), so let it finish.
        for (auto& w : own) w->thread.detach();
        return;
    }
    std::lock_guard lock(_mutex);
    _watchers.insert(_watchers.end(), own.begin(), own.end());
}

} // namespace tavix::hardware
