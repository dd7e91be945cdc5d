/*
 * Passes the pin and pull setting to DigitalInputComponent, whose read_level supplies the value of
 * the raw reading.
 */
#include "tavix/hardware/MercuryTilt.h"

namespace tavix::hardware {

MercuryTilt::MercuryTilt(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

MercuryTilt::~MercuryTilt() = default;

int MercuryTilt::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
