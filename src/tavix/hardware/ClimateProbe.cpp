#include "tavix/hardware/ClimateProbe.h"

#include "tavix/hardware/dht_worker_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include <stdexcept>

namespace tavix::hardware {

namespace {

constexpr unsigned long kStopWaitMs = 2000;

// "rise" or "fall" from a direction word.
QString direction_kind(const QString& direction) {
    const QString word = direction.trimmed().toLower();
    for (const char* rising : {"rising", "rise", "up", "above"})
        if (word == QLatin1String(rising)) return QStringLiteral("rise");
    for (const char* falling : {"falling", "fall", "down", "below"})
        if (word == QLatin1String(falling)) return QStringLiteral("fall");
    throw std::invalid_argument("direction must be \"rising\" or \"falling\"");
}

QString unit_key(const QString& unit) { return unit.isEmpty() ? QStringLiteral("C") : unit.toUpper(); }

std::optional<double> number_in(const PropertyTree& payload, const QString& key) {
    const QVariant v = payload.value(key);
    if (!is_number(v)) return std::nullopt;
    return v.toDouble();
}

} // namespace

DHTSensorQt::DHTSensorQt(const QString& sensor_type, int gpio_pin, const Options& options)
    : HardwareComponent(options.parent),
      _worker(std::make_unique<DHTWorker>(sensor_type, gpio_pin,
                                           DHTWorker::Options{.interval_ms = options.interval_ms,
                                                              .max_silence_ms = options.max_silence_ms,
                                                              .log_level = options.log_level})) {
    connect(_worker.get(), &DHTWorker::newData, this, &DHTSensorQt::newData);
    connect(_worker.get(), &DHTWorker::tempRise, this, &DHTSensorQt::tempRise);
    connect(_worker.get(), &DHTWorker::tempFall, this, &DHTSensorQt::tempFall);
    connect(_worker.get(), &DHTWorker::humidityRise, this, &DHTSensorQt::humidityRise);
    connect(_worker.get(), &DHTWorker::humidityFall, this, &DHTSensorQt::humidityFall);
    connect(_worker.get(), &DHTWorker::error, this, &DHTSensorQt::error);
    // First, so that a program's own receiver of newData already sees the new values.
    connect(this, &DHTSensorQt::newData, this, &DHTSensorQt::_update_cache);
}

DHTSensorQt::~DHTSensorQt() { _worker->stop_and_wait(); }

void DHTSensorQt::start_polling(std::optional<int> interval_ms) {
    if (interval_ms) _worker->set_interval_ms(*interval_ms);
    if (!_worker->isRunning()) _worker->start();
}

void DHTSensorQt::stop_polling() {
    if (!_worker->isRunning()) return;
    _worker->stop();
    _worker->join(kStopWaitMs);
}

void DHTSensorQt::cleanup() { _worker->stop_and_wait(); }

bool DHTSensorQt::is_polling() const { return _worker->isRunning(); }

std::optional<double> DHTSensorQt::_read_member(std::optional<double> ReadingPair::*member) const {
    const auto reader = _worker->sensor();
    return reader ? reader->read().*member : std::nullopt;
}

std::optional<double> DHTSensorQt::_read_failed(const QString& prefix) {
    const QString text = prefix + QString::fromStdString(error_text(std::current_exception()));
    logging::exception(text);
    if (!handlers_held()) Q_EMIT error(text);
    return std::nullopt;
}

std::optional<double> DHTSensorQt::read_value(const QString& unit) {
    try {
        const std::optional<double> celsius = _read_member(&ReadingPair::temperature);
        if (!celsius) {
            logging::debug(QStringLiteral("Temperature read returned None"));
            return std::nullopt;
        }
        {
            std::lock_guard lock(_cache_mutex);
            _last_temp_c = celsius;
        }
        const QString key = unit_key(unit);
        double value = *celsius;
        if (key == QLatin1String("F"))
            value = *celsius * 9 / 5 + 32;
        else if (key == QLatin1String("K"))
            value = *celsius + 273.15;
        value = round_half_even(value, 2);
        logging::info(QStringLiteral("Temperature: ") + float_text(value) + u' ' + key);
        return value;
    } catch (...) {
        return _read_failed(QStringLiteral("read_value error: "));
    }
}

std::optional<double> DHTSensorQt::read_humidity() {
    try {
        const std::optional<double> humidity = _read_member(&ReadingPair::humidity);
        if (!humidity) {
            logging::debug(QStringLiteral("Humidity read returned None"));
            return std::nullopt;
        }
        {
            std::lock_guard lock(_cache_mutex);
            _last_humidity = humidity;
        }
        const double value = round_half_even(*humidity, 2);
        logging::info(QStringLiteral("Humidity: ") + float_text(value) + QStringLiteral(" %RH"));
        return value;
    } catch (...) {
        return _read_failed(QStringLiteral("read_humidity error: "));
    }
}

void DHTSensorQt::set_interval_ms(int interval_ms) { _worker->set_interval_ms(interval_ms); }

void DHTSensorQt::set_heartbeat_ms(int max_silence_ms) { _worker->set_heartbeat_ms(max_silence_ms); }

std::optional<double> DHTSensorQt::get_last_temperature_c() const {
    std::lock_guard lock(_cache_mutex);
    if (!_last_temp_c) return std::nullopt;
    return round_half_even(*_last_temp_c, 2);
}

std::optional<double> DHTSensorQt::get_last_humidity() const {
    std::lock_guard lock(_cache_mutex);
    if (!_last_humidity) return std::nullopt;
    return round_half_even(*_last_humidity, 2);
}

void DHTSensorQt::_update_cache(const tavix::PropertyTree& payload) {
    const std::optional<double> t = number_in(payload, QStringLiteral("temperature_c"));
    const std::optional<double> h = number_in(payload, QStringLiteral("humidity"));
    std::lock_guard lock(_cache_mutex);
    if (t) _last_temp_c = t;
    if (h) _last_humidity = h;
}

void DHTSensorQt::temp_event(double threshold, const QString& direction, const QString& unit) {
    const QString kind = QStringLiteral("temp_") + direction_kind(direction);
    const QString key = unit_key(unit);
    double celsius = threshold;
    if (key == QLatin1String("F"))
        celsius = (threshold - 32) * 5 / 9;
    else if (key == QLatin1String("K"))
        celsius = threshold - 273.15;
    _worker->add_rule({kind, celsius, DEFAULT_TEMP_HYST});
}

void DHTSensorQt::humidity_event(double threshold, const QString& direction) {
    _worker->add_rule({QStringLiteral("hum_") + direction_kind(direction), threshold, DEFAULT_HUM_HYST});
}

void DHTSensorQt::clear_thresholds() { _worker->clear_thresholds(); }

} // namespace tavix::hardware
