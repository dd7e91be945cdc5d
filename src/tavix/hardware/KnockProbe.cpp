#include "tavix/hardware/KnockProbe.h"

namespace tavix::hardware {

KnockProbe::KnockProbe(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

KnockProbe::~KnockProbe() = default;

int KnockProbe::read_raw_input_signal() const { return read_level(); }

} // namespace tavix::hardware
