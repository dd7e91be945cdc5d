#pragma once
// PIR motion sensor: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class MotionProbe : public DigitalInputComponent<MotionProbe> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "PirSensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    MotionProbe(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~MotionProbe() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_value() const;
};

} // namespace tavix::hardware
