// Choice of the board back end, and the "none" board where the GPIO library is absent.
#include "doubles/board_pwm.h"
#include "tavix/platform/board.h"
#include "tavix/platform/gpio_core_p.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace gpio = tavix::gpio;
using tavix::platform::Backend;
using tavix::platform::detail::find_header_chip;
using tavix::platform::detail::HeaderChipSearch;
using tavix::platform::detail::select_backend;

TEST(BoardSelection, EnvironmentFirstThenTheHeaderChip) {
    struct Case {
        const char* env;
        bool header_chip;
        bool unreadable_chip;  // a chip that could not be opened
        Backend expected;
        bool warns;
        bool searched;  // whether the header's chip was looked for
    };
    const Case cases[] = {
        {"linux", false, false, Backend::Linux, false, false}, {"sim", true, false, Backend::Sim, false, false},
        {"none", true, false, Backend::None, false, false},    {nullptr, true, false, Backend::Linux, false, true},
        {nullptr, false, false, Backend::Sim, false, true},    {"", false, false, Backend::Sim, false, true},
        {"Sim", false, false, Backend::Sim, true, true},       {"gpio", true, false, Backend::Linux, true, true},
        // A chip that cannot be opened may be the header's: sim, but never silently.
        {nullptr, false, true, Backend::Sim, true, true},      {"", false, true, Backend::Sim, true, true},
        {"gpio", false, true, Backend::Sim, true, true},
        {nullptr, true, true, Backend::Linux, false, true},    {"sim", false, true, Backend::Sim, false, false},
        {"linux", false, true, Backend::Linux, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        SCOPED_TRACE(c.unreadable_chip ? "a chip cannot be opened" : "every chip opens");
        HeaderChipSearch found;
        if (c.header_chip) found.header = "/dev/gpiochip0";
        if (c.unreadable_chip) {
            found.unreadable = "/dev/gpiochip1";
            found.error = "Permission denied";
        }
        std::string warning;
        int searches = 0;
        EXPECT_EQ(select_backend(c.env, [&] { return ++searches, found; }, &warning), c.expected);
        EXPECT_EQ(!warning.empty(), c.warns) << warning;
        EXPECT_EQ(searches, c.searched ? 1 : 0);
    }
    const auto warning_for = [](const char* env, bool unreadable) {
        HeaderChipSearch found;
        if (unreadable) {
            found.unreadable = "/dev/gpiochip0";
            found.error = "Permission denied";
        }
        std::string warning;
        select_backend(env, [&] { return found; }, &warning);
        return warning;
    };
    EXPECT_EQ(warning_for("gpio", false), "[WARNING] TAVIX_BOARD=gpio is not linux, sim or none; using sim");
    EXPECT_EQ(warning_for(nullptr, true),
              "[WARNING] cannot open /dev/gpiochip0 (Permission denied) to look for the 40-pin header's GPIO chip; "
              "using sim (set TAVIX_BOARD=linux or TAVIX_BOARD=sim to choose)");
    EXPECT_EQ(warning_for("gpio", true),
              "[WARNING] TAVIX_BOARD=gpio is not linux, sim or none; using sim; cannot open /dev/gpiochip0 "
              "(Permission denied) to look for the 40-pin header's GPIO chip");
}

// A /dev of our own: one file per chip, holding the label the fake reader gives ("-" for a
// chip that cannot be opened: permission denied).
class FakeDev {
public:
    using Chips = std::vector<std::pair<std::string, std::string>>;
    explicit FakeDev(const Chips& chips) {
        for (const auto& [name, label] : chips) {
            QFile f(dir_.filePath(QString::fromStdString(name)));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(label.c_str());
        }
    }
    std::filesystem::path root() const { return dir_.path().toStdString(); }
    static std::optional<std::string> label(const std::filesystem::path& device, std::string& error) {
        QFile f(QString::fromStdString(device.string()));
        const std::string text = f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "-";
        if (text != "-") return text;
        error = "Permission denied";
        return std::nullopt;
    }

private:
    QTemporaryDir dir_;
};

TEST(BoardSelection, TheHeaderChipIsFoundByItsLabel) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> chips;
        std::optional<std::string> found;
        std::optional<std::string> unreadable;  // the chip named as not opened
    };
    const Case cases[] = {
        {"a PC with a chipset GPIO controller", {{"gpiochip0", "INT34C5:00"}}, std::nullopt, std::nullopt},
        {"a PC with two", {{"gpiochip0", "INT3450:00"}, {"gpiochip1", "gpio_ich"}}, std::nullopt, std::nullopt},
        {"no chip at all", {}, std::nullopt, std::nullopt},
        {"Pi 4", {{"gpiochip0", "pinctrl-bcm2711"}, {"gpiochip1", "raspberrypi-exp-gpio"}}, "gpiochip0", std::nullopt},
        {"Pi 3", {{"gpiochip1", "brcmvirt-gpio"}, {"gpiochip0", "pinctrl-bcm2835"}}, "gpiochip0", std::nullopt},
        {"Pi 5", {{"gpiochip0", "gpio-brcmstb@107d508500"}, {"gpiochip1", "gpio-brcmstb@107d517c00"},
                  {"gpiochip10", "pinctrl-rp1"}, {"gpiochip4", "pinctrl-rp1"}}, "gpiochip4", std::nullopt},
        {"the first label of the list wins over a lower number",
         {{"gpiochip2", "pinctrl-bcm2835"}, {"gpiochip7", "pinctrl-bcm2711"}}, "gpiochip7", std::nullopt},
        {"a chip that cannot be opened is passed over", {{"gpiochip0", "-"}, {"gpiochip1", "pinctrl-bcm2835"}},
         "gpiochip1", "gpiochip0"},
        {"a Pi whose user may not open the header's chip",
         {{"gpiochip0", "-"}, {"gpiochip1", "raspberrypi-exp-gpio"}}, std::nullopt, "gpiochip0"},
        {"a Pi whose user may open no chip", {{"gpiochip10", "-"}, {"gpiochip2", "-"}}, std::nullopt, "gpiochip2"},
        {"only gpiochipN entries count",
         {{"gpiochip", "pinctrl-bcm2711"}, {"gpiochipX", "pinctrl-bcm2711"}, {"gpiochip1a", "pinctrl-bcm2711"},
          {"xgpiochip0", "pinctrl-bcm2711"}, {"gpiochip-1", "pinctrl-bcm2711"}, {"i2c-1", "pinctrl-bcm2711"},
          {"gpiochipZ", "-"}},
         std::nullopt, std::nullopt},
        {"a label must match whole", {{"gpiochip0", "pinctrl-bcm2711x"}, {"gpiochip1", "pinctrl"}}, std::nullopt,
         std::nullopt},
    };
    const auto name = [](const std::optional<std::filesystem::path>& p) {
        return p ? std::optional(p->filename().string()) : std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeDev dev(c.chips);
        const HeaderChipSearch found = find_header_chip(dev.root(), FakeDev::label);
        EXPECT_EQ(name(found.header), c.found);
        EXPECT_EQ(name(found.unreadable), c.unreadable);
        EXPECT_EQ(found.error, c.unreadable ? "Permission denied" : "");
        // Without the header's chip the simulated board serves, with a warning when a chip
        // could not be opened.
        std::string warning;
        EXPECT_EQ(select_backend(nullptr, [&] { return found; }, &warning), c.found ? Backend::Linux : Backend::Sim);
        if (!c.found && c.unreadable)
            EXPECT_EQ(warning, "[WARNING] cannot open " + (dev.root() / *c.unreadable).string() +
                                   " (Permission denied) to look for the 40-pin header's GPIO chip; using sim (set "
                                   "TAVIX_BOARD=linux or TAVIX_BOARD=sim to choose)");
        else
            EXPECT_EQ(warning, "");
    }
    // A /dev that cannot be listed may hold the header's chip too.
    const HeaderChipSearch missing = find_header_chip("/nonexistent/dev", FakeDev::label);
    EXPECT_EQ(missing.header, std::nullopt);
    EXPECT_EQ(missing.unreadable, std::filesystem::path("/nonexistent/dev"));
    EXPECT_EQ(missing.error, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(BoardSelection, FilesThatAreNoGpioChipHaveNoKernelLabel) {
    const FakeDev dev(FakeDev::Chips{{"gpiochip0", "pinctrl-bcm2711"}});
    std::string error;
    EXPECT_EQ(tavix::platform::detail::chardev_chip_label(dev.root() / "gpiochip0", error), std::nullopt);
    EXPECT_NE(error, "") << "the reason is told";
    const HeaderChipSearch found = find_header_chip(dev.root(), tavix::platform::detail::chardev_chip_label);
    EXPECT_EQ(found.header, std::nullopt);
    EXPECT_EQ(found.unreadable, dev.root() / "gpiochip0");
    EXPECT_EQ(found.error, error);
}

TEST(BoardNone, EveryOperationFailsWithAClearError) {
    tavix::platform::detail::GpioCore none(nullptr);
    EXPECT_FALSE(none.available());
    const std::function<void()> calls[] = {
        [&] { none.getmode(); },
        [&] { none.setmode(gpio::BCM); },
        [&] { none.setwarnings(false); },
        [&] { none.setup(17, gpio::IN); },
        [&] { none.input(17); },
        [&] { none.output(17, 1); },
        [&] { none.add_event_detect(17, gpio::BOTH); },
        [&] { none.remove_event_detect(17); },
        [&] { none.cleanup(); },
        [&] { none.cleanup(17); },
        [&] { none.cleanup(std::vector<int>{17}); },
        [&] { tavix::test::BoardPWM pwm(none, 18, 50); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("The GPIO library is not available"));
        }
    }
}
