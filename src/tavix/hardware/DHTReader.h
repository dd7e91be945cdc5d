#pragma once
// The bit-level reader of a DHT11 or DHT22 temperature and humidity sensor on one GPIO pin.
//
// One read is one measurement: the start signal (the pin driven high for 0.5 s, low for
// 20 ms, then released to its pull-up; SIGINT ends it within 10 ms and the read gives up),
// the sensor's answer timed by busy polling on the monotonic board clock (a HIGH of more than
// 40 us is a 1), and the 40-bit frame checked and decoded by the sensor type. A read less
// than 2.0 s after the start of the last successful measurement answers from that measurement
// without touching the pin. A bad measurement is logged (tavix/shared/logging.h) and gives
// (empty, empty): a read never raises for one.
//
// Thread-safe: reads of one reader from several threads run one after the other. exit() may
// come from any thread: it cuts a start signal in progress short, waits for the read to end
// and releases the pin; the reader then answers (empty, empty) without touching the pin.
#include "tavix/platform/clock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tavix::hardware {

// One reading, humidity first: percent relative humidity and degrees Celsius, unrounded.
// A failed measurement has neither.
struct ReadingPair {
    std::optional<double> humidity;
    std::optional<double> temperature;
    friend bool operator==(const ReadingPair&, const ReadingPair&) = default;
};

// A received frame, checked and decoded.
struct DHTFrame {
    enum class Status { Ok, ChecksumMismatch, InvalidHumidity, InvalidTemperature };
    std::array<std::uint8_t, 5> bytes{};
    int checksum = 0;  // the low 8 bits of the sum of bytes 0 to 3
    Status status = Status::Ok;
    // Decoded unless the checksum failed.
    double humidity = 0.0;
    double temperature = 0.0;
};

class DHTReader final {
public:
    static constexpr int DHT11 = 11;
    static constexpr int DHT22 = 22;
    // A wait for a level gives up on the poll that takes its count past this.
    static constexpr int kMaxPolls = 10000;
    // A bit whose HIGH lasts longer than this (in microseconds) is a 1.
    static constexpr double kOneAboveUs = 40.0;

    // sensor_type 11 reads by the DHT11 rules, any other value by the DHT22 rules. The first
    // reader of the process selects BCM numbering and turns GPIO warnings off; their errors
    // reach the caller, and the next reader tries again.
    explicit DHTReader(int gpio_pin, int sensor_type = DHT22);
    // Leaves the pin as it is: exit() releases it.
    ~DHTReader() = default;
    DHTReader(const DHTReader&) = delete;
    DHTReader& operator=(const DHTReader&) = delete;

    // One measurement, or the last one within 2.0 s of its start.
    ReadingPair read();
    // read(), then the one member.
    std::optional<double> temperature();
    std::optional<double> humidity();
    // Releases the pin (errors ignored); the reader is done. Idempotent.
    void exit();

    // Bytes from the 40 bits (the first one the most significant bit of byte 0), checksum,
    // decoding and range check by the rules of sensor_type. No logging, no state.
    static DHTFrame decode(const std::array<std::uint8_t, 40>& bits, int sensor_type);

    int gpio_pin() const { return _gpio_pin; }
    int sensor_type() const { return _sensor_type; }
    // State for inspection.
    ReadingPair last_reading() const;
    // The start of the last successful measurement; none before the first.
    std::optional<platform::Clock::time_point> last_read_time() const;
    bool released() const { return _closing.load(); }

private:
    static void _setup_gpio();
    ReadingPair _read_dht();
    // Sleeps on the board clock; false when exit() or the interrupt cut it short.
    bool _pause(platform::Clock::duration length);

    // Process-wide: set once the first reader has selected the numbering.
    static std::atomic<bool> _initialized;

    const int _gpio_pin;
    const int _sensor_type;
    const platform::Clock::duration _min_read_interval = std::chrono::seconds(2);

    mutable std::mutex _mutex;  // one read at a time; the fields below
    std::optional<double> _last_temp;
    std::optional<double> _last_humidity;
    std::optional<platform::Clock::time_point> _last_read_time;
    bool _released = false;

    std::atomic<bool> _closing{false};
    std::mutex _wake_mutex;
    std::condition_variable _wake;
};

} // namespace tavix::hardware
