#pragma once
// KY-010 light barrier: a digital input on one GPIO pin that reports the pin's edges to its listeners.
#include "tavix/hardware/digital_input_component.h"

namespace tavix::hardware {

class SlotBarrier : public DigitalInputComponent<SlotBarrier> {
    Q_OBJECT
public:
    static constexpr const char* sensor_name = "Ky010Sensor";

    // pull_up_down: PUD_UP or PUD_DOWN.
    SlotBarrier(int pin_number, int pull_up_down, QObject* parent = nullptr);
    ~SlotBarrier() override;

    // The pin's level, 1 or 0; -1 when it cannot be read.
    int read_raw_input_signal() const;
};

using LIGHT_BARRIER_KY010 = SlotBarrier;

} // namespace tavix::hardware
