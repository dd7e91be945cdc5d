#include "tavix/hardware/HallSwitch.h"

namespace tavix::hardware {

HallSwitch::HallSwitch(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

HallSwitch::~HallSwitch() = default;

int HallSwitch::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
