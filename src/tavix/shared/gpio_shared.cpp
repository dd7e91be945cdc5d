#include "tavix/shared/gpio_shared.h"

namespace tavix::shared::gpio_shared {
void ensure_gpio_patched() {}
} // namespace tavix::shared::gpio_shared
