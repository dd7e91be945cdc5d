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
#include <vector>

namespace gpio = tavix::gpio;
using tavix::platform::Backend;
using tavix::platform::detail::select_backend;

TEST(BoardSelection, EnvironmentFirstThenTheHeaderChip) {
    struct Case {
        const char* env;
        bool header_chip;
        Backend expected;
        bool warns;
        bool searched;  // whether the header's chip was looked for
    };
    const Case cases[] = {
        {"linux", false, Backend::Linux, false, false}, {"sim", true, Backend::Sim, false, false},
        {"none", true, Backend::None, false, false},    {nullptr, true, Backend::Linux, false, true},
        {nullptr, false, Backend::Sim, false, true},    {"", false, Backend::Sim, false, true},
        {"Sim", false, Backend::Sim, true, true},       {"gpio", true, Backend::Linux, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        std::string warning;
        int searches = 0;
        EXPECT_EQ(select_backend(c.env, [&] { return ++searches, c.header_chip; }, &warning), c.expected);
        EXPECT_EQ(!warning.empty(), c.warns) << warning;
        EXPECT_EQ(searches, c.searched ? 1 : 0);
    }
    std::string warning;
    select_backend("gpio", [] { return false; }, &warning);
    EXPECT_EQ(warning, "[WARNING] TAVIX_BOARD=gpio is not linux, sim or none; using sim");
}

// A /dev of our own: one file per chip, holding the label the fake reader gives ("-" for a
// chip that cannot be read).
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
    static std::optional<std::string> label(const std::filesystem::path& device) {
        QFile f(QString::fromStdString(device.string()));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const std::string text = f.readAll().toStdString();
        if (text == "-") return std::nullopt;
        return text;
    }

private:
    QTemporaryDir dir_;
};

TEST(BoardSelection, TheHeaderChipIsFoundByItsLabel) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> chips;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"a PC with a chipset GPIO controller", {{"gpiochip0", "INT34C5:00"}}, std::nullopt},
        {"a PC with two", {{"gpiochip0", "INT3450:00"}, {"gpiochip1", "gpio_ich"}}, std::nullopt},
        {"no chip at all", {}, std::nullopt},
        {"Pi 4", {{"gpiochip0", "pinctrl-bcm2711"}, {"gpiochip1", "raspberrypi-exp-gpio"}}, "gpiochip0"},
        {"Pi 3", {{"gpiochip1", "brcmvirt-gpio"}, {"gpiochip0", "pinctrl-bcm2835"}}, "gpiochip0"},
        {"Pi 5", {{"gpiochip0", "gpio-brcmstb@107d508500"}, {"gpiochip1", "gpio-brcmstb@107d517c00"},
                  {"gpiochip10", "pinctrl-rp1"}, {"gpiochip4", "pinctrl-rp1"}}, "gpiochip4"},
        {"the first label of the list wins over a lower number",
         {{"gpiochip2", "pinctrl-bcm2835"}, {"gpiochip7", "pinctrl-bcm2711"}}, "gpiochip7"},
        {"a chip that cannot be read is passed over", {{"gpiochip0", "-"}, {"gpiochip1", "pinctrl-bcm2835"}},
         "gpiochip1"},
        {"only gpiochipN entries count",
         {{"gpiochip", "pinctrl-bcm2711"}, {"gpiochipX", "pinctrl-bcm2711"}, {"gpiochip1a", "pinctrl-bcm2711"},
          {"xgpiochip0", "pinctrl-bcm2711"}, {"gpiochip-1", "pinctrl-bcm2711"}, {"i2c-1", "pinctrl-bcm2711"}},
         std::nullopt},
        {"a label must match whole", {{"gpiochip0", "pinctrl-bcm2711x"}, {"gpiochip1", "pinctrl"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeDev dev(c.chips);
        const auto found = tavix::platform::detail::find_header_chip(dev.root(), FakeDev::label);
        EXPECT_EQ(found ? std::optional(found->filename().string()) : std::nullopt, c.found);
        // Without the header's chip the simulated board serves.
        EXPECT_EQ(select_backend(nullptr, [&] { return found.has_value(); }, nullptr),
                  c.found ? Backend::Linux : Backend::Sim);
    }
    EXPECT_EQ(tavix::platform::detail::find_header_chip("/nonexistent/dev", FakeDev::label), std::nullopt);
}

TEST(BoardSelection, FilesThatAreNoGpioChipHaveNoKernelLabel) {
    const FakeDev dev(FakeDev::Chips{{"gpiochip0", "pinctrl-bcm2711"}});
    EXPECT_EQ(tavix::platform::detail::chardev_chip_label(dev.root() / "gpiochip0"), std::nullopt);
    EXPECT_EQ(tavix::platform::detail::find_header_chip(dev.root(), tavix::platform::detail::chardev_chip_label),
              std::nullopt);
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
