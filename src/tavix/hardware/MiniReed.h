#pragma once
// KY-021 mini reed switch: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class MiniReed : public DigitalInputComponent<MiniReed> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky021Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    MiniReed(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~MiniReed() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
};

} // namespace tavix::hardware
