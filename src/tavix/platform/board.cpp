#include "tavix/platform/board.h"

#include "tavix/shared/print.h"

#include <QString>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavix::platform {

namespace detail {
Backend select_backend(const char* env, bool chardev_present, std::string* warning) {
    const Backend fallback = chardev_present ? Backend::Linux : Backend::Sim;
    if (!env || !*env) return fallback;
    if (std::strcmp(env, "linux") == 0) return Backend::Linux;
    if (std::strcmp(env, "sim") == 0) return Backend::Sim;
    if (std::strcmp(env, "none") == 0) return Backend::None;
    if (warning)
        *warning = std::string("[WARNING] TAVIX_BOARD=") + env + " is not linux, sim or none; using " +
                   backend_name(fallback);
    return fallback;
}

bool gpio_chardev_present() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("gpiochip", 0) == 0) return true;
    return false;
}
} // namespace detail

Backend backend() {
    static const Backend chosen = [] {
        std::string warning;
        const Backend b = detail::select_backend(std::getenv("TAVIX_BOARD"), detail::gpio_chardev_present(), &warning);
        if (!warning.empty()) print_line(QString::fromStdString(warning));
        return b;
    }();
    return chosen;
}

const char* backend_name(Backend b) {
    switch (b) {
    case Backend::None: return "none";
    case Backend::Sim: return "sim";
    case Backend::Linux: return "linux";
    }
    return "?";
}

} // namespace tavix::platform
