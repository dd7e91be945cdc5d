/*
 * Leaves pin setup to the DigitalInputComponent constructor and returns the base's read_level
 * unchanged as the raw value.
 */
#include "tavix/hardware/MotionProbe.h"

namespace tavix::hardware {

MotionProbe::MotionProbe(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

MotionProbe::~MotionProbe() = default;

int MotionProbe::read_raw_value() const { return read_level(); }

} // namespace tavix::hardware
