// The public class: direct reads, the cache, start and stop, signals and their threads, and
// teardown.
#include "climate_fixture.h"

#include "tavix/app.h"
#include "tavix/shared/hardware_component.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>
#include <type_traits>

namespace tavix::test::climate {
namespace {

struct SensorTest : ClimateTest {};

TEST_F(SensorTest, AFreshSensorDoesNothing) {
    static_assert(std::is_same_v<ClimateProbe, DHTSensorQt>);
    QObject parent;
    auto* sensor = new ClimateProbe("dht11", kPin, {.parent = &parent});
    EXPECT_EQ(sensor->parent(), &parent);
    Seen seen;
    seen.watch(*sensor);
    process_events();
    EXPECT_TRUE(seen.names.isEmpty());
    EXPECT_FALSE(sensor->is_polling());
    EXPECT_FALSE(sensor->get_last_temperature_c());
    EXPECT_FALSE(sensor->get_last_humidity());
    EXPECT_EQ(dht->answers(), 0);
    // Of the binder's capabilities only the registry's clean-up.
    EXPECT_EQ(dynamic_cast<EdgeListener*>(sensor), nullptr);
    EXPECT_EQ(dynamic_cast<ThresholdListener*>(sensor), nullptr);
    EXPECT_NE(dynamic_cast<Cleanable*>(sensor), nullptr);
    EXPECT_EQ(dynamic_cast<Closable*>(sensor), nullptr);
    EXPECT_EQ(error_text<std::invalid_argument>([] { DHTSensorQt bad("DHT33", kPin); }),
              "Unsupported sensor type. Use 'DHT11' or 'DHT22'.");
}

TEST_F(SensorTest, DirectReadsWithoutAReaderGiveNothing) {
    DHTSensorQt sensor("DHT22", kPin);
    Seen seen;
    seen.watch(sensor);
    auto both_empty = [&](const char* when) {
        SCOPED_TRACE(when);
        clear_log();
        EXPECT_FALSE(sensor.read_value());
        EXPECT_FALSE(sensor.read_humidity());
        EXPECT_EQ(log_lines(),
                  (QStringList{"DEBUG - Temperature read returned None", "DEBUG - Humidity read returned None"}));
    };
    both_empty("before polling");
    start(sensor);
    sensor.stop_polling();
    both_empty("after polling");
    process_events();
    EXPECT_TRUE(seen.names.isEmpty());
}

TEST_F(SensorTest, ReadValueInEachUnit) {
    dht->set_reading(40.0, 25.0);
    DHTSensorQt sensor("DHT22", kPin);
    start(sensor);
    struct Case {
        const char* unit;
        double value;
        const char* line;
    };
    const Case cases[] = {
        {"C", 25.0, "INFO - Temperature: 25.0 C"},   {"c", 25.0, "INFO - Temperature: 25.0 C"},
        {"", 25.0, "INFO - Temperature: 25.0 C"},    {"F", 77.0, "INFO - Temperature: 77.0 F"},
        {"k", 298.15, "INFO - Temperature: 298.15 K"}, {"X", 25.0, "INFO - Temperature: 25.0 X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        sim::advance(2s);  // a new measurement each time
        clear_log();
        EXPECT_EQ(sensor.read_value(c.unit), c.value);
        EXPECT_EQ(log_lines().mid(2), QStringList{c.line});  // after the reader's two lines
        EXPECT_EQ(sensor.get_last_temperature_c(), 25.0);  // Celsius, whatever the unit
    }
    EXPECT_FALSE(sensor.get_last_humidity());  // read_value keeps the temperature only
    clear_log();
    EXPECT_EQ(sensor.read_humidity(), 40.0);
    EXPECT_EQ(log_lines(), QStringList{"INFO - Humidity: 40.0 %RH"});  // cached: no measurement
    EXPECT_EQ(sensor.get_last_humidity(), 40.0);
    EXPECT_FALSE(sensor.worker()->last_temp_c());  // the worker's own values stay as they were
}

TEST_F(SensorTest, AFailingDirectReadIsLoggedSignalledAndGivesNothing) {
    DHTSensorQt sensor("DHT22", kPin);
    start(sensor);
    Seen seen;
    seen.watch(sensor);
    fail_records_containing("Temperature: ");
    EXPECT_FALSE(sensor.read_value());
    fail_records_containing("Humidity: ");
    EXPECT_FALSE(sensor.read_humidity());
    EXPECT_EQ(seen.errors, (QStringList{"read_value error: sink failed", "read_humidity error: sink failed"}));
    EXPECT_EQ(log_lines().filter("ERROR").size(), 2);
    EXPECT_TRUE(log_lines().contains("ERROR - read_value error: sink failed"));
    EXPECT_TRUE(log_lines().contains("std::runtime_error: sink failed"));
    EXPECT_EQ(sensor.get_last_temperature_c(), 22.0);  // stored before the failure
    EXPECT_EQ(sensor.get_last_humidity(), 50.0);
}

TEST_F(SensorTest, TheCacheKeepsNewDataValues) {
    DHTSensorQt sensor("DHT22", kPin);
    struct Case {
        PropertyTree payload;
        std::optional<double> temperature;
        std::optional<double> humidity;
    };
    const Case cases[] = {
        {{{"temperature_c", 23.456}, {"humidity", 0.125}}, 23.46, 0.12},
        {{{"temperature_c", 20.0}}, 20.0, 0.12},
        {{{"temperature_c", QVariant()}, {"humidity", 41.0}}, 20.0, 41.0},
        {{{"timestamp_ms", qint64(1)}}, 20.0, 41.0},
    };
    for (const auto& c : cases) {
        sensor._update_cache(c.payload);
        EXPECT_EQ(sensor.get_last_temperature_c(), c.temperature) << c.payload.repr().toStdString();
        EXPECT_EQ(sensor.get_last_humidity(), c.humidity) << c.payload.repr().toStdString();
    }
}

TEST_F(SensorTest, StartAndStop) {
    DHTSensorQt sensor("DHT22", kPin);
    sensor.stop_polling();  // never polled: nothing
    EXPECT_TRUE(log_lines().isEmpty());

    const auto started = [] { return log_lines().filter("Polling started").size(); };
    sensor.start_polling(5000);
    ASSERT_TRUE(wait_until([&] { return started() == 1; }));
    const auto first_reader = sensor.worker()->sensor();
    sensor.start_polling();  // running: nothing more
    sensor.start_polling(7000);  // only the interval
    sensor.stop_polling();
    EXPECT_FALSE(sensor.is_polling());
    EXPECT_FALSE(sensor.worker()->sensor());
    EXPECT_TRUE(first_reader->released());

    sensor.start_polling();
    ASSERT_TRUE(wait_until([&] { return started() == 2; }));
    EXPECT_NE(sensor.worker()->sensor(), first_reader);  // a new reader
    sensor.stop_polling();
    EXPECT_EQ(log_lines(), (QStringList{"INFO - DHT sensor initialized on GPIO4",
                                        "INFO - Polling started with 5000ms interval",
                                        "INFO - Poll interval changed to 7000ms",
                                        "INFO - Stopping DHT worker thread...",
                                        "INFO - DHT sensor initialized on GPIO4",
                                        "INFO - Polling started with 7000ms interval",
                                        "INFO - Stopping DHT worker thread..."}));
}

TEST_F(SensorTest, ThresholdSignalsCarryTheWorkersTable) {
    DHTSensorQt sensor("DHT22", kPin);
    sensor.temp_event(20, "up");
    PropertyTree from_worker, from_sensor;
    QObject::connect(sensor.worker(), &DHTWorker::tempRise, [&](const PropertyTree& t) { from_worker = t; });
    QObject::connect(&sensor, &DHTSensorQt::tempRise, [&](const PropertyTree& t) { from_sensor = t; });
    sensor.worker()->_on_reading({50.0, 21.0});
    EXPECT_TRUE(from_sensor.is_same(from_worker));
    EXPECT_EQ(from_sensor.value("temperature_c"), QVariant(21.0));
}

// ---- Threads and teardown

TEST_F(SensorTest, DestroyingAPollingSensorStopsItsThreadAndReleasesThePin) {
    auto sensor = std::make_unique<DHTSensorQt>("DHT22", kPin);
    start(*sensor);
    poll(*sensor->worker());
    ASSERT_TRUE(sim::pin_state(kPin).in_use);
    QPointer<QThread> thread(sensor->worker());
    const auto reader = sensor->worker()->sensor();
    sensor.reset();
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(reader->released());
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
    EXPECT_EQ(log_lines().back(), "INFO - Stopping DHT worker thread...");
}

TEST_F(SensorTest, TheRegistrysCleanupEndsPollingBeforeItReleasesThePins) {
    DHTSensorQt sensor("DHT22", kPin);
    Seen seen;
    seen.watch(sensor);
    start(sensor);
    poll(*sensor.worker());
    const auto reader = sensor.worker()->sensor();
    QPointer<QThread> thread(sensor.worker());
    get_registry().register_("climate", &sensor);
    get_registry().cleanup();
    EXPECT_FALSE(sensor.is_polling());
    EXPECT_TRUE(sensor.worker()->isFinished()) << "the thread has ended when the clean-up returns";
    EXPECT_TRUE(reader->released());
    EXPECT_FALSE(sim::pin_state(kPin).in_use);

    // A tick that was on its way reads nothing; the object lives on and may poll again.
    seen.clear();
    clear_log();
    sim::clear_journal();
    poll(*sensor.worker());
    EXPECT_TRUE(sim::journal().empty());
    EXPECT_TRUE(seen.names.isEmpty());
    EXPECT_TRUE(log_lines().isEmpty());
    sensor.cleanup();  // again: nothing
    EXPECT_TRUE(log_lines().isEmpty());
    start(sensor);
    sim::advance(2s);
    poll(*sensor.worker());
    EXPECT_FALSE(sim::journal().empty()) << "polling measures again";
    sensor.cleanup();
    EXPECT_FALSE(sensor.is_polling());
}

TEST_F(SensorTest, AStopWhileTheReaderIsBeingMadeReleasesIt) {
    DHTSensorQt sensor("DHT22", kPin);
    Seen seen;
    seen.watch(sensor);
    block_records_containing("DHT sensor initialized");  // the reader exists, polling has not begun
    sensor.start_polling(kNever);
    ASSERT_TRUE(wait_blocked());
    // A poll now finds polling started but no reader yet.
    poll(*sensor.worker());
    EXPECT_EQ(seen.errors, QStringList{"DHT sensor is not initialized"});
    sim::clear_journal();
    sensor.worker()->stop();
    release_blocked();
    ASSERT_TRUE(sensor.worker()->join(10000));
    EXPECT_FALSE(sensor.worker()->sensor());
    EXPECT_FALSE(log_lines().filter("Polling started").size());
    ASSERT_FALSE(sim::journal().empty());
    EXPECT_EQ(sim::journal().back().text, "cleanup(4)");
}

TEST_F(SensorTest, PollsAfterStopReturnQuietly) {
    DHTSensorQt sensor("DHT22", kPin);
    Seen seen;
    seen.watch(sensor);
    start(sensor);
    sensor.worker()->_on_poll_timeout();  // measured; its hand-over still queued
    sensor.stop_polling();
    poll(*sensor.worker());  // a tick on its way when polling stopped
    process_events();
    EXPECT_TRUE(seen.names.isEmpty());
    EXPECT_TRUE(log_lines().filter("Poll error").isEmpty());
}

TEST_F(SensorTest, DirectReadsFromAnotherThreadWhilePollingStartsAndStops) {
    DHTSensorQt sensor("DHT22", kPin);
    std::atomic<bool> done{false};
    std::atomic<int> values{0}, wrong{0};
    std::thread reader([&] {
        while (!done) {
            const auto t = sensor.read_value();
            if (t) ++values;
            if (t && *t != 22.0) ++wrong;
            sim::advance(1s);
        }
    });
    for (int round = 0; round < 5; ++round) {
        start(sensor);
        for (int i = 0; i < 3; ++i) poll(*sensor.worker());
        sensor.stop_polling();
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(log_lines().filter("exception").isEmpty());
}

TEST_F(SensorTest, PollingMeasuresOnTheWorkerThreadAndSignalsOnTheObjectsThread) {
    // Who drives the start signal.
    struct Witness : sim::Device {
        std::atomic<std::thread::id> driver{};
        void on_output(sim::Wires&, int, int level) override {
            if (level) driver = std::this_thread::get_id();
        }
    };
    auto witness = std::make_shared<Witness>();
    sim::attach(witness, {kPin});
    dht->set_reading(45.0, 31.0);

    DHTSensorQt sensor("DHT22", kPin);
    sensor.temp_event(30, "rising");
    Seen seen;
    seen.watch(sensor);
    QList<QThread*> signal_threads;
    QObject::connect(&sensor, &DHTSensorQt::newData, [&] { signal_threads << QThread::currentThread(); });
    QObject::connect(&sensor, &DHTSensorQt::tempRise, [&] {
        signal_threads << QThread::currentThread();
        EXPECT_EQ(sensor.get_last_temperature_c(), 31.0);  // the cache was filled first
    });

    sensor.start_polling();  // the timer's first poll comes one interval later
    ASSERT_TRUE(wait_until([&] { return seen.names.contains("tempRise"); }, 20s));
    sensor.stop_polling();

    EXPECT_EQ(seen.names.mid(0, 2), (QStringList{"newData", "tempRise"}));
    EXPECT_EQ(seen.tables[0].value("temperature_c"), QVariant(31.0));
    EXPECT_EQ(seen.tables[0].value("humidity"), QVariant(45.0));
    EXPECT_EQ(seen.tables[1].value("temperature_c"), QVariant(31.0));
    EXPECT_EQ(seen.tables[1].value("threshold"), QVariant(30.0));
    EXPECT_EQ(seen.tables[1].value("hysteresis"), QVariant(0.3));
    EXPECT_EQ(signal_threads, (QList<QThread*>{QThread::currentThread(), QThread::currentThread()}));
    EXPECT_NE(witness->driver.load(), std::this_thread::get_id());
    EXPECT_NE(witness->driver.load(), std::thread::id{});
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
    EXPECT_EQ(log_lines(), (QStringList{"INFO - DHT sensor initialized on GPIO4",
                                        "INFO - Polling started with 2000ms interval",
                                        "DEBUG - Raw bytes: [1, 194, 1, 54, 250]",
                                        "DEBUG - Successful read: T=31.0°C, H=45.0%",
                                        "INFO - Stopping DHT worker thread..."}));
}

} // namespace
} // namespace tavix::test::climate
