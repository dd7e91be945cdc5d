/*
 * A thin layer over DigitalInputComponent: the base receives the pin and pull setting, and
 * read_level answers readings.
 */
#include "tavix/hardware/MiniReed.h"

namespace tavix::hardware {

MiniReed::MiniReed(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

MiniReed::~MiniReed() = default;

int MiniReed::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
