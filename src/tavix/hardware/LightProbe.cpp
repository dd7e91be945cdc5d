/*
 * Reads a light sensor's voltage and resistance through one BrokerAnalogInput and adds change
 * polling on top. on_value_change starts a QTimer whose ticks run _poll_value, which compares a
 * fresh voltage with _last_polled_value and calls the callback when they differ. set_update_time
 * and on_value_change share _update_ms, so the interval can be chosen before or during polling.
 * cleanup stops the timer before it releases the input, so no tick reads a released channel.
 */
#include "tavix/hardware/LightProbe.h"

#include "tavix/hardware/broker_input_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

LightProbe::LightProbe(const Options& options)
    : HardwareComponent(options.parent),
      _input(std::make_unique<detail::BrokerAnalogInput>("KY-018 sensor initialization failed: ", options)) {}

LightProbe::~LightProbe() {
    try {
        cleanup();
    } catch (...) {
        // The destructor drops clean-up errors.
    }
}

std::optional<double> LightProbe::read_raw_input_signal() const { return _input->read_voltage(); }
std::optional<double> LightProbe::read_value() const { return read_raw_input_signal(); }
double LightProbe::read_resistance() const { return try_read_resistance().value_or(-1); }
std::optional<double> LightProbe::try_read_resistance() const { return _input->read_resistance(); }

QString LightProbe::detected_address() const { return _input->detected_address(); }
int LightProbe::detected_channel() const { return _input->ch(); }
QString LightProbe::mode_info() const { return _input->mode_info(); }

void LightProbe::set_update_time(const QVariant& ms) {
    if (!is_number(ms) && !is_bool(ms))
        throw TypeError("set_update_time(): argument 'ms' must be int, not " + kind_name(ms).toStdString());
    // Stays 64-bit until the range check, so 3000000000 is rejected instead of being narrowed to
    // an int; a rejected value leaves _update_ms as it was.
    const qint64 value = to_whole_number(ms);
    // A QTimer does not run with a negative interval.
    if (value < 0 || value > INT_MAX)
        throw std::invalid_argument("ms must be between 0 and " + std::to_string(INT_MAX) + ", got " +
                                    std::to_string(value));
    _update_ms = static_cast<int>(value);
    if (_timer && _timer->isActive()) _timer->setInterval(*_update_ms);
}

void LightProbe::on_value_change(std::function<void()> callback) {
    _value_change_cb = std::move(callback);
    // With no last value, a first reading of 1.234 counts as a change and calls the callback,
    // while a failed first reading does not.
    _last_polled_value.reset();
    if (!_update_ms) _update_ms = 200;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(*_update_ms);
    QObject::connect(timer.get(), &QTimer::timeout, this, &LightProbe::_poll_value);
    timer->start();
    _timer = std::move(timer);  // an earlier timer stops as it goes
}

void LightProbe::_poll_value() {
    // Returning before the reading leaves a change made meanwhile to be reported by the first poll
    // after the hold.
    if (handlers_held()) return;
    try {
        const std::optional<double> current = read_raw_input_signal();
        // Two empty optionals compare equal, so a run of failed readings calls back at most once.
        if (current == _last_polled_value) return;
        // Stored before the call, so a callback that throws is not called again for the same
        // value.
        _last_polled_value = current;
        if (_value_change_cb) _value_change_cb();
    } catch (...) {
        // A poll never stops the polling.
    }
}

void LightProbe::cleanup() {
    if (_timer && _timer->isActive()) _timer->stop();
    _input->release();
}

double LightProbe::voltageMax() const { return detail::BrokerAnalogInput::VOLTAGE_MAX; }
int LightProbe::ch() const { return _input->ch(); }
int LightProbe::addr() const { return _input->addr(); }
bool LightProbe::claimed() const { return _input->claimed(); }

} // namespace tavix::hardware
