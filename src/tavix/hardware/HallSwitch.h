#pragma once
// KY-003 hall magnetic switch: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class HallSwitch : public DigitalInputComponent<HallSwitch> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky003Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    HallSwitch(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~HallSwitch() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
};

} // namespace tavix::hardware
