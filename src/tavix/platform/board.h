#pragma once
// Which board the process runs on. Chosen once (tavix::ensure_gpio_patched, or the first call
// of backend()) from TAVIX_BOARD = linux | sim | none; without it, linux where the GPIO chip
// that carries the 40-pin header is found (by its label, as the linux board finds it), else
// sim: a PC whose chipset has a GPIO controller of its own gets the simulated board.
//
// The same choice serves every part of the board: GPIO, the clock, the I2C and SPI buses.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavix::platform {

enum class Backend { None, Sim, Linux };

Backend backend();
const char* backend_name(Backend b);

namespace detail {
// The rule behind backend(): env is TAVIX_BOARD (or null). Without one of its three values
// the default asks header_chip_present; an unknown value gives the default and a warning
// text.
Backend select_backend(const char* env, const std::function<bool()>& header_chip_present, std::string* warning);

// The label of the GPIO chip whose character device is `device`; no value when it cannot be
// read (not a GPIO chip, no permission).
using ChipLabelReader = std::function<std::optional<std::string>(const std::filesystem::path& device)>;
// The character device of the chip that carries the 40-pin header among dev_root's
// gpiochipN entries: the chip with the first label of the header list (pinctrl-bcm2711,
// pinctrl-bcm2835, pinctrl-rp1) that any chip has, the lowest N among several. No value when
// no chip has one (or dev_root cannot be read).
std::optional<std::filesystem::path> find_header_chip(const std::filesystem::path& dev_root,
                                                      const ChipLabelReader& read_label);
// The kernel's label of a chip, asked through its character device.
std::optional<std::string> chardev_chip_label(const std::filesystem::path& device);
// find_header_chip on /dev with the kernel's labels.
bool header_chip_present();
} // namespace detail

} // namespace tavix::platform
