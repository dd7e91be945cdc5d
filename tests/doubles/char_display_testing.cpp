#include "doubles/char_display_testing.h"

#include "tavix/hardware/char_display_p.h"

namespace tavix::hardware::detail {

void reset_char_display_class_state() {
    CharDisplayClassState& s = char_display_state();
    const std::lock_guard lock(s.mutex);
    s.instance_count = 0;
    s.gpio_pins_used.clear();
}

} // namespace tavix::hardware::detail
