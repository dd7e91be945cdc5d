#pragma once
// Any module with a digital output: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class PinWatcher : public DigitalInputComponent<PinWatcher> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "DigitalInputSensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    PinWatcher(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~PinWatcher() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
};

} // namespace tavix::hardware
