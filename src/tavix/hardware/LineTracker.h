#pragma once
// KY-033 line tracking sensor: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class LineTracker : public DigitalInputComponent<LineTracker> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky033Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    LineTracker(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~LineTracker() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
    // 1 (true) when the pin reads high, 0 (false) otherwise, -1 when it cannot be read.
    int is_obstacle_found() const;
};

} // namespace tavix::hardware
