// Clean-up: what a display gives back on each bus, in which order, what it leaves alone, the
// class-wide count and pin set, and a display used again after it.
#include "char_display_fixture.h"

#include "tavix/app.h"
#include "tavix/platform/i2c.h"

#include <gmock/gmock.h>

#include <cerrno>

namespace tavix::test::char_display {
namespace {

using ::testing::ElementsAre;

const std::vector<int> kPins{kRS, kEN, kD4, kD5, kD6, kD7};

bool released(int pin) { return !sim::pin_state(pin).in_use && sim::pin_state(pin).released; }

TEST(CharDisplayCleanup, ADisplayNeverSetUpHasNothingToGiveBack) {
    BackpackDisplay other(0x3F);
    for (bool parallel : {false, true}) {
        CharDisplay lcd(parallel ? parallel_options() : CharDisplay::Options{});
        sim::clear_journal();
        sim::i2c().record(true);
        CaptureOutput out;
        lcd.cleanup();
        EXPECT_TRUE(sim::journal().empty());
        EXPECT_TRUE(sim::i2c().journal().empty());
        EXPECT_TRUE(out.lines().isEmpty());
        EXPECT_EQ(CharDisplay::instance_count(), 1);
    }
}

TEST(CharDisplayCleanup, AnInitialisedI2cDisplayGoesDarkThenGivesItsAddressBack) {
    BackpackDisplay d;
    SignalLog log(*d.lcd);
    sim::i2c().record(true);
    d.lcd->cleanup();
    EXPECT_THAT(d.controller().ops(), ElementsAre(I(0x08), I(0x01)));
    EXPECT_FALSE(d.controller().display_on());
    const Bytes w = d.backpack->writes();
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(w.back(), 0x00);  // every output low, the backlight off
    EXPECT_FALSE(d.backpack->backlight());
    EXPECT_TRUE(d.lcd->is_backlight_on());  // the flag stays, and no backlightChanged
    EXPECT_TRUE(BusBroker::claimed_addrs().empty());
    EXPECT_EQ(CharDisplay::instance_count(), 0);
    EXPECT_FALSE(d.lcd->is_initialized() || d.lcd->hardware_setup_done() || d.lcd->claimed());
    EXPECT_EQ(d.lcd->lock(), &BusBroker::get_addr_lock(0x27));  // the lock and bus stay
    EXPECT_TRUE(wait_until([&] { return !log.seen.isEmpty(); }));
    EXPECT_EQ(log.seen, QStringList{"cleared()"});

    // Another display may take the address now.
    CaptureOutput out;
    CharDisplay next({.address = 0x27});
    next.init();
    EXPECT_EQ(next.addr(), 0x27);
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST(CharDisplayCleanup, AnInitialisedParallelDisplayGoesDarkThenDrivesItsPinsLowAndReleasesThem) {
    ParallelDisplay d(16, 2, kRW);
    sim::clear_journal();
    d.lcd->cleanup();
    EXPECT_THAT(d.controller().ops(), ElementsAre(I(0x08), I(0x01)));
    std::vector<std::string> tail;
    const auto journal = sim::journal_text();
    tail.assign(journal.end() - 8, journal.end());
    EXPECT_THAT(tail, ElementsAre("output(25, LOW)", "output(24, LOW)", "output(23, LOW)", "output(17, LOW)",
                                  "output(18, LOW)", "output(22, LOW)", "output(27, LOW)",
                                  "cleanup([25, 24, 23, 17, 18, 22, 27])"));
    for (int pin : kPins) EXPECT_TRUE(released(pin)) << pin;
    EXPECT_TRUE(released(kRW));
    EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
    EXPECT_EQ(CharDisplay::instance_count(), 0);
    EXPECT_FALSE(d.lcd->gpio_setup_done());
}

TEST(CharDisplayCleanup, ASetUpThatInitDidNotFinishIsReleasedWithoutInstructions) {
    {
        auto backpack = sim::attach_lcd_backpack(0x27);
        CharDisplay lcd({.address = 0x27});
        ASSERT_TRUE(lcd._ensure_hardware_setup());
        backpack->clear_writes();
        lcd.cleanup();
        EXPECT_EQ(backpack->writes(), Bytes{0x00});
        EXPECT_TRUE(BusBroker::claimed_addrs().empty());
        EXPECT_EQ(CharDisplay::instance_count(), 0);
    }
    test::run_reset_hooks();
    auto wires = attach_parallel();
    CharDisplay lcd(parallel_options());
    ASSERT_TRUE(lcd._ensure_hardware_setup());
    lcd.cleanup();
    EXPECT_TRUE(wires->controller().ops().empty());
    for (int pin : kPins) EXPECT_TRUE(released(pin)) << pin;
    EXPECT_EQ(CharDisplay::instance_count(), 0);
}

TEST(CharDisplayCleanup, ASecondCleanupSendsNothingAndCountsNothing) {
    BackpackDisplay other(0x3F);
    for (bool parallel : {false, true}) {
        AnyDisplay d(parallel);
        CharDisplay& lcd = d.lcd();
        EXPECT_EQ(CharDisplay::instance_count(), 2);
        lcd.cleanup();
        EXPECT_EQ(CharDisplay::instance_count(), 1);
        sim::clear_journal();
        sim::i2c().record(true);
        lcd.cleanup();
        EXPECT_TRUE(sim::journal().empty());
        EXPECT_TRUE(sim::i2c().journal().empty());
        EXPECT_EQ(CharDisplay::instance_count(), 1);
    }
}

TEST(CharDisplayCleanup, OnlyTheLastDisplayCountedReleasesItsPins) {
    CharDisplay first(parallel_options());
    CharDisplay second({.rs_pin = 5, .en_pin = 6, .d4_pin = 13, .d5_pin = 19, .d6_pin = 26, .d7_pin = 21});
    gpio::setup(16, gpio::OUT);  // a pin of another component
    first.init();
    second.init();
    ASSERT_EQ(CharDisplay::instance_count(), 2);

    first.cleanup();
    for (int pin : kPins) {
        EXPECT_EQ(sim::output_level(pin), 0) << pin;  // still outputs, driven low
        EXPECT_TRUE(sim::pin_state(pin).in_use) << pin;
    }
    EXPECT_EQ(CharDisplay::gpio_pins_used(), (std::set<int>{5, 6, 13, 19, 26, 21}));
    EXPECT_EQ(CharDisplay::instance_count(), 1);

    second.cleanup();
    for (int pin : {5, 6, 13, 19, 26, 21}) EXPECT_TRUE(released(pin)) << pin;
    for (int pin : kPins) EXPECT_TRUE(sim::pin_state(pin).in_use) << pin;  // not the second's to give back
    EXPECT_TRUE(sim::pin_state(16).in_use);
    EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
    EXPECT_EQ(CharDisplay::instance_count(), 0);
}

TEST(CharDisplayCleanup, AParallelAndAnI2cDisplayCountTogether) {
    BackpackDisplay i2c;
    ParallelDisplay parallel;
    ASSERT_EQ(CharDisplay::instance_count(), 2);
    parallel.lcd->cleanup();
    for (int pin : kPins) EXPECT_TRUE(sim::pin_state(pin).in_use) << pin;  // two were counted
    EXPECT_EQ(CharDisplay::instance_count(), 1);
    i2c.lcd->cleanup();
    EXPECT_EQ(CharDisplay::instance_count(), 0);
}

TEST(CharDisplayCleanup, ASilentBackpackIsReportedByTheBytePathAloneAndTheAddressStillGoesBack) {
    BackpackDisplay d;
    d.backpack->set_nack(true);
    CaptureOutput out;
    d.lcd->cleanup();
    const QString nack =
        "LCD I2C error at 0x27: " + QString::fromUtf8(platform::i2c_transfer_error(EREMOTEIO, 0x27).what());
    // Display off; the one attempt to bring the controller back in step, stopped at its first
    // write; clear; the byte 0.
    EXPECT_EQ(out.lines(), repeated(6 + 1 + 6 + 1, nack));
    EXPECT_TRUE(BusBroker::claimed_addrs().empty());
    EXPECT_EQ(CharDisplay::instance_count(), 0);
}

TEST(CharDisplayCleanup, AFailedPinReleaseIsReportedAndTheDisplayStillCountsDown) {
    ParallelDisplay d;
    sim::inject_failure({.op = "cleanup", .message = "pins are busy"});
    CaptureOutput out;
    d.lcd->cleanup();
    EXPECT_EQ(out.lines(), QStringList{"GPIO cleanup warning: pins are busy"});
    EXPECT_FALSE(d.lcd->gpio_setup_done());
    EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
    EXPECT_EQ(CharDisplay::instance_count(), 0);
    sim::clear_failures();
    d.lcd->cleanup();  // nothing is retried
    EXPECT_TRUE(sim::pin_state(kRS).in_use);
}

TEST(CharDisplayCleanup, ACleanedUpDisplayCanBeInitialisedAndWrittenAgain) {
    for (bool parallel : {false, true}) {
        test::run_reset_hooks();
        AnyDisplay d(parallel, 20, 4);
        CharDisplay& lcd = d.lcd();
        sim::HD44780& controller = d.controller();
        lcd.write_at(0, 0, "before");
        lcd.cleanup();
        lcd.init();
        lcd.write_at(2, 4, "again");
        EXPECT_TRUE(lcd.is_initialized());
        EXPECT_EQ(CharDisplay::instance_count(), 1);
        EXPECT_EQ(controller.screen(),
                  (std::vector<std::string>{panel_row(20), panel_row(20), panel_row(20, {{4, "again"}}), panel_row(20)}));
        EXPECT_TRUE(controller.display_on());
        EXPECT_EQ(controller.busy_violations(), 0);
    }
}

TEST(CharDisplayCleanup, TheRegistryCleansUpARegisteredDisplay) {
    BackpackDisplay d;
    get_registry().register_(QStringLiteral("lcd"), d.lcd.get());
    get_registry().cleanup();
    EXPECT_FALSE(d.lcd->is_initialized());
    EXPECT_TRUE(BusBroker::claimed_addrs().empty());
    EXPECT_EQ(CharDisplay::instance_count(), 0);
}

} // namespace
} // namespace tavix::test::char_display
