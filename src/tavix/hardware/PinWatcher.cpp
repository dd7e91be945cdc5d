#include "tavix/hardware/PinWatcher.h"

namespace tavix::hardware {

PinWatcher::PinWatcher(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

PinWatcher::~PinWatcher() = default;

int PinWatcher::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
