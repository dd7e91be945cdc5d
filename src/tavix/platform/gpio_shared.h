#pragma once
// Board selection, once per process, before the Qt application exists.
namespace tavix::shared::gpio_shared {

// Selects the board back end from TAVIX_BOARD (linux | sim | none); without it, linux where
// the GPIO chip that carries the 40-pin header is found, else sim. It also makes the board's GPIO layer, so that
// its clock and threads are settled before Qt starts. Later calls do nothing.
void ensure_gpio_patched();

} // namespace tavix::shared::gpio_shared

namespace tavix {
using shared::gpio_shared::ensure_gpio_patched;
}
