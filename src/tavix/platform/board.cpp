#include "tavix/platform/board.h"

#include "tavix/platform/linux/line_p.h"
#include "tavix/shared/print.h"

#include <QString>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tavix::platform {

namespace detail {
Backend select_backend(const char* env, const std::function<HeaderChipSearch()>& search, std::string* warning) {
    if (env && std::strcmp(env, "linux") == 0) return Backend::Linux;
    if (env && std::strcmp(env, "sim") == 0) return Backend::Sim;
    if (env && std::strcmp(env, "none") == 0) return Backend::None;
    const HeaderChipSearch found = search();
    const Backend fallback = found.header ? Backend::Linux : Backend::Sim;
    std::string text;
    if (env && *env)
        text = std::string("TAVIX_BOARD=") + env + " is not linux, sim or none; using " + backend_name(fallback);
    // On a Pi whose user may not open the chips, the simulated board would otherwise stand in
    // for the real one without a word.
    if (fallback == Backend::Sim && found.unreadable) {
        const std::string unseen = unreadable_text(found);
        text = text.empty() ? unseen + "; using sim (set TAVIX_BOARD=linux or TAVIX_BOARD=sim to choose)"
                            : text + "; " + unseen;
    }
    if (warning && !text.empty()) *warning = "[WARNING] " + text;
    return fallback;
}

std::string unreadable_text(const HeaderChipSearch& found) {
    return "cannot open " + found.unreadable.value_or("").string() + " (" + found.error +
           ") to look for the 40-pin header's GPIO chip";
}

HeaderChipSearch find_header_chip(const std::filesystem::path& dev_root, const ChipLabelReader& read_label) {
    HeaderChipSearch found;
    // gpiochipN entries by N, each label read once.
    std::map<unsigned long, std::filesystem::path> chips;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dev_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "gpiochip";
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned long n = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [end_of_number, err] = std::from_chars(first, last, n);
        if (err == std::errc() && end_of_number == last) chips.emplace(n, it->path());
    }
    if (ec) {
        found.unreadable = dev_root;
        found.error = ec.message();
    }
    std::vector<std::pair<std::filesystem::path, std::string>> labelled;
    for (const auto& [n, device] : chips) {
        std::string error;
        if (std::optional<std::string> label = read_label(device, error))
            labelled.emplace_back(device, std::move(*label));
        else if (!found.unreadable) {
            found.unreadable = device;
            found.error = std::move(error);
        }
    }
    for (const char* wanted : linux_board::kHeaderChipLabels)
        for (const auto& [device, label] : labelled)
            if (label == wanted) {
                found.header = device;
                return found;
            }
    return found;
}

HeaderChipSearch search_header_chip() { return find_header_chip("/dev", chardev_chip_label); }
} // namespace detail

Backend backend() {
    static const Backend chosen = [] {
        std::string warning;
        const Backend b = detail::select_backend(std::getenv("TAVIX_BOARD"), detail::search_header_chip, &warning);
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
