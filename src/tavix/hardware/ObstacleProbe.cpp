/*
 * Builds on DigitalInputComponent for pin setup, taking the raw level from read_level and the
 * obstacle answer from obstacle_level.
 */
#include "tavix/hardware/ObstacleProbe.h"

namespace tavix::hardware {

ObstacleProbe::ObstacleProbe(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

ObstacleProbe::~ObstacleProbe() = default;

int ObstacleProbe::read_raw_input_signal() const { return read_level(); }

int ObstacleProbe::is_obstacle_found() const { return obstacle_level(); }

} // namespace tavix::hardware
