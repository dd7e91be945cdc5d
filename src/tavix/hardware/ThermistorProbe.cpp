#include "tavix/hardware/ThermistorProbe.h"

#include "tavix/hardware/analog_support_p.h"
#include "tavix/platform/ads1115.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

namespace {
constexpr double SERIES_OHMS = 10000;
constexpr double R0_OHMS = 10000;
constexpr double T0_KELVIN = 298.15;
constexpr double BETA_KELVIN = 3950;
constexpr double KELVIN_OFFSET = 273.15;

// The converter input of a channel number: 0..3 are P0..P3, anything else P0.
int input_of(qint64 channel) {
    switch (channel) {
    case 1: return platform::P1;
    case 2: return platform::P2;
    case 3: return platform::P3;
    default: return platform::P0;
    }
}
} // namespace

ThermistorProbe::ThermistorProbe(const QVariant& channel, QObject* parent) : HardwareComponent(parent) {
    connect(&_update_timer, &QTimer::timeout, this, &ThermistorProbe::_update_event);
    try {
        _chan0 = detail::open_direct_channel([&] {
            _voltageMax = 3.3;
            return input_of(to_whole_number(channel));
        });
    } catch (...) {
        detail::print_failure("Error while initializing a sensor Ky013Sensor");
    }
}

ThermistorProbe::~ThermistorProbe() = default;

std::optional<double> ThermistorProbe::try_read_temp_c() const {
    if (!_chan0 || !_voltageMax) return std::nullopt;
    try {
        const double numerator = _chan0->voltage() / *_voltageMax * SERIES_OHMS;
        const double denominator = 1 - _chan0->voltage() / *_voltageMax;
        if (denominator == 0) return std::nullopt;
        const double ohms = numerator / denominator;
        if (!(ohms > 0) || !std::isfinite(ohms)) return std::nullopt;
        const double celsius = 1 / (1 / T0_KELVIN + (1 / BETA_KELVIN) * std::log(ohms / R0_OHMS)) - KELVIN_OFFSET;
        if (!std::isfinite(celsius)) return std::nullopt;
        return celsius;
    } catch (...) {
        return std::nullopt;
    }
}

double ThermistorProbe::read_temp_c() const { return try_read_temp_c().value_or(-1); }

std::optional<bool> ThermistorProbe::try_read_raw_input_signal() const {
    const std::optional<double> volts = detail::direct_voltage(_chan0.get());
    if (!volts) return std::nullopt;
    return *volts > 0;
}

int ThermistorProbe::read_raw_input_signal() const {
    const std::optional<bool> above = try_read_raw_input_signal();
    return above ? (*above ? 1 : 0) : -1;
}

void ThermistorProbe::start_update(std::optional<int> interval_ms) {
    if (interval_ms) {
        // A QTimer does not run with a negative interval.
        if (*interval_ms < 0)
            throw std::invalid_argument("interval_ms must not be negative, got " + std::to_string(*interval_ms));
        _update_interval = *interval_ms;
    }
    if (!_update_timer.isActive()) _update_timer.start(_update_interval);
}

void ThermistorProbe::stop_update() {
    if (_update_timer.isActive()) _update_timer.stop();
}

void ThermistorProbe::_update_event() {
    const double current = read_temp_c();
    if (_last_temp && *_last_temp == current) return;
    _last_temp = current;
    if (handlers_held()) return;
    try {
        Q_EMIT temperature_changed();
    } catch (...) {
        detail::print_failure("Error in a receiver of Ky013Sensor temperature_changed:");
    }
}

} // namespace tavix::hardware
