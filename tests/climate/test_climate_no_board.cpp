// A process started with TAVIX_BOARD=none: the worker cannot make its reader, says so on
// error and in the log, and its thread ends; a later start tries again. While the program's
// handlers are held the failure is logged and signalled to no one (on the simulated board
// the reader's start cannot fail more than once a process, so this is its held row).
#include "support/test_support.h"

#include "tavix/hardware/ClimateProbe.h"
#include "tavix/hardware/dht_worker_p.h"
#include "tavix/platform/gpio_shared.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/logging.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <mutex>
#include <optional>

using namespace tavix;
using namespace tavix::hardware;

namespace {

// The log's lines from here on, at level and above, without their time stamps; the worker's
// thread writes them.
class LogLines {
public:
    explicit LogLines(int level) {
        logging::basic_config({.level = level,
                               .sink =
                                   [this](const QString& record) {
                                       std::lock_guard lock(mutex_);
                                       const QStringList parts = record.split(u'\n');
                                       lines_ << parts.front().section(" - ", 1) << parts.mid(1);
                                   },
                               .force = true});
    }
    QStringList now() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace

TEST(ClimateWithoutBoard, AReaderThatCannotBeMadeEndsTheThread) {
    ensure_gpio_patched();
    LogLines log(logging::Debug);

    DHTSensorQt sensor("DHT11", 4);
    QStringList errors;
    int lines_at_signal = -1;
    QObject::connect(sensor.worker(), &DHTWorker::error, sensor.worker(),
                     [&](const QString&) { lines_at_signal = static_cast<int>(log.now().size()); },
                     Qt::DirectConnection);
    QObject::connect(&sensor, &DHTSensorQt::error, [&](const QString& e) { errors << e; });

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        log.clear();
        errors.clear();
        sensor.start_polling();
        ASSERT_TRUE(sensor.worker()->join(10000));
        ASSERT_TRUE(test::wait_until([&] { return !errors.isEmpty(); }));
        EXPECT_FALSE(sensor.is_polling());
        EXPECT_EQ(lines_at_signal, 0);  // the signal goes out before the log line
        ASSERT_EQ(errors.size(), 1);
        ASSERT_TRUE(errors[0].startsWith("Failed to initialize DHT sensor: "));
        const QString cause = errors[0].mid(QString("Failed to initialize DHT sensor: ").size());
        EXPECT_FALSE(cause.isEmpty());
        EXPECT_EQ(log.now(), (QStringList{"ERROR - Sensor init failed: " + cause, "std::runtime_error: " + cause}));
    }
    sensor.stop_polling();  // not running: nothing
    EXPECT_FALSE(sensor.read_value());
    EXPECT_EQ(log.now().size(), 3);  // and the read's debug line
}

TEST(ClimateWithoutBoard, AFailedStartWhileTheHandlersAreHeldIsLoggedAndSignalledToNoOne) {
    ensure_gpio_patched();
    LogLines log(logging::Info);
    DHTSensorQt sensor("DHT22", 4);
    int errors = 0;
    QObject::connect(&sensor, &DHTSensorQt::error, [&] { ++errors; });
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        {
            std::optional<tavix::detail::HandlerHoldScope> hold;
            if (held) hold.emplace();
            sensor.start_polling();
            ASSERT_TRUE(sensor.worker()->join(10000));
        }
        test::process_events();  // the signal is queued to the sensor's thread
        EXPECT_EQ(errors, held ? 0 : 1);
        EXPECT_EQ(log.now().filter("ERROR - Sensor init failed: ").size(), held ? 1 : 2);
    }
}
