#include "tavix/hardware/DHTReader.h"

#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/logging.h"
#include "tavix/shared/values.h"

#include <QStringList>

#include <algorithm>

namespace tavix::hardware {

using platform::Clock;
using namespace std::chrono_literals;

namespace {

QString number(int n) { return text_form(QVariant(n)); }

QString byte_list(const std::array<std::uint8_t, 5>& bytes) {
    QStringList items;
    for (std::uint8_t b : bytes) items << number(b);
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

// Polls the pin while it reads level; false when the count of polls passes the limit.
bool wait_while(int pin, int level) {
    for (int count = 0;;) {
        if (gpio::input(pin) != level) return true;
        if (++count > DHTReader::kMaxPolls) return false;
    }
}

} // namespace

std::atomic<bool> DHTReader::_initialized{false};

DHTReader::DHTReader(int gpio_pin, int sensor_type) : _gpio_pin(gpio_pin), _sensor_type(sensor_type) {
    _setup_gpio();
}

void DHTReader::_setup_gpio() {
    if (_initialized.load()) return;
    gpio::setmode(gpio::BCM);
    gpio::setwarnings(false);
    _initialized = true;
}

ReadingPair DHTReader::read() { return _read_dht(); }

std::optional<double> DHTReader::temperature() { return _read_dht().temperature; }

std::optional<double> DHTReader::humidity() { return _read_dht().humidity; }

void DHTReader::exit() {
    {
        // Under the wake mutex, so that a pause about to wait sees the flag.
        std::lock_guard lock(_wake_mutex);
        _closing = true;
    }
    _wake.notify_all();
    std::lock_guard lock(_mutex);
    if (std::exchange(_released, true)) return;
    try {
        gpio::cleanup(_gpio_pin);
    } catch (...) {
    }
}

ReadingPair DHTReader::last_reading() const {
    std::lock_guard lock(_mutex);
    return {_last_humidity, _last_temp};
}

std::optional<Clock::time_point> DHTReader::last_read_time() const {
    std::lock_guard lock(_mutex);
    return _last_read_time;
}

bool DHTReader::_pause(Clock::duration length) {
    if (Clock::is_virtual()) return Clock::sleep_unless_interrupted(length) && !_closing.load();
    // exit() wakes the wait at once; the interrupt, set by a signal handler that cannot
    // notify, is looked at every 10 ms.
    const Clock::time_point end = Clock::now() + length;
    std::unique_lock lock(_wake_mutex);
    for (;;) {
        if (_closing.load() || interrupt_requested()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= end) return true;
        _wake.wait_for(lock, std::min<Clock::duration>(end - now, 10ms));
    }
}

DHTFrame DHTReader::decode(const std::array<std::uint8_t, 40>& bits, int sensor_type) {
    DHTFrame f;
    for (int k = 0; k < 5; ++k) {
        int byte_val = 0;
        for (int j = 0; j < 8; ++j) byte_val = (byte_val << 1) | bits[static_cast<std::size_t>(8 * k + j)];
        f.bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(byte_val);
    }
    const auto& b = f.bytes;
    f.checksum = (b[0] + b[1] + b[2] + b[3]) & 0xFF;
    if (f.checksum != b[4]) {
        f.status = DHTFrame::Status::ChecksumMismatch;
        return f;
    }
    const bool dht11 = sensor_type == DHT11;
    if (dht11) {
        f.humidity = b[0] + (b[1] * 0.1);
        f.temperature = (b[2] & 0x7F) + (b[3] * 0.1);
    } else {
        f.humidity = ((b[0] << 8) | b[1]) / 10.0;
        f.temperature = (((b[2] & 0x7F) << 8) | b[3]) / 10.0;
    }
    if (b[2] & 0x80) f.temperature = -f.temperature;

    const double low = dht11 ? -20.0 : -40.0;
    const double high = dht11 ? 60.0 : 80.0;
    if (f.humidity < 0 || f.humidity > 100)
        f.status = DHTFrame::Status::InvalidHumidity;
    else if (f.temperature < low || f.temperature > high)
        f.status = DHTFrame::Status::InvalidTemperature;
    return f;
}

ReadingPair DHTReader::_read_dht() {
    std::lock_guard lock(_mutex);
    if (_closing.load()) return {};
    const Clock::time_point current_time = Clock::now();
    if (_last_read_time && current_time - *_last_read_time < _min_read_interval) return {_last_humidity, _last_temp};

    const int pin = _gpio_pin;
    try {
        // Start signal; exit() may cut its pauses short, and the measurement is then given up.
        gpio::setup(pin, gpio::OUT);
        gpio::output(pin, gpio::HIGH);
        if (!_pause(500ms)) return {};
        gpio::output(pin, gpio::LOW);
        if (!_pause(20ms)) return {};
        gpio::setup(pin, gpio::IN, {.pull_up_down = gpio::PUD_UP});

        // The answer: low 80 us, high 80 us, then 40 bits of a low and a high each.
        if (!wait_while(pin, gpio::HIGH)) {
            logging::debug(QStringLiteral("Timeout waiting for sensor response (initial HIGH)"));
            return {};
        }
        if (!wait_while(pin, gpio::LOW)) {
            logging::debug(QStringLiteral("Timeout waiting for sensor response (LOW)"));
            return {};
        }
        if (!wait_while(pin, gpio::HIGH)) {
            logging::debug(QStringLiteral("Timeout waiting for sensor response (HIGH)"));
            return {};
        }
        // Only the bits are taken between edges; everything else waits for the last one.
        std::array<std::uint8_t, 40> data{};
        for (int i = 0; i < 40; ++i) {
            if (!wait_while(pin, gpio::LOW)) {
                logging::debug(QStringLiteral("Timeout on bit ") + number(i) + QStringLiteral(" (LOW period)"));
                return {};
            }
            const Clock::time_point bit_start = Clock::now();
            if (!wait_while(pin, gpio::HIGH)) {
                logging::debug(QStringLiteral("Timeout on bit ") + number(i) + QStringLiteral(" (HIGH period)"));
                return {};
            }
            const double bit_duration = std::chrono::duration<double, std::micro>(Clock::now() - bit_start).count();
            data[static_cast<std::size_t>(i)] = bit_duration > kOneAboveUs ? 1 : 0;
        }

        const DHTFrame frame = decode(data, _sensor_type);
        if (logging::is_enabled_for(logging::Debug))
            logging::debug(QStringLiteral("Raw bytes: ") + byte_list(frame.bytes));
        switch (frame.status) {
        case DHTFrame::Status::ChecksumMismatch:
            logging::warning(QStringLiteral("Checksum mismatch: calculated=") + number(frame.checksum) +
                             QStringLiteral(", received=") + number(frame.bytes[4]));
            logging::warning(QStringLiteral("Bytes: ") + byte_list(frame.bytes));
            return {};
        case DHTFrame::Status::InvalidHumidity:
            logging::warning(QStringLiteral("Invalid humidity reading: ") + float_text(frame.humidity) + u'%');
            return {};
        case DHTFrame::Status::InvalidTemperature:
            logging::warning((_sensor_type == DHT11 ? QStringLiteral("Invalid DHT11 temperature: ")
                                                    : QStringLiteral("Invalid DHT22 temperature: ")) +
                             float_text(frame.temperature) + QStringLiteral("°C"));
            return {};
        case DHTFrame::Status::Ok:
            break;
        }

        _last_humidity = frame.humidity;
        _last_temp = frame.temperature;
        _last_read_time = current_time;
        logging::debug(QStringLiteral("Successful read: T=") + float_text(frame.temperature) +
                       QStringLiteral("°C, H=") + float_text(frame.humidity) + u'%');
        return {frame.humidity, frame.temperature};
    } catch (...) {
        logging::exception(QStringLiteral("DHT read exception: ") +
                           QString::fromStdString(error_text(std::current_exception())));
        return {};
    }
}

} // namespace tavix::hardware
