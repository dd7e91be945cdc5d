// The line interface on libgpiod 1.6: the only place that calls libgpiod.
#include "tavix/platform/linux/line_p.h"

#include "tavix/platform/board.h"

#include <gpiod.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace tavix::platform::linux_board {

namespace {
// Called right after the failing call: errno is taken before text() builds the words, whose
// allocations may change it.
template <class Text>
[[noreturn]] void fail(Text text) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), text());
}

int bias_flags(int bias) {
    switch (bias) {
    case gpio::PUD_UP: return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    case gpio::PUD_DOWN: return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
    default: return GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
    }
}

int request_type(const LineConfig& c) {
    switch (c.kind) {
    case LineConfig::Kind::Input: return GPIOD_LINE_REQUEST_DIRECTION_INPUT;
    case LineConfig::Kind::Output: return GPIOD_LINE_REQUEST_DIRECTION_OUTPUT;
    case LineConfig::Kind::Events:
        return c.edge == gpio::RISING    ? GPIOD_LINE_REQUEST_EVENT_RISING_EDGE
               : c.edge == gpio::FALLING ? GPIOD_LINE_REQUEST_EVENT_FALLING_EDGE
                                         : GPIOD_LINE_REQUEST_EVENT_BOTH_EDGES;
    }
    return GPIOD_LINE_REQUEST_DIRECTION_AS_IS;
}

class GpiodLine final : public Line {
public:
    GpiodLine(gpiod_line* line, const LineConfig& config) : line_(line), config_(config) { request(config); }
    ~GpiodLine() override { gpiod_line_release(line_); }

    void reconfigure(const LineConfig& config) override {
        std::lock_guard lock(mutex_);
        const bool values = config.kind != LineConfig::Kind::Events && config_.kind != LineConfig::Kind::Events;
        if (values) {
            // Direction and bias change in place (kernel 5.5 and later), without a release.
            const int direction = config.kind == LineConfig::Kind::Output ? GPIOD_LINE_REQUEST_DIRECTION_OUTPUT
                                                                          : GPIOD_LINE_REQUEST_DIRECTION_INPUT;
            const int flags = config.kind == LineConfig::Kind::Output ? 0 : bias_flags(config.bias);
            if (gpiod_line_set_config(line_, direction, flags, config.value) == 0) {
                config_ = config;
                return;
            }
        }
        gpiod_line_release(line_);
        try {
            request(config);
        } catch (...) {
            try {
                request(config_);
            } catch (...) {
            }
            throw;
        }
        config_ = config;
    }

    int get_value() override {
        std::lock_guard lock(mutex_);
        const int v = gpiod_line_get_value(line_);
        if (v < 0) fail([&] { return "cannot read GPIO " + std::to_string(gpiod_line_offset(line_)); });
        return v;
    }

    void set_value(int value) override {
        std::lock_guard lock(mutex_);
        if (gpiod_line_set_value(line_, value) < 0)
            fail([&] { return "cannot drive GPIO " + std::to_string(gpiod_line_offset(line_)); });
    }

    int event_fd() const override { return gpiod_line_event_get_fd(line_); }

    int read_events(LineEvent* out, int max) override {
        gpiod_line_event events[16];
        if (max > 16) max = 16;
        const int n = gpiod_line_event_read_fd_multiple(event_fd(), events, static_cast<unsigned>(max));
        if (n < 0) fail([&] { return "cannot read events of GPIO " + std::to_string(gpiod_line_offset(line_)); });
        for (int i = 0; i < n; ++i) {
            out[i].rising = events[i].event_type == GPIOD_LINE_EVENT_RISING_EDGE;
            out[i].ts_ns = static_cast<std::int64_t>(events[i].ts.tv_sec) * 1'000'000'000 + events[i].ts.tv_nsec;
        }
        return n;
    }

private:
    void request(const LineConfig& c) {
        gpiod_line_request_config rc{};
        rc.consumer = kConsumer;
        rc.request_type = request_type(c);
        rc.flags = c.kind == LineConfig::Kind::Output ? 0 : bias_flags(c.bias);
        if (gpiod_line_request(line_, &rc, c.value) < 0)
            fail([&] { return "cannot request GPIO " + std::to_string(gpiod_line_offset(line_)); });
    }

    gpiod_line* line_;
    LineConfig config_;
    std::mutex mutex_;
};

class GpiodChip final : public Chip {
public:
    GpiodChip(gpiod_chip* chip, std::string label) : chip_(chip), label_(std::move(label)) {}
    ~GpiodChip() override { gpiod_chip_close(chip_); }
    std::string label() const override { return label_; }
    std::unique_ptr<Line> request(int offset, const LineConfig& config) override {
        gpiod_line* line = gpiod_chip_get_line(chip_, static_cast<unsigned>(offset));
        if (!line) fail([&] { return "no GPIO line " + std::to_string(offset) + " on " + label_; });
        return std::make_unique<GpiodLine>(line, config);
    }

private:
    gpiod_chip* chip_;
    std::string label_;
};
} // namespace

std::unique_ptr<Chip> open_header_chip() {
    // The same search that chooses the linux board.
    const detail::HeaderChipSearch found = detail::search_header_chip();
    if (found.header) {
        if (gpiod_chip* chip = gpiod_chip_open(found.header->c_str()))
            return std::make_unique<GpiodChip>(chip, gpiod_chip_label(chip));
        // Taken before the text is built: its allocations may change errno.
        const int err = errno;
        throw std::system_error(err, std::generic_category(), "cannot open " + found.header->string());
    }
    // A chip the user may not open is named, with why, rather than reported missing.
    if (found.unreadable) throw std::runtime_error(detail::unreadable_text(found));
    throw std::runtime_error("no GPIO chip carries the 40-pin header (looked for the labels "
                             "pinctrl-bcm2711, pinctrl-bcm2835 and pinctrl-rp1)");
}

} // namespace tavix::platform::linux_board

namespace tavix::platform::detail {

std::optional<std::string> chardev_chip_label(const std::filesystem::path& device, std::string& error) {
    gpiod_chip* chip = gpiod_chip_open(device.c_str());
    if (!chip) {
        // Taken at once: building the text may change errno.
        const int err = errno;
        error = std::generic_category().message(err);
        return std::nullopt;
    }
    std::string label = gpiod_chip_label(chip);
    gpiod_chip_close(chip);
    return label;
}

} // namespace tavix::platform::detail
