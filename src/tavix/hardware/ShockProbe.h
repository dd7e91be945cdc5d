#pragma once
// KY-002 vibration switch: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class ShockProbe : public DigitalInputComponent<ShockProbe> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky002Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    ShockProbe(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~ShockProbe() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
};

} // namespace tavix::hardware
