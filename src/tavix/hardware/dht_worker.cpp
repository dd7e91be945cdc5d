#include "tavix/hardware/dht_worker_p.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/tsan_p.h"
#include "tavix/shared/values.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tavix::hardware {

using platform::Clock;

namespace {

constexpr int kMinIntervalMs = 2000;

QString number(int n) { return text_form(QVariant(n)); }
QString failure_text(const std::exception_ptr& failure) { return QString::fromStdString(error_text(failure)); }
QVariant rounded(const std::optional<double>& value) {
    return value ? QVariant(round_half_even(*value, 2)) : QVariant();
}

bool is_temperature_kind(const QString& kind) {
    return kind == QLatin1String("temp_rise") || kind == QLatin1String("temp_fall");
}

const QEvent::Type kPostedCall = static_cast<QEvent::Type>(QEvent::registerEventType());

// A call posted to a thread's event queue, built whole before it is posted. One never run
// (its box gone, or the application ending first) is deleted by Qt on another thread: that
// too follows the post, on the box's address.
struct PostedCall : QEvent {
    PostedCall(const void* box, std::function<void()> f) : QEvent(kPostedCall), box(box), fn(std::move(f)) {}
    ~PostedCall() override { tsan::acquire(box); }
    const void* box;
    std::function<void()> fn;
};

} // namespace

// Runs the calls posted to it, on its own thread. The queue's ordering lies inside Qt:
// it is shown to ThreadSanitizer on the box's address.
class CallBox final : public QObject {
public:
    using QObject::QObject;
    void post(std::function<void()> fn) {
        auto* call = new PostedCall(this, std::move(fn));
        tsan::release(this);
        QCoreApplication::postEvent(this, call);
    }

protected:
    void customEvent(QEvent* event) override {
        tsan::acquire(this);
        if (event->type() == kPostedCall) static_cast<PostedCall*>(event)->fn();
    }
};

DHTWorker::DHTWorker(const QString& sensor_type, int gpio_pin, const Options& options)
    : QThread(nullptr),
      _gpio_pin(gpio_pin),
      _max_silence_ms(std::max(options.max_silence_ms, 0)),
      _interval_ms(std::max(options.interval_ms, kMinIntervalMs)) {
    // Logging is set up even when the sensor type is then refused.
    logging::basic_config({.level = options.log_level});
    _sensor_type_key = sensor_type.toUpper();
    if (_sensor_type_key != QLatin1String("DHT11") && _sensor_type_key != QLatin1String("DHT22"))
        throw std::invalid_argument("Unsupported sensor type. Use 'DHT11' or 'DHT22'.");
    qRegisterMetaType<tavix::PropertyTree>("tavix::PropertyTree");
    _box = new CallBox(this);
    // A process that ends while this polls stops it first and releases the pin.
    _exit_hook = add_exit_hook([this] { stop_and_wait(); });
}

DHTWorker::~DHTWorker() {
    remove_exit_hook(_exit_hook);
    stop_and_wait();
    tsan::acquire(&_run_end);  // a thread that ended by itself
}

void DHTWorker::start() {
    {
        std::lock_guard lock(_mutex);
        _polling = true;
        ++_run_id;
    }
    QThread::start();
}

void DHTWorker::stop() {
    logging::info(QStringLiteral("Stopping DHT worker thread..."));
    std::shared_ptr<DHTReader> reader;
    {
        std::lock_guard lock(_mutex);
        _polling = false;
        // The timer belongs to run(), which stops and discards it on its own thread.
        _poll_timer = nullptr;
        _timer_box = nullptr;
        reader = std::exchange(_sensor, nullptr);
    }
    if (reader) reader->exit();
    quit();
}

bool DHTWorker::join(unsigned long ms) {
    if (!wait(ms)) return false;
    tsan::acquire(&_run_end);
    return true;
}

void DHTWorker::stop_and_wait() {
    if (!isRunning()) return;
    stop();
    join();
}

void DHTWorker::run() {
    // Whatever the thread did is ordered before a join, for ThreadSanitizer.
    struct End {
        char* at;
        ~End() { tsan::release(at); }
    } end{&_run_end};
    std::uint64_t run_id = 0;
    {
        std::lock_guard lock(_mutex);
        run_id = _run_id;
    }
    std::shared_ptr<DHTReader> reader;
    try {
        reader = std::make_shared<DHTReader>(
            _gpio_pin, _sensor_type_key == QLatin1String("DHT11") ? DHTReader::DHT11 : DHTReader::DHT22);
        logging::info(QStringLiteral("DHT sensor initialized on GPIO") + number(_gpio_pin));
    } catch (...) {
        if (reader) reader->exit();  // made, but its start could not be reported
        try {
            const QString text = failure_text(std::current_exception());
            // A start that a clean-up broke off while the program ends is reported to no one.
            if (!handlers_held()) Q_EMIT error(QStringLiteral("Failed to initialize DHT sensor: ") + text);
            logging::exception(QStringLiteral("Sensor init failed: ") + text);
        } catch (...) {
            // Nothing leaves the thread's top function.
        }
        return;
    }

    {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        CallBox timer_box;
        // Unpublished before the timer and its box go, however this block ends.
        struct Unpublish {
            DHTWorker& w;
            const std::shared_ptr<DHTReader>& reader;
            ~Unpublish() {
                std::lock_guard lock(w._mutex);
                w._poll_timer = nullptr;
                w._timer_box = nullptr;
                if (w._sensor == reader) w._sensor.reset();
            }
        } unpublish{*this, reader};
        try {
            connect(&timer, &QTimer::timeout, &timer, [this] { _on_poll_timeout(); });
            int interval = 0;
            bool stopped = false;
            {
                std::lock_guard lock(_mutex);
                // A stop that came while the reader was being made finds nothing to release.
                stopped = !_polling || run_id != _run_id;
                if (!stopped) {
                    _sensor = reader;
                    _since_emit = Clock::now();
                    _poll_timer = &timer;
                    _timer_box = &timer_box;
                    interval = _interval_ms;
                }
            }
            if (!stopped) {
                timer.start(interval);
                logging::info(QStringLiteral("Polling started with ") + number(interval) +
                              QStringLiteral("ms interval"));
                exec();
            }
        } catch (...) {
            // Only the logger's sink can throw here; the reader is released all the same.
        }
    }
    reader->exit();
}

void DHTWorker::_on_poll_timeout() {
    std::uint64_t run_id = 0;
    try {
        std::shared_ptr<DHTReader> reader;
        bool polling = false;
        {
            std::lock_guard lock(_mutex);
            reader = _sensor;
            run_id = _run_id;
            polling = _polling;
        }
        if (!reader) {
            if (!polling) return;  // a tick that was on its way when polling stopped
            throw std::runtime_error("DHT sensor is not initialized");
        }
        const ReadingPair reading = reader->read();
        _hand_over(run_id, [this, reading] { _on_reading(reading); });
    } catch (...) {
        try {
            _hand_over(run_id, [this, failure = std::current_exception()] { _report_poll_error(failure); });
        } catch (...) {
            // Nothing leaves the timer's call, not even a failure to report one.
        }
    }
}

void DHTWorker::_hand_over(std::uint64_t run_id, std::function<void()> fn) {
    _box->post([this, run_id, fn = std::move(fn)] {
        {
            std::lock_guard lock(_mutex);
            if (!_polling || run_id != _run_id) return;
        }
        // A reading or failure that arrives while the program ends reaches no receiver.
        if (handlers_held()) return;
        // Nothing leaves the event loop's call: a receiver that fails while the failure
        // itself is reported leaves only the log line.
        try {
            fn();
        } catch (...) {
            try {
                logging::exception(QStringLiteral("Poll error: ") + failure_text(std::current_exception()));
            } catch (...) {
            }
        }
    });
}

void DHTWorker::_report_poll_error(const std::exception_ptr& failure) {
    const QString text = failure_text(failure);
    logging::log(logging::Error, QStringLiteral("Poll error: ") + text, failure);
    Q_EMIT error(text);
}

void DHTWorker::_on_reading(const ReadingPair& reading) {
    try {
        if (reading.temperature) _last_temp_c = reading.temperature;
        if (reading.humidity) _last_humidity = reading.humidity;
        if (reading.temperature || reading.humidity)
            _maybe_emit_newdata();
        else
            logging::debug(QStringLiteral("Both temperature and humidity read failed"));
        _check_thresholds();
    } catch (...) {
        _report_poll_error(std::current_exception());
    }
}

void DHTWorker::_maybe_emit_newdata() {
    const std::optional<double> t = _last_temp_c;
    const std::optional<double> h = _last_humidity;
    const bool temp_due = t && (!_emitted_temp_c || std::abs(*t - *_emitted_temp_c) >= _temp_eps);
    const bool hum_due = h && (!_emitted_humidity || std::abs(*h - *_emitted_humidity) >= _hum_eps);
    bool heartbeat = false;
    if (!temp_due && !hum_due) {
        const int silence = _max_silence_ms.load();
        std::optional<Clock::time_point> since;
        {
            std::lock_guard lock(_mutex);
            since = _since_emit;
        }
        heartbeat = silence > 0 && since &&
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *since).count() > silence;
    }
    if (!temp_due && !hum_due && !heartbeat) return;

    Q_EMIT newData(PropertyTree{{QStringLiteral("temperature_c"), rounded(t)},
                                {QStringLiteral("humidity"), rounded(h)},
                                {QStringLiteral("timestamp_ms"), QDateTime::currentMSecsSinceEpoch()}});
    if (t) _emitted_temp_c = t;
    if (h) _emitted_humidity = h;
    std::lock_guard lock(_mutex);
    _since_emit = Clock::now();
}

std::optional<double> DHTWorker::_safe_read(std::optional<double> (DHTReader::*accessor)(), const QString& prefix) {
    try {
        const auto reader = sensor();
        if (!reader) throw std::runtime_error("DHT sensor is not initialized");
        return ((*reader).*accessor)();
    } catch (...) {
        logging::debug(prefix + failure_text(std::current_exception()));
        return std::nullopt;
    }
}

std::optional<double> DHTWorker::_safe_temp() {
    return _safe_read(&DHTReader::temperature, QStringLiteral("DHT temp read error: "));
}

std::optional<double> DHTWorker::_safe_hum() {
    return _safe_read(&DHTReader::humidity, QStringLiteral("DHT hum read error: "));
}

void DHTWorker::set_interval_ms(int interval_ms) {
    const int interval = std::max(interval_ms, kMinIntervalMs);
    {
        std::lock_guard lock(_mutex);
        _interval_ms = interval;
        if (!_poll_timer) return;
        // The timer belongs to the worker thread: it takes the interval there. The call is
        // dropped if the timer is gone by then.
        QTimer* timer = _poll_timer;
        _timer_box->post([timer, interval] { timer->setInterval(interval); });
    }
    logging::info(QStringLiteral("Poll interval changed to ") + number(interval) + QStringLiteral("ms"));
}

void DHTWorker::set_heartbeat_ms(int max_silence_ms) { _max_silence_ms = std::max(max_silence_ms, 0); }

std::shared_ptr<DHTReader> DHTWorker::sensor() const {
    std::lock_guard lock(_mutex);
    return _sensor;
}

int DHTWorker::interval_ms() const {
    std::lock_guard lock(_mutex);
    return _interval_ms;
}

bool DHTWorker::has_poll_timer() const {
    std::lock_guard lock(_mutex);
    return _poll_timer != nullptr;
}

std::vector<ThresholdRule> DHTWorker::rules() const {
    std::vector<ThresholdRule> copy;
    for (const auto& rule : _rules) copy.push_back(*rule);
    return copy;
}

void DHTWorker::add_rule(const ThresholdRule& rule) { _rules.push_back(std::make_shared<ThresholdRule>(rule)); }

void DHTWorker::clear_thresholds() { _rules.clear(); }

void DHTWorker::rearm_if_outside_band(ThresholdRule& rule, std::optional<double> value) const {
    if (!value) return;
    const double t = rule.threshold;
    const double h = rule.hysteresis;
    if (rule.kind == QLatin1String("temp_rise") || rule.kind == QLatin1String("hum_rise")) {
        if (*value <= t - h * 0.5) rule.armed = true;
    } else if (rule.kind == QLatin1String("temp_fall") || rule.kind == QLatin1String("hum_fall")) {
        if (*value >= t + h * 0.5) rule.armed = true;
    }
}

void DHTWorker::_check_thresholds() {
    const std::optional<double> temp = _last_temp_c;
    const std::optional<double> hum = _last_humidity;
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    // By position with the length read afresh: a receiver may add or clear rules, and a rule
    // it adds is looked at in this same pass. The rule is held, so that disarming it after
    // its emission touches that rule, whatever the list has become.
    for (std::size_t i = 0; i < _rules.size(); ++i) {
        const std::shared_ptr<ThresholdRule> rule = _rules[i];
        const bool temperature = is_temperature_kind(rule->kind);
        const std::optional<double> reading = temperature ? temp : hum;
        rearm_if_outside_band(*rule, reading);
        if (!reading || !rule->armed) continue;
        const double value = *reading;
        void (DHTWorker::*signal)(const tavix::PropertyTree&) = nullptr;
        if (rule->kind == QLatin1String("temp_rise") && value >= rule->threshold)
            signal = &DHTWorker::tempRise;
        else if (rule->kind == QLatin1String("temp_fall") && value <= rule->threshold)
            signal = &DHTWorker::tempFall;
        else if (rule->kind == QLatin1String("hum_rise") && value >= rule->threshold)
            signal = &DHTWorker::humidityRise;
        else if (rule->kind == QLatin1String("hum_fall") && value <= rule->threshold)
            signal = &DHTWorker::humidityFall;
        if (!signal) continue;
        const PropertyTree payload{
            {temperature ? QStringLiteral("temperature_c") : QStringLiteral("humidity"), round_half_even(value, 2)},
            {QStringLiteral("threshold"), rule->threshold},
            {QStringLiteral("hysteresis"), rule->hysteresis},
            {QStringLiteral("timestamp_ms"), now_ms}};
        Q_EMIT(this->*signal)(payload);
        rule->armed = false;
    }
}

} // namespace tavix::hardware
