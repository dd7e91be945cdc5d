#pragma once
// Which board the process runs on. Chosen once (tavix::ensure_gpio_patched, or the first call
// of backend()) from TAVIX_BOARD = linux | sim | none; without it, linux where a GPIO
// character device exists, else sim.
//
// The same choice serves every part of the board: GPIO, the clock, the I2C and SPI buses.
#include <string>

namespace tavix::platform {

enum class Backend { None, Sim, Linux };

Backend backend();
const char* backend_name(Backend b);

namespace detail {
// The rule behind backend(): env is TAVIX_BOARD (or null). An unknown value gives the
// default and a warning text.
Backend select_backend(const char* env, bool chardev_present, std::string* warning);
// True when a GPIO character device (/dev/gpiochipN) exists.
bool gpio_chardev_present();
} // namespace detail

} // namespace tavix::platform
