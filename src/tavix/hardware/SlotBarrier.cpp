#include "tavix/hardware/SlotBarrier.h"

namespace tavix::hardware {

SlotBarrier::SlotBarrier(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

SlotBarrier::~SlotBarrier() = default;

int SlotBarrier::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
