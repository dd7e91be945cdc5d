#include "tavix/shared/hardware_component.h"

namespace tavix {

HardwareComponent::HardwareComponent(QObject* parent) : QObject(parent) {}
HardwareComponent::~HardwareComponent() = default;
EdgeListener::~EdgeListener() = default;
ThresholdListener::~ThresholdListener() = default;
Cleanable::~Cleanable() = default;
Closable::~Closable() = default;

} // namespace tavix
