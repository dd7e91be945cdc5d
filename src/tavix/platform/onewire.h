#pragma once
// The kernel's 1-wire interface as the library uses it: the folder where the kernel
// publishes every 1-wire device (a DS18B20 as "28-<serial>/w1_slave") and the board's boot
// configuration that enables the bus overlay. Both are settings, so that nothing but these
// fixed defaults or a program's own setting ever names a path that a command receives.
//
// Defaults: on a real board the kernel's paths below; on the simulated board the simulated
// bus's private folder (sim_onewire.h). A setting made here wins over the default until it
// is set back to no value (the simulated board's reset does that too).
#include <optional>
#include <string>
#include <vector>

namespace tavix::platform::onewire {

inline constexpr const char* kDevicesRoot = "/sys/bus/w1/devices/";
inline constexpr const char* kBootConfig = "/boot/firmware/config.txt";
inline constexpr const char* kBootConfigFallback = "/boot/config.txt";

// The devices folder, always ending in "/".
std::string devices_root();
void set_devices_root(std::optional<std::string> root);

struct BootConfigPaths {
    std::string preferred;  // used when it exists
    std::string fallback;   // used otherwise (whether or not it exists)
};
BootConfigPaths boot_config_paths();
void set_boot_config_paths(std::optional<BootConfigPaths> paths);

// Reads a text file of the interface (a device file, the boot configuration) to its end: its
// lines, each with its line end ("\r\n" and "\r" read as "\n"). Reading a DS18B20's
// w1_slave makes the sensor convert, so two reads can differ.
// std::system_error (with errno) when it cannot be opened or read.
std::vector<std::string> read_lines(const std::string& path);

namespace detail {
// Forgets both settings (the simulated board's reset).
void reset_settings();
} // namespace detail

} // namespace tavix::platform::onewire
