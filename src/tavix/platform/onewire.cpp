#include "tavix/platform/onewire.h"

#include "tavix/platform/board.h"
#include "tavix/platform/sim/sim_onewire.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace tavix::platform::onewire {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_root;
std::optional<BootConfigPaths> g_boot;

std::string with_slash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// A setting made on the simulated board is forgotten by its reset, so make sure the
// simulated bus (which owns that reset) exists.
void touch_sim() {
    if (backend() == Backend::Sim) sim::onewire();
}
} // namespace

std::string devices_root() {
    {
        std::lock_guard lock(g_mutex);
        if (g_root) return *g_root;
    }
    if (backend() == Backend::Sim) return sim::onewire().root();
    return kDevicesRoot;
}

void set_devices_root(std::optional<std::string> root) {
    touch_sim();
    std::lock_guard lock(g_mutex);
    g_root = root ? std::optional<std::string>(with_slash(std::move(*root))) : std::nullopt;
}

BootConfigPaths boot_config_paths() {
    {
        std::lock_guard lock(g_mutex);
        if (g_boot) return *g_boot;
    }
    if (backend() == Backend::Sim) return {sim::onewire().preferred_config(), sim::onewire().fallback_config()};
    return {kBootConfig, kBootConfigFallback};
}

void set_boot_config_paths(std::optional<BootConfigPaths> paths) {
    touch_sim();
    std::lock_guard lock(g_mutex);
    g_boot = std::move(paths);
}

std::vector<std::string> read_lines(const std::string& path) {
    if (backend() == Backend::Sim) sim::onewire().before_read(path);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "cannot read " + path);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);

    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        line += c;
        if (c == '\n') lines.push_back(std::exchange(line, {}));
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

namespace detail {
void reset_settings() {
    std::lock_guard lock(g_mutex);
    g_root.reset();
    g_boot.reset();
}
} // namespace detail

} // namespace tavix::platform::onewire
