#pragma once
// Which board the process runs on. Chosen once (tavix::ensure_gpio_patched, or the first call
// of backend()) from TAVIX_BOARD = linux | sim | none; without it, linux where the GPIO chip
// that carries the 40-pin header is found (by its label, as the linux board finds it), else
// sim: a PC whose chipset has a GPIO controller of its own gets the simulated board. When a
// GPIO chip cannot be opened (a user without access to it: not in the gpio group), the header's
// chip may be that one: sim is still chosen, but never silently; one line names the device,
// the error and TAVIX_BOARD.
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
// What a look for the header's chip found among dev_root's gpiochipN entries.
struct HeaderChipSearch {
    std::optional<std::filesystem::path> header;  // the header's chip, when a readable chip is it
    // The first chip (lowest N) whose label could not be read, or dev_root itself when it
    // cannot be listed, and why ("Permission denied"): the header's chip may be there unseen.
    std::optional<std::filesystem::path> unreadable;
    std::string error;
};
// "cannot open <unreadable> (<error>) to look for the 40-pin header's GPIO chip": the words of
// both the board's choice and the real board's failure.
std::string unreadable_text(const HeaderChipSearch& found);

// The rule behind backend(): env is TAVIX_BOARD (or null). Without one of its three values
// the default runs search: linux when it found the header's chip, else sim. An unknown value,
// or sim chosen while a chip could not be read, gives the default and a one-line warning text.
Backend select_backend(const char* env, const std::function<HeaderChipSearch()>& search, std::string* warning);

// The label of the GPIO chip whose character device is `device`; no value when it cannot be
// read (not a GPIO chip, no permission), with the reason in `error`.
using ChipLabelReader =
    std::function<std::optional<std::string>(const std::filesystem::path& device, std::string& error)>;
// Looks for the character device of the chip that carries the 40-pin header among dev_root's
// gpiochipN entries: the chip with the first label of the header list (pinctrl-bcm2711,
// pinctrl-bcm2835, pinctrl-rp1) that any chip has, the lowest N among several.
HeaderChipSearch find_header_chip(const std::filesystem::path& dev_root, const ChipLabelReader& read_label);
// The kernel's label of a chip, asked through its character device.
std::optional<std::string> chardev_chip_label(const std::filesystem::path& device, std::string& error);
// find_header_chip on /dev with the kernel's labels.
HeaderChipSearch search_header_chip();
} // namespace detail

} // namespace tavix::platform
