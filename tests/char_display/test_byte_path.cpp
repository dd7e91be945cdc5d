// The byte path on both buses (expander bytes, nibble levels, waits, the NACK retry and its
// lines), the hardware reset with its attempts, and initialisation as the simulated
// controller sees it.
#include "char_display_fixture.h"

#include "tavix/platform/i2c.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <functional>
#include <thread>

namespace tavix::test::char_display {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

QString transfer_error(int err, int address) {
    return QString::fromUtf8(platform::i2c_transfer_error(err, address).what());
}

bool has_return_home(const sim::HD44780& controller) {
    const Bytes sent = controller.instructions();
    return std::find(sent.begin(), sent.end(), 0x02) != sent.end();
}

TEST(CharDisplayBytes, EachNibbleIsThreeExpanderWritesBuiltFromThePinMap) {
    struct Row {
        const char* name;
        int pmap;
        bool backlight;
        std::function<void(CharDisplay&)> call;
        Bytes written;
        Op seen;
        int ms;  // virtual time the call takes
    };
    const Row rows[] = {
        {"instruction, backlight on", 0, true, [](CharDisplay& l) { l._cmd(0x28); },
         {0x28, 0x2C, 0x28, 0x88, 0x8C, 0x88}, I(0x28), 5},
        {"data, backlight off", 0, false, [](CharDisplay& l) { l._data(0x41); },
         {0x41, 0x45, 0x41, 0x11, 0x15, 0x11}, D(0x41), 3},
        {"only the low eight bits", 0, true, [](CharDisplay& l) { l._cmd(0x1C8); },
         {0xC8, 0xCC, 0xC8, 0x88, 0x8C, 0x88}, I(0xC8), 5},
        {"EN on bit 3, BL on bit 2", 1, true, [](CharDisplay& l) { l._data(0x41); },
         {0x45, 0x4D, 0x45, 0x15, 0x1D, 0x15}, D(0x41), 3},
        {"control lines on the high nibble", 2, true, [](CharDisplay& l) { l._data(0x41); },
         {0x94, 0xD4, 0x94, 0x91, 0xD1, 0x91}, D(0x41), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::run_reset_hooks();
        BackpackDisplay d(0x27, 16, 2, row.pmap);
        d.lcd->set_backlight(row.backlight);
        d.backpack->clear_writes();
        const Clock::time_point t0 = Clock::now();
        row.call(*d.lcd);
        EXPECT_EQ(ms_since(t0), row.ms);
        EXPECT_EQ(d.backpack->writes(), row.written);
        EXPECT_THAT(d.controller().ops(), ElementsAre(row.seen));
        EXPECT_EQ(d.controller().busy_violations(), 0);
    }
}

TEST(CharDisplayBytes, ExpanderBytesCarryTheBacklightBitAndNothingElseUnasked) {
    CharDisplay lcd;
    EXPECT_EQ(lcd._pins(false, false, false, 0), 0x08);
    EXPECT_EQ(lcd._pins(true, true, true, 0x0F), 0xFF);
    EXPECT_EQ(lcd._pins(false, false, false, 0x10), 0x08);  // only four data bits
    lcd.set_backlight(false);
    EXPECT_EQ(lcd._pins(false, false, false, 0), 0x00);
    EXPECT_EQ(lcd._pins(true, false, false, 0x05), 0x51);
}

TEST(CharDisplayBytes, ANackIsReportedOnceWaitedForAndTriedAgain) {
    const QString nack = "LCD I2C error at 0x27: " + transfer_error(EREMOTEIO, 0x27);
    struct Row {
        int at;     // which write of the byte meets the NACK
        int times;  // how many writes in a row are refused
        bool taken;
    };
    for (const Row& row : {Row{0, 1, true}, Row{1, 1, true}, Row{2, 1, true}, Row{4, 1, true}, Row{1, 2, false}}) {
        SCOPED_TRACE(row.at * 10 + row.times);
        test::run_reset_hooks();
        BackpackDisplay d;
        sim::i2c().fail_transfers(row.times, EREMOTEIO, 0x27, row.at);
        CaptureOutput out;
        const Clock::time_point t0 = Clock::now();
        EXPECT_NO_THROW(d.lcd->_data('A'));
        EXPECT_EQ(out.lines(), QStringList{nack});
        EXPECT_EQ(ms_since(t0), 3 + 10);
        if (row.taken) {
            EXPECT_EQ(d.controller().data_writes(), Bytes{'A'});
        }
    }
}

TEST(CharDisplayBytes, OtherBusErrorsCutThePulseShortOrReachTheCaller) {
    const QString eio = transfer_error(EIO, 0x27);
    {  // during the EN pulse: printed, and the byte path goes on
        BackpackDisplay d;
        sim::i2c().fail_transfers(1, EIO, 0x27, 1);
        CaptureOutput out;
        EXPECT_NO_THROW(d.lcd->_data('A'));
        EXPECT_EQ(out.lines(), QStringList{"Strobe error: " + eio});
        EXPECT_EQ(d.backpack->writes().size(), 4u);  // base; then the second nibble's three
    }
    test::run_reset_hooks();
    {  // on a nibble's first write: reaches the caller, the lock given back, no command wait
        BackpackDisplay d;
        sim::i2c().fail_transfers(1, EIO, 0x27);
        CaptureOutput out;
        const Clock::time_point t0 = Clock::now();
        EXPECT_THROW(d.lcd->_cmd(0x01), std::system_error);
        EXPECT_EQ(ms_since(t0), 0);
        EXPECT_TRUE(out.lines().isEmpty());
        EXPECT_TRUE(d.backpack->writes().empty());
        bool free = false;
        std::thread([&] {
            free = d.lcd->lock()->try_lock();
            if (free) d.lcd->lock()->unlock();
        }).join();
        EXPECT_TRUE(free);
    }
}

TEST(CharDisplayBytes, BeforeSetUpAnI2cDisplaySendsNothing) {
    CharDisplay lcd;
    sim::attach_lcd_backpack(0x27);
    sim::i2c().record(true);
    EXPECT_THROW(lcd._cmd(0x01), std::runtime_error);
    EXPECT_THROW(lcd._data('A'), std::runtime_error);
    EXPECT_THROW(lcd._write_byte(0), std::runtime_error);
    EXPECT_TRUE(sim::i2c().journal().empty());
}

TEST(CharDisplayBytes, AParallelNibbleSettlesRsRwAndDataThenPulsesEn) {
    struct Row {
        std::optional<int> rw;
        int nibble;
        bool rs;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {std::nullopt, 0x0A, false,
         {"output(25, LOW)", "output(23, LOW)", "output(17, HIGH)", "output(18, LOW)", "output(22, HIGH)",
          "output(24, HIGH)", "output(24, LOW)"}},
        {std::nullopt, 0x1F, true,  // bits above bit 3 are ignored
         {"output(25, HIGH)", "output(23, HIGH)", "output(17, HIGH)", "output(18, HIGH)", "output(22, HIGH)",
          "output(24, HIGH)", "output(24, LOW)"}},
        {kRW, 0x05, true,
         {"output(25, HIGH)", "output(27, LOW)", "output(23, HIGH)", "output(17, LOW)", "output(18, HIGH)",
          "output(22, LOW)", "output(24, HIGH)", "output(24, LOW)"}},
        {0, 0x00, false,  // an RW pin 0 is never driven
         {"output(25, LOW)", "output(23, LOW)", "output(17, LOW)", "output(18, LOW)", "output(22, LOW)",
          "output(24, HIGH)", "output(24, LOW)"}},
    };
    for (const Row& row : rows) {
        test::run_reset_hooks();
        CharDisplay lcd(parallel_options(row.rw));
        lcd._write4_parallel(row.nibble, row.rs);
        EXPECT_TRUE(sim::journal().size() == 2) << "nothing before set-up";
        ASSERT_TRUE(lcd._ensure_hardware_setup());
        sim::clear_journal();
        const Clock::time_point t0 = Clock::now();
        lcd._write4_parallel(row.nibble, row.rs);
        EXPECT_EQ(journal_calls("output"), row.calls);
        EXPECT_EQ(ms_since(t0), 1);  // EN high for 1 ms, no wait after it falls
        const auto j = sim::journal();
        EXPECT_EQ(j.back().at - j[j.size() - 2].at, std::chrono::milliseconds(1));
    }
}

TEST(CharDisplayBytes, OnTheParallelBusBytesGoAsNibblePairsAndTheI2cStepsDoNothing) {
    ParallelDisplay d(16, 2, kRW);
    sim::i2c().record(true);
    sim::clear_journal();
    d.lcd->_write4(0x3, false);
    d.lcd->_strobe(0x0C);
    d.lcd->_write_byte(0xFF);
    EXPECT_TRUE(sim::journal().empty());
    d.lcd->_data('A');
    EXPECT_EQ(journal_calls("output").size(), 16u);
    const Clock::time_point t0 = Clock::now();
    d.lcd->_cmd(0x0C);
    EXPECT_EQ(ms_since(t0), 4);
    EXPECT_THAT(d.controller().ops(), ElementsAre(D('A'), I(0x0C)));
    EXPECT_TRUE(sim::i2c().journal().empty());
}

TEST(CharDisplayReset, OneHardwareResetAttemptPulsesEnWithOnlyTheBacklightBit) {
    for (bool backlight : {true, false}) {
        test::run_reset_hooks();
        BackpackDisplay d;
        d.lcd->set_backlight(backlight);
        d.backpack->clear_writes();
        const Clock::time_point t0 = Clock::now();
        d.lcd->_hardware_reset();
        const Bytes on{0x00, 0x08, 0x0C, 0x08, 0x0C, 0x08, 0x0C, 0x08};
        const Bytes off{0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00};
        EXPECT_EQ(d.backpack->writes(), backlight ? on : off);
        EXPECT_EQ(ms_since(t0), 26);
    }
}

TEST(CharDisplayReset, BusErrorsOtherThanANackAreTriedThreeTimes) {
    const QString eio = transfer_error(EIO, 0x27);
    struct Row {
        int failing_writes;
        QStringList lines;
        int ms;
        std::size_t written;
    };
    const Row rows[] = {
        {1, {"Hardware reset attempt 1 failed, retrying..."}, 50 + 26, 8},
        {2, {"Hardware reset attempt 1 failed, retrying...", "Hardware reset attempt 2 failed, retrying..."},
         100 + 26, 8},
        {1000,
         {"Hardware reset attempt 1 failed, retrying...", "Hardware reset attempt 2 failed, retrying...",
          "Hardware reset warning: " + eio},
         100, 0},
    };
    for (const Row& row : rows) {
        test::run_reset_hooks();
        BackpackDisplay d;
        sim::i2c().fail_transfers(row.failing_writes, EIO, 0x27);
        CaptureOutput out;
        const Clock::time_point t0 = Clock::now();
        EXPECT_NO_THROW(d.lcd->_hardware_reset());
        EXPECT_EQ(out.lines(), row.lines);
        EXPECT_EQ(ms_since(t0), row.ms);
        EXPECT_EQ(d.backpack->writes().size(), row.written);
    }
    // Any other error: one warning, no further attempt.
    test::run_reset_hooks();
    CharDisplay lcd;
    CaptureOutput out;
    lcd._hardware_reset();
    EXPECT_EQ(out.lines(), QStringList{"Hardware reset warning: LCD I2C bus is not set up: call init() first"});
    // The parallel bus has its own reset.
    ParallelDisplay p;
    sim::clear_journal();
    p.lcd->_hardware_reset();
    EXPECT_TRUE(sim::journal().empty());
}

TEST(CharDisplayInit, TheControllerIsWokenIntoFourBitModeAndLeftClearedOnWithoutCursor) {
    struct Row {
        bool parallel;
        int cols, rows;
        int ms;
    };
    // On I2C: detection's probe and verification's probe (10 ms each), the expander reset
    // (26 ms), then the sequence (98 ms).
    const Row rows[] = {{false, 16, 1, 144}, {false, 16, 2, 144}, {false, 20, 4, 144},
                        {true, 16, 1, 91},   {true, 16, 2, 91},   {true, 20, 4, 91}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.parallel ? "parallel " : "I2C ") + std::to_string(row.rows) + " rows");
        test::run_reset_hooks();
        std::shared_ptr<sim::LcdBackpack> backpack;
        std::shared_ptr<sim::ParallelLcd> wires;
        sim::HD44780* controller;
        std::unique_ptr<CharDisplay> lcd;
        if (row.parallel) {
            wires = attach_parallel(std::nullopt, row.cols, row.rows);
            controller = &wires->controller();
            lcd = std::make_unique<CharDisplay>(parallel_options(std::nullopt, row.cols, row.rows));
        } else {
            backpack = sim::attach_lcd_backpack(0x27, {}, row.cols, row.rows);
            controller = &backpack->controller();
            lcd = std::make_unique<CharDisplay>(CharDisplay::Options{.cols = row.cols, .rows = row.rows});
        }
        // The controller starts in 8-bit mode, as after power-on.
        const Clock::time_point t0 = Clock::now();
        lcd->init();
        EXPECT_EQ(ms_since(t0), row.ms);
        std::vector<Op> expected;
        if (!row.parallel)  // the probe (EN falls while RW is still high) and the expander reset
            expected = {R(), I8(0x00), I8(0x00), I8(0x00)};
        for (const Op& op : startup_ops(row.rows > 1)) expected.push_back(op);
        EXPECT_THAT(controller->ops(), ElementsAreArray(expected));
        EXPECT_EQ(controller->busy_violations(), 0);
        EXPECT_TRUE(controller->four_bit_mode());
        EXPECT_FALSE(controller->nibble_pending());
        EXPECT_EQ(controller->two_line(), row.rows > 1);
        EXPECT_TRUE(controller->display_on());
        EXPECT_FALSE(controller->cursor_on() || controller->blink_on() || controller->shift_on_entry());
        EXPECT_TRUE(controller->increment());
        EXPECT_EQ(controller->cursor(), (std::pair{0, 0}));
        EXPECT_EQ(controller->row(row.rows - 1), std::string(row.cols, ' '));
        EXPECT_TRUE(lcd->is_initialized());
        if (backpack) {
            EXPECT_TRUE(backpack->backlight());
            // After the set-up's two probes and reset: the wake-up nibbles, then the function set.
            const Bytes w = backpack->writes();
            ASSERT_GE(w.size(), 10u + 18u);
            const std::uint8_t low = row.rows > 1 ? 0x80 : 0x00;  // 0x28 or 0x20
            EXPECT_EQ(Bytes(w.begin() + 10, w.begin() + 28),
                      (Bytes{0x38, 0x3C, 0x38, 0x38, 0x3C, 0x38, 0x38, 0x3C, 0x38, 0x28, 0x2C, 0x28, 0x28, 0x2C, 0x28,
                             std::uint8_t(low | 0x08), std::uint8_t(low | 0x0C), std::uint8_t(low | 0x08)}));
        }
    }
}

TEST(CharDisplayInit, ASecondInitClearsAtOnceAndReturnsHomeLater) {
    for (bool parallel : {false, true}) {
        test::run_reset_hooks();
        AnyDisplay d(parallel);
        CharDisplay& lcd = d.lcd();
        sim::HD44780& controller = d.controller();
        SignalLog log(lcd);
        lcd.set_cursor(5, 1);
        controller.clear_ops();
        lcd.init();
        EXPECT_EQ(controller.instructions(), Bytes{0x01});
        EXPECT_TRUE(wait_until([&] { return controller.instructions().size() == 2; }));
        EXPECT_EQ(controller.instructions(), (Bytes{0x01, 0x02}));
        EXPECT_EQ(controller.busy_violations(), 0);
        EXPECT_EQ(CharDisplay::instance_count(), 1);
        process_events();
        EXPECT_EQ(log.seen, QStringList{"cursorMoved(5, 1)"});  // no `cleared`
    }
}

TEST(CharDisplayInit, ASoftwareResetThatFailsFallsBackToTheHardwareResetOnI2cOnly) {
    {
        BackpackDisplay d;
        sim::i2c().fail_transfers(1, EIO, 0x27);
        CaptureOutput out;
        EXPECT_NO_THROW(d.lcd->init());
        EXPECT_EQ(d.backpack->writes(), (Bytes{0x00, 0x08, 0x0C, 0x08, 0x0C, 0x08, 0x0C, 0x08}));
        EXPECT_TRUE(out.lines().isEmpty());
        EXPECT_FALSE(wait_until([&] { return has_return_home(d.controller()); }, std::chrono::milliseconds(50)));
    }
    test::run_reset_hooks();
    ParallelDisplay p;
    sim::inject_failure({.op = "output", .pin = kRS, .once = true});
    sim::clear_journal();
    EXPECT_NO_THROW(p.lcd->init());
    EXPECT_EQ(sim::journal().size(), 1u);
    EXPECT_FALSE(wait_until([&] { return has_return_home(p.controller()); }, std::chrono::milliseconds(50)));
}

TEST(CharDisplayInit, ABackpackThatStopsAnsweringFailsInitAfterTheLinesOfOneNibble) {
    auto backpack = sim::attach_lcd_backpack(0x27);
    CharDisplay lcd({.address = 0x27});
    ASSERT_TRUE(lcd._ensure_hardware_setup());
    backpack->set_nack(true);
    CaptureOutput out;
    const Clock::time_point t0 = Clock::now();
    try {
        lcd.init();
        ADD_FAILURE() << "init() returned";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EREMOTEIO);
    }
    const QString nack = "LCD I2C error at 0x27: " + transfer_error(EREMOTEIO, 0x27);
    EXPECT_EQ(out.lines(), repeated(3, nack));  // the three writes of the first nibble
    EXPECT_EQ(ms_since(t0), 50 + 3 * 10 + 1);
    EXPECT_FALSE(lcd.is_initialized());

    backpack->set_nack(false);
    lcd.init();
    EXPECT_TRUE(lcd.is_initialized());
    EXPECT_TRUE(backpack->controller().display_on());
    EXPECT_FALSE(backpack->controller().nibble_pending());
}

TEST(CharDisplayInit, AnErrorInTheSequenceLeavesInitAndTheNextInitRepeatsIt) {
    BackpackDisplay d(0x27);  // fresh set-up and sequence done
    d.lcd->cleanup();
    auto& controller = d.controller();
    ASSERT_TRUE(d.lcd->_ensure_hardware_setup());
    sim::i2c().fail_transfers(1, EIO, 0x27, 9);  // the first write of the nibble 0x2
    EXPECT_THROW(d.lcd->init(), std::system_error);
    EXPECT_FALSE(d.lcd->is_initialized());
    EXPECT_TRUE(d.lcd->hardware_setup_done());
    controller.clear_ops();
    d.lcd->init();
    EXPECT_TRUE(d.lcd->is_initialized());
    EXPECT_EQ(CharDisplay::instance_count(), 1);
    // Whatever the half-done sequence left, three 8-bit function sets bring it back in step.
    EXPECT_TRUE(controller.four_bit_mode());
    EXPECT_FALSE(controller.nibble_pending());
    EXPECT_TRUE(controller.display_on());
    EXPECT_EQ(controller.instructions().back(), 0x0C);
}

} // namespace
} // namespace tavix::test::char_display
