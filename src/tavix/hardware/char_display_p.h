#pragma once
// The class-wide state of CharDisplay. Private: only the display and the test support touch
// it. Displays change it in their set-up and clean-up, which may run on different threads (a
// display may be deleted on any thread): under `mutex`, which each holds for its whole set-up
// or clean-up, so a choice made from the state (a free address, the last display counted)
// still holds when it is acted on.
#include <mutex>
#include <set>

namespace tavix::hardware::detail {

struct CharDisplayClassState {
    // Taken before any bus lock of a display, never after one. Re-entrant: a clean-up releases
    // its pins through the same step that a failed set-up uses.
    std::recursive_mutex mutex;
    // Displays whose hardware set-up succeeded and that were not cleaned up.
    int instance_count = 0;
    // GPIO pins held by parallel-bus displays.
    std::set<int> gpio_pins_used;
};

CharDisplayClassState& char_display_state();

} // namespace tavix::hardware::detail
