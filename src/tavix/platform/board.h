#pragma once
// Which board the process runs on. Chosen once (tavix::ensure_gpio_patched, or the first call
// of backend()) from TAVIX_BOARD = linux | sim | none; without it, linux where a GPIO
// character device exists, else sim.
namespace tavix::platform {

enum class Backend { None, Sim, Linux };

Backend backend();
const char* backend_name(Backend b);

} // namespace tavix::platform
