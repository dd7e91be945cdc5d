/*
 * Passes the pin and pull setting to the shared digital-input base, and reads the raw level
 * through it.
 */
#include "tavix/hardware/ShockProbe.h"

namespace tavix::hardware {

ShockProbe::ShockProbe(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

ShockProbe::~ShockProbe() = default;

int ShockProbe::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
