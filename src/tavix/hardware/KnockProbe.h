#pragma once
// KY-031 knock sensor: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class KnockProbe : public DigitalInputComponent<KnockProbe> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky031Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    KnockProbe(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~KnockProbe() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
};

} // namespace tavix::hardware
