#include "tavix/hardware/KeySwitch.h"

namespace tavix::hardware {

KeySwitch::KeySwitch(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

KeySwitch::~KeySwitch() = default;

int KeySwitch::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
