#pragma once
// KY-032 obstacle avoidance sensor: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class ObstacleProbe : public DigitalInputComponent<ObstacleProbe> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky032Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    ObstacleProbe(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~ObstacleProbe() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
    // 1 (true) when the pin reads high, 0 (false) otherwise, -1 when it cannot be read.
    int is_obstacle_found() const;
};

} // namespace tavix::hardware
