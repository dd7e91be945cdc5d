#pragma once
// LightProbe: the KY-018 photoresistor module, read on an ADS1115 channel claimed from the
// bus broker (the broker's shared converter reader, under the address's lock). It gives the
// input's voltage, the light-dependent resistor's resistance, and, once asked, polls the
// voltage on a Qt timer and calls a plain callback whenever the value changes.
//
// Threads: construction, polling and clean-up run on the thread that made the probe (the
// GUI thread); the timer belongs to the thread that called on_value_change. Readings may be
// taken from any thread.
#include "tavix/hardware/broker_probe_options.h"
#include "tavix/shared/hardware_component.h"

#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace tavix::hardware {

namespace detail {
class BrokerAnalogInput;
}

class LightProbe final : public HardwareComponent, public Cleanable, public Closable {
    Q_OBJECT
public:
    using Options = BrokerProbeOptions;
    // Claims the converter channel (see BrokerProbeOptions). std::runtime_error
    // "KY-018 sensor initialization failed: <error>" when the gain is invalid, the converter
    // does not answer, the channel is outside 0..3 or the bus fails; nothing stays claimed.
    explicit LightProbe(const Options& options = {});
    ~LightProbe() override;  // cleanup(), errors ignored

    // Volts rounded to three decimals; no value (and the printed line "Voltage read error:
    // <error>") when the reading fails.
    std::optional<double> read_raw_input_signal() const;
    std::optional<double> read_value() const;
    // Ohms of the resistor with 10 kΩ to the 3.3 V supply; -1 for a failed reading, 0 V or
    // below, or a voltage above the supply; exactly the supply voltage prints
    // "Resistance calculation error: division by zero" and gives -1.
    double read_resistance() const;
    std::optional<double> try_read_resistance() const;

    QString detected_address() const;  // "0x48"
    int detected_channel() const;
    QString mode_info() const;  // "Analog mode (ADS1115 @ 0x48, Ch0)"

    // Stores the poll interval (a number, truncated; TypeError "set_update_time(): argument
    // 'ms' must be int, not <kind>" otherwise, std::invalid_argument when negative) and
    // changes a running poll timer at once; otherwise the next on_value_change uses it.
    void set_update_time(const QVariant& ms);
    // Stores the callback, forgets the last value and starts a new poll timer (the interval
    // stored, 200 ms by default), replacing any earlier one. An empty callback keeps the
    // timer polling without calls.
    void on_value_change(std::function<void()> callback);
    // One poll: one reading; calls the callback when the rounded value changed (a failed
    // reading counts as a change to no value). Every error in a poll is swallowed. While the
    // program's handlers are held it takes no reading: the last value stays.
    void _poll_value();

    // Stops the poll timer, then gives the channel claim back (once); a broker error passes.
    void cleanup() override;
    void close() override { cleanup(); }

    double voltageMax() const;
    int ch() const;
    int addr() const;
    bool claimed() const;
    std::optional<int> update_ms() const { return _update_ms; }
    // The poll timer; null before on_value_change.
    const QTimer* timer() const { return _timer.get(); }
    std::optional<double> last_polled_value() const { return _last_polled_value; }

private:
    std::unique_ptr<detail::BrokerAnalogInput> _input;
    std::optional<int> _update_ms;
    std::unique_ptr<QTimer> _timer;
    std::function<void()> _value_change_cb;
    std::optional<double> _last_polled_value;
};

} // namespace tavix::hardware
