#pragma once
// Climate sensor: a DHT11 or DHT22 temperature and humidity sensor on one GPIO pin.
//
// Polling (start_polling) runs on a worker thread: every interval (2000 ms at least) it
// measures there, so the object's thread is never blocked by a measurement, and hands the
// reading to the object's thread, where newData goes out when a value has moved a step
// (0.1 °C, 0.5 %RH) or the heartbeat period has passed in silence, the threshold rules are
// checked, and every signal is emitted. Signals carry ordered tables (PropertyTree):
//   newData      "temperature_c", "humidity" (2 decimals, or no value), "timestamp_ms"
//   tempRise, tempFall, humidityRise, humidityFall
//                "temperature_c" or "humidity", "threshold", "hysteresis", "timestamp_ms"
//   error        a failure's text
// Diagnostics go to the process-wide logger (tavix/shared/logging.h), which the first sensor
// sets up with its log_level unless the application did first.
//
// Direct reads (read_value, read_humidity) measure on the caller's thread with the polling
// reader, so they answer only while polling runs; they and the polls take turns on the
// reader. A measurement blocks its caller for some 0.52 s (the start signal), less once
// SIGINT has arrived, which ends the start signal at its next 10 ms step and gives no value.
// Destroying the object, cleaning it up, or ending the process, while it polls stops the
// worker, waits for its thread and releases the pin.
//
// Of the binder's capabilities it offers only cleanup(), which the registry's clean-up calls
// before it releases every pin. Programs connect to its signals and end polling with
// stop_polling.
#include "tavix/hardware/DHTReader.h"
#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/logging.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tavix::hardware {

class DHTWorker;

struct DHTSensorOptions {
    int interval_ms = 2000;  // poll interval; lower values give 2000
    int max_silence_ms = 0;  // heartbeat period; 0: newData only on change
    int log_level = logging::Info;
    QObject* parent = nullptr;
};

class DHTSensorQt : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    using Options = DHTSensorOptions;

    // sensor_type "DHT11" or "DHT22" in any letter case, else std::invalid_argument
    // "Unsupported sensor type. Use 'DHT11' or 'DHT22'."; gpio_pin in BCM numbering.
    // Nothing is read until start_polling.
    DHTSensorQt(const QString& sensor_type, int gpio_pin, const Options& options = {});
    ~DHTSensorQt() override;

    // A new interval first when given; then starts the worker thread unless it runs.
    void start_polling(std::optional<int> interval_ms = std::nullopt);
    // When the thread runs: stops it and waits for it up to 2000 ms.
    void stop_polling();
    // stop_polling, waiting for the thread without limit: when it returns, no poll reads the
    // pin any more and the reader has released it. start_polling may poll again afterwards.
    void cleanup() override;

    // One temperature read in unit "C", "F" or "K" (any case; empty means "C", anything else
    // gives Celsius), rounded to 2 decimals; none when there is no reader or no value. Any
    // error is logged and signalled on error ("read_value error: ...") and gives none.
    std::optional<double> read_value(const QString& unit = QStringLiteral("C"));
    // One humidity read in %RH, rounded to 2 decimals; errors as read_value's.
    std::optional<double> read_humidity();

    void set_interval_ms(int interval_ms);
    void set_heartbeat_ms(int max_silence_ms = 0);

    // The last known values (newData or a direct read), rounded to 2 decimals; never read. A
    // poll that ends while the program's handlers are held is dropped with its reading.
    std::optional<double> get_last_temperature_c() const;
    std::optional<double> get_last_humidity() const;

    // Threshold rules, checked after every poll on the object's thread. direction is one of
    // rising, rise, up, above / falling, fall, down, below (any case, surrounding blanks), else
    // std::invalid_argument. unit "F" or "K" (any case) converts the threshold to Celsius.
    void temp_event(double threshold, const QString& direction, const QString& unit = QStringLiteral("C"));
    void humidity_event(double threshold, const QString& direction);
    void clear_thresholds();

    // The polling worker, owned for the object's whole life.
    DHTWorker* worker() const { return _worker.get(); }
    bool is_polling() const;

public Q_SLOTS:
    // Keeps "temperature_c" and "humidity" of a newData table when they hold numbers.
    void _update_cache(const tavix::PropertyTree& payload);

Q_SIGNALS:
    void newData(const tavix::PropertyTree& payload);
    void tempRise(const tavix::PropertyTree& payload);
    void tempFall(const tavix::PropertyTree& payload);
    void humidityRise(const tavix::PropertyTree& payload);
    void humidityFall(const tavix::PropertyTree& payload);
    void error(const QString& message);

private:
    // One member of a direct read's pair; none without a reader.
    std::optional<double> _read_member(std::optional<double> ReadingPair::*member) const;
    // Logs and signals the failure being handled; none.
    std::optional<double> _read_failed(const QString& prefix);

    std::unique_ptr<DHTWorker> _worker;
    mutable std::mutex _cache_mutex;  // direct reads may come from any thread
    std::optional<double> _last_temp_c;
    std::optional<double> _last_humidity;
};

// The module's other name for the class.
using ClimateProbe = DHTSensorQt;

} // namespace tavix::hardware
