#include "tavix/hardware/threshold_sensor.h"

#include "tavix/hardware/broker_channel_p.h"
#include "tavix/hardware/digital_input_dispatcher_p.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tavix::hardware {

namespace {
// The edges that two listeners wait for together.
int merged_edges(std::optional<int> a, int b) { return !a || *a == b ? b : gpio::BOTH; }
} // namespace

// ---- construction and teardown ------------------------------------------------------------

ThresholdSensor::Config ThresholdSensor::config(const ThresholdProbeOptions& o) {
    return {o.digital_pin, o.digital_active_low, gpio::PUD_UP, o.channel, o.threshold,
            o.gain, o.i2c_address, o.analog_enabled};
}

ThresholdSensor::ThresholdSensor(const Profile& profile, const Config& c, QObject* parent)
    : HardwareComponent(parent),
      _profile(profile),
      _digital_pin(c.digital_pin),
      _edges(std::make_unique<DigitalInputDispatcher>(QString::fromLatin1(profile.sensor_name))) {
    set_threshold(c.threshold);
    _digital_setting = c.digital_active_low;
    _pull_up_down = c.pull_up_down;
    _addr = c.i2c_address;
    _ch = c.channel.value_or(0);
    QObject::connect(&_update_timer, &QTimer::timeout, this, &ThresholdSensor::_update_event);
    _analog_enabled = c.analog_enabled ? *c.analog_enabled : c.channel.has_value();
    bool pin_set_up = false;
    try {
        if (_digital_pin) {
            if (!gpio::getmode()) gpio::setmode(gpio::BCM);
            gpio::setup(*_digital_pin, gpio::IN, {.pull_up_down = _pull_up_down});
            pin_set_up = true;
        }
        if (_analog_enabled) acquire_channel(c);
    } catch (...) {
        const std::string cause = error_text(std::current_exception());
        if (_claimed) {
            try {
                BusBroker::release_ads_channel(_addr, _ch);
            } catch (...) {
                // The construction error is the one to report.
            }
            _claimed = false;
        }
        if (pin_set_up) {
            try {
                gpio::cleanup(std::vector<int>{*_digital_pin});
            } catch (...) {
                // As above.
            }
        }
        throw std::runtime_error(_profile.init_failure + cause);
    }
    if (_digital_pin) _edges->configure(*_digital_pin);
}

ThresholdSensor::~ThresholdSensor() {
    // No edge reaches the listeners from here on, also when removing the detection fails.
    _edges->detach();
    try {
        cleanup();
    } catch (...) {
        // The destructor drops clean-up errors without a word.
    }
}

void ThresholdSensor::cleanup() {
    std::exception_ptr error;
    try {
        if (_update_timer.isActive()) _update_timer.stop();
        if (_digital_pin) {
            if (_event_registered) {
                gpio::remove_event_detect(*_digital_pin);
                _event_registered = false;
                _edges->detection_removed();
            }
            gpio::cleanup(std::vector<int>{*_digital_pin});
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (_claimed) {
        BusBroker::release_ads_channel(_addr, _ch);
        _claimed = false;
    }
    if (error) std::rethrow_exception(error);
}

void ThresholdSensor::acquire_channel(const Config& c) {
    BusBroker::validate_ads_gain(c.gain);
    detail::BrokerChannel got = detail::claim_broker_channel(c.channel, c.gain, c.i2c_address);
    _adc = std::move(got.adc);
    _lock = got.lock;
    _addr = got.addr;
    _ch = got.ch;
    _claimed = true;
}

// ---- configuration and readings -----------------------------------------------------------

std::optional<QString> ThresholdSensor::detected_address() const {
    if (!analog_side()) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(_addr));
    return QString::fromLatin1(text);
}

std::optional<int> ThresholdSensor::detected_channel() const {
    if (!analog_side()) return std::nullopt;
    return _ch;
}

QString ThresholdSensor::mode_info() const {
    QStringList parts;
    if (_digital_pin)
        parts << QStringLiteral("Digital (GPIO ") + text_form(qint64(*_digital_pin)) + QStringLiteral(")");
    if (analog_side())
        parts << QStringLiteral("Analog (ADS1115 @ ") + *detected_address() + QStringLiteral(", Ch") +
                     text_form(qint64(_ch)) + QStringLiteral(")");
    return parts.isEmpty() ? QStringLiteral("No mode configured") : parts.join(QStringLiteral(" + "));
}

std::optional<int> ThresholdSensor::read_digital_value() const {
    if (!_digital_pin) return std::nullopt;
    try {
        if (!_profile.polarity) return gpio::input(*_digital_pin);
        const bool active_low = resolved_polarity();
        const int level = gpio::input(*_digital_pin);
        return level == (active_low ? gpio::LOW : gpio::HIGH) ? 1 : 0;
    } catch (...) {
        print_line(error_line("Digital read error: "));
        return std::nullopt;
    }
}

std::optional<double> ThresholdSensor::read_analog_voltage() const {
    if (!analog_side()) return std::nullopt;
    return detail::read_channel_volts(*_adc, *_lock, _ch);
}

QVariant ThresholdSensor::value() const {
    if (_digital_pin) {
        const auto level = read_digital_value();
        return level ? QVariant(qint64(*level)) : QVariant();
    }
    const auto volts = read_analog_voltage();
    return volts ? QVariant(*volts) : QVariant();
}

bool ThresholdSensor::detected() const {
    if (_digital_pin) return read_digital_value() == 1;
    if (!analog_side()) return false;
    const auto limit = get_threshold();
    if (!limit) return false;
    const auto volts = read_analog_voltage();
    return volts && *volts >= *limit;
}

std::optional<bool> ThresholdSensor::digital_polarity() const {
    const int p = _polarity.load(std::memory_order_acquire);
    return p < 0 ? std::nullopt : std::optional<bool>(p == 1);
}

bool ThresholdSensor::resolved_polarity() const {
    const int known = _polarity.load(std::memory_order_acquire);
    if (known >= 0) return known == 1;
    std::lock_guard lock(_polarity_mutex);
    if (const int again = _polarity.load(std::memory_order_relaxed); again >= 0) return again == 1;
    bool active_low = true;
    if (_digital_setting) {
        active_low = *_digital_setting;
    } else {
        using platform::Clock;
        int highs = 0;
        int lows = 0;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < end) {
            const int level = gpio::input(*_digital_pin);
            if (level == gpio::HIGH) ++highs;
            if (level == gpio::LOW) ++lows;
            Clock::sleep_for(std::chrono::milliseconds(2));
        }
        active_low = highs >= lows;
    }
    _polarity.store(active_low ? 1 : 0, std::memory_order_release);
    return active_low;
}

// ---- threshold ----------------------------------------------------------------------------

void ThresholdSensor::set_threshold(const QVariant& value) {
    std::optional<double> converted;
    if (!is_none(value)) {
        if (is_bool(value) || is_number(value)) {
            converted = value.toDouble();
        } else if (is_text(value)) {
            converted = parse_float(value.toString());
        }
        if (!converted)
            throw std::invalid_argument("Threshold must be a number or None, got " + text_form(value).toStdString());
    }
    std::lock_guard lock(_state_mutex);
    _threshold = converted;
}

std::optional<double> ThresholdSensor::get_threshold() const {
    std::lock_guard lock(_state_mutex);
    return _threshold;
}

// ---- poll timer ---------------------------------------------------------------------------

int ThresholdSensor::checked_interval(qint64 ms) {
    if (ms < 0 || ms > INT_MAX)
        throw std::invalid_argument("update interval must be between 0 and " + std::to_string(INT_MAX) +
                                    " ms, got " + std::to_string(ms));
    return static_cast<int>(ms);
}

void ThresholdSensor::start_update(const QVariant& interval_ms) {
    if (!is_none(interval_ms)) {
        if (!is_number(interval_ms) && !is_bool(interval_ms)) {
            const std::string message = "interval_ms must be a number or None, got " + repr(interval_ms).toStdString();
            if (_profile.interval_type_error) throw TypeError(message);
            throw std::invalid_argument(message);
        }
        _update_interval = checked_interval(to_whole_number(interval_ms));
    }
    if (!_update_timer.isActive()) _update_timer.start(_update_interval);
}

void ThresholdSensor::stop_update() {
    if (_update_timer.isActive()) _update_timer.stop();
}

void ThresholdSensor::set_update_time(const QVariant& ms) {
    _update_interval = checked_interval(to_whole_number(ms));
    if (_profile.restart_only_when_running && !_update_timer.isActive()) return;
    _update_timer.start(_update_interval);
}

void ThresholdSensor::_update_event() {
    // The timer's thread need not be the GUI thread, whose events the hold filters.
    if (handlers_held()) return;
    bool changed = false;
    if (_digital_pin) {
        const auto level = read_digital_value();
        if (level != _last_digital) {
            _last_digital = level;
            emit_digital_changed();
            changed = true;
        }
    }
    if (analog_side()) {
        const auto volts = read_analog_voltage();
        if (volts != _last_analog) {
            _last_analog = volts;
            emit_analog_changed();
            changed = true;
        }
    }
    if (!changed) return;
    emit_updated();
    ProbeCallback callback;
    {
        std::lock_guard lock(_state_mutex);
        callback = _polling_callback;
    }
    if (!callback) return;
    try {
        callback(std::nullopt);
    } catch (...) {
        print_line(error_line("Polling callback error: "));
    }
}

// ---- edge events --------------------------------------------------------------------------

void ThresholdSensor::add_event_listener(int edge, int bounce_time, EdgeCallback callback) {
    if (edge != gpio::RISING && edge != gpio::FALLING && edge != gpio::BOTH)
        throw std::invalid_argument("edge must be RISING, FALLING or BOTH (got " + std::to_string(edge) + ")");
    // Filed as given, so the edge dispatcher can drop it once its owner is gone.
    listen(edge, bounce_time, std::move(callback), {});
}

void ThresholdSensor::add_event_listener(const QString& edge, int bounce_time, ProbeCallback callback) {
    const QString word = edge.trimmed().toLower();
    const int gpio_edge = word == u"rising" ? gpio::RISING : word == u"falling" ? gpio::FALLING : gpio::BOTH;
    EdgeCallback on_edge;
    if (callback) on_edge = [callback](int channel) { callback(channel); };
    listen(gpio_edge, bounce_time, std::move(on_edge), std::move(callback));
}

void ThresholdSensor::listen(int gpio_edge, int bounce_time, EdgeCallback on_edge, ProbeCallback for_polls) {
    if (_profile.polling_callback) {
        std::lock_guard lock(_state_mutex);
        _polling_callback = std::move(for_polls);
    }
    if (!_digital_pin) {
        print_line(QString::fromUtf8(_profile.no_pin_warning));
        return;
    }
    if (on_edge) _edges->file(gpio_edge, std::move(on_edge));
    const int edges = merged_edges(_edges->filed_edges(), gpio_edge);
    try {
        gpio::remove_event_detect(*_digital_pin);
    } catch (...) {
        // Whatever was there, the registration below decides.
    }
    _edges->detection_removed();
    try {
        _edges->register_detection(edges, bounce_time);
        _event_registered = true;
    } catch (...) {
        _event_registered = false;
    }
}

void ThresholdSensor::remove_event_listener() {
    if (!_digital_pin || !_event_registered) return;
    gpio::remove_event_detect(*_digital_pin);
    _event_registered = false;
    _edges->detection_removed();
    _edges->clear_listeners();
}

std::size_t ThresholdSensor::listener_count(int edge) const { return _edges->listener_count(edge); }

QString ThresholdSensor::error_line(const char* prefix) {
    return QString::fromUtf8(prefix) + QString::fromStdString(error_text(std::current_exception()));
}

} // namespace tavix::hardware
