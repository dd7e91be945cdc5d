/*
 * Passes the pin and pull setting to DigitalInputComponent and answers both queries from its
 * helpers.
 */
#include "tavix/hardware/LineTracker.h"

namespace tavix::hardware {

LineTracker::LineTracker(int pin_number, int pull_up_down, QObject* parent)
    : DigitalInputComponent(pin_number, pull_up_down, parent) {}

LineTracker::~LineTracker() = default;

int LineTracker::read_raw_input_signal() const { return read_level(); }

// An unreadable pin gives -1, which a plain if takes as true.
int LineTracker::is_obstacle_found() const { return obstacle_level(); }

} // namespace tavix::hardware
