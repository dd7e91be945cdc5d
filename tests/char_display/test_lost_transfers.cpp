// One failed transfer at every point of init and of the operations that send bytes, on the
// simulated backpack: init either raises and leaves the display uninitialised or leaves it
// ready, and after a lost nibble the next operation shows exactly its text again, with the
// cursor, the custom characters and the display switches as they were.
#include "char_display_fixture.h"

#include "tavix/platform/i2c.h"

#include <cerrno>
#include <functional>
#include <utility>

namespace tavix::test::char_display {
namespace {

struct Fault {
    const char* name;
    int err;
    int times;  // consecutive writes refused: two NACKs defeat the byte path's one repetition
};
const Fault kFaults[] = {{"bus error", EIO, 1}, {"refused twice", EREMOTEIO, 2}};

// Expander writes of a first init at 0x27: the probe, one hardware-reset attempt, four wake
// nibbles and five instructions.
constexpr int kSetupWrites = 1 + 8;
constexpr int kInitWrites = kSetupWrites + 4 * 3 + 5 * 6;

const QString kNack = "LCD I2C error at 0x27: " +
                      QString::fromUtf8(platform::i2c_transfer_error(EREMOTEIO, 0x27).what());
const QString kStrobe = "Strobe error: " + QString::fromUtf8(platform::i2c_transfer_error(EIO, 0x27).what());

void expect_ready(const sim::HD44780& c) {
    EXPECT_TRUE(c.four_bit_mode());
    EXPECT_FALSE(c.nibble_pending());
    EXPECT_TRUE(c.two_line());
    EXPECT_TRUE(c.display_on());
    EXPECT_FALSE(c.cursor_on() || c.blink_on() || c.shift_on_entry());
    EXPECT_TRUE(c.increment());
}

TEST(CharDisplayLostTransfers, EveryFailurePointOfInitRaisesOrLeavesTheDisplayReady) {
    {  // the count of writes the table walks through
        auto backpack = sim::attach_lcd_backpack(0x27);
        sim::i2c().record(true);
        CharDisplay lcd({.address = 0x27});
        lcd.init();
        ASSERT_EQ(int(sim::i2c().journal().size()), kInitWrites);
    }
    for (const Fault& fault : kFaults) {
        for (int at = 0; at < kInitWrites; ++at) {
            SCOPED_TRACE(std::string(fault.name) + " at write " + std::to_string(at));
            test::run_reset_hooks();
            auto backpack = sim::attach_lcd_backpack(0x27);
            CharDisplay lcd({.address = 0x27});
            sim::i2c().fail_transfers(fault.times, fault.err, 0x27, at);
            CaptureOutput out;
            bool raised = false;
            try {
                lcd.init();
            } catch (const std::system_error&) {
                raised = true;
            }
            if (at >= kSetupWrites) {  // in the sequence itself
                EXPECT_TRUE(raised);
                EXPECT_FALSE(lcd.is_initialized());
                EXPECT_TRUE(lcd.hardware_setup_done());
            } else {  // set-up failures are printed, never raised
                EXPECT_FALSE(raised);
            }
            // A display that init left initialised must work; another one gets there with the
            // next init (a probe refused twice fails two set-ups).
            for (int i = 0; i < 2 && !lcd.is_initialized(); ++i) {
                try {
                    lcd.init();
                } catch (const std::exception&) {
                }
            }
            ASSERT_TRUE(lcd.is_initialized());
            settle(lcd);
            sim::HD44780& c = backpack->controller();
            expect_ready(c);
            EXPECT_EQ(c.cursor(), (std::pair{0, 0}));
            lcd.write_at(1, 3, "Hi");
            EXPECT_EQ(c.screen(), (std::vector<std::string>{panel_row(16), panel_row(16, {{3, "Hi"}})}));
            EXPECT_EQ(c.busy_violations(), 0);
        }
    }
}

// A display with a custom character in slot 2 and "ab" at the start of row 0.
const QVariantList kGlyph2{0x1F, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x1F, 0x00};
const QVariantList kGlyph5{0x04, 0x0E, 0x1F, 0x0E, 0x04, 0x00, 0x15, 0x0A};

std::array<std::uint8_t, 8> glyph_bytes(const QVariantList& rows) {
    std::array<std::uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(rows[i].toInt());
    return out;
}

TEST(CharDisplayLostTransfers, AfterALostNibbleTheNextOperationShowsExactlyTheTexts) {
    // Each operation meets one failed write at every point; then "!" goes where it left the
    // cursor, and "World" to row 1 from column 8.
    struct Op {
        const char* name;
        std::function<void(CharDisplay&)> call;
        int writes;
        std::vector<std::string> screen;  // when the failure did not reach the caller
    };
    const Op ops[] = {
        {"text at a position", [](CharDisplay& l) { l.write_at(0, 2, "Hello"); }, 6 + 5 * 6,
         {panel_row(16, {{0, "abHello!"}}), panel_row(16, {{8, "World"}})}},
        // "!" goes into character memory after the pattern, as the display was left.
        {"custom character", [](CharDisplay& l) { l.create_char(5, kGlyph5); }, 6 + 8 * 6,
         {panel_row(16, {{0, "ab"}}), panel_row(16, {{8, "World"}})}},
        {"clear", [](CharDisplay& l) { l.clear(); }, 6, {panel_row(16, {{0, "!"}}), panel_row(16, {{8, "World"}})}},
        {"cursor", [](CharDisplay& l) { l.set_cursor(4, 1); }, 6,
         {panel_row(16, {{0, "ab"}}), panel_row(16, {{4, "!"}, {8, "World"}})}},
    };
    for (const Op& op : ops) {
        for (const Fault& fault : kFaults) {
            for (int at = 0; at < op.writes; ++at) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + " at write " + std::to_string(at));
                test::run_reset_hooks();
                BackpackDisplay d;
                CharDisplay& lcd = *d.lcd;
                sim::HD44780& c = d.controller();
                lcd.create_char(2, kGlyph2);
                lcd.write_at(0, 0, "ab");
                sim::i2c().fail_transfers(fault.times, fault.err, 0x27, at);
                CaptureOutput out;
                bool raised = false;
                try {
                    op.call(lcd);
                } catch (const std::system_error&) {
                    raised = true;
                }
                // The byte path's own line, once; an error on a nibble's first write reaches the
                // caller instead.
                const QStringList line = fault.err != EIO ? QStringList{kNack}
                                         : at % 3 == 0    ? QStringList{}
                                                          : QStringList{kStrobe};
                EXPECT_EQ(out.lines(), line);
                EXPECT_EQ(raised, fault.err == EIO && at % 3 == 0);

                lcd.write("!");
                lcd.write_at(1, 8, "World");
                EXPECT_EQ(out.lines(), line);  // bringing the controller back prints nothing
                if (!raised) {
                    EXPECT_EQ(c.screen(), op.screen);
                } else {  // the operation ended at the failed byte: its own text may be cut
                    EXPECT_EQ(c.row(1).substr(8), "World   ");
                    EXPECT_EQ(c.row(0).substr(0, 2), "ab");
                }
                EXPECT_EQ(c.glyph(2), glyph_bytes(kGlyph2));
                if (std::string(op.name) == "custom character" && !raised) {
                    EXPECT_EQ(c.glyph(5), glyph_bytes(kGlyph5));
                }
                expect_ready(c);
                EXPECT_EQ(c.busy_violations(), 0);
                EXPECT_FALSE(lcd.out_of_step());
            }
        }
    }
}

TEST(CharDisplayLostTransfers, ASecondInitOrAClearAloneBringsTheControllerBack) {
    for (bool by_init : {false, true}) {
        SCOPED_TRACE(by_init ? "init" : "clear");
        test::run_reset_hooks();
        BackpackDisplay d;
        d.lcd->set_cursor(3, 1);
        sim::i2c().fail_transfers(2, EREMOTEIO, 0x27, 1);  // the EN pulse of the first nibble
        CaptureOutput out;
        d.lcd->write("x");
        EXPECT_TRUE(d.lcd->out_of_step());
        EXPECT_TRUE(d.controller().nibble_pending());
        if (by_init) {
            d.lcd->init();  // the software reset: clear now, return home later
            EXPECT_TRUE(wait_until([&] { return d.controller().instructions().back() == 0x02; }));
        } else {
            d.lcd->clear();
            settle(*d.lcd);
        }
        EXPECT_FALSE(d.lcd->out_of_step());
        expect_ready(d.controller());
        d.lcd->write("ok");
        EXPECT_EQ(d.controller().screen(), (std::vector<std::string>{panel_row(16, {{0, "ok"}}), panel_row(16)}));
    }
}

TEST(CharDisplayLostTransfers, ARestoreThatLosesATransferTooIsTriedAgainByTheNextOperation) {
    BackpackDisplay d;
    d.backpack->set_nack(true);
    CaptureOutput out;
    d.lcd->write("a");  // six lines, one per refused write
    EXPECT_TRUE(d.lcd->out_of_step());
    // The restore stops at its first write; the instruction goes out as before.
    d.lcd->set_cursor(0, 1);
    EXPECT_EQ(out.lines().size(), 6 + 1 + 6);
    d.backpack->set_nack(false);
    d.lcd->write("b");
    EXPECT_FALSE(d.lcd->out_of_step());
    expect_ready(d.controller());
    // The cursor move that went out of step is the one restored.
    EXPECT_EQ(d.controller().row(1), panel_row(16, {{0, "b"}}));
}

TEST(CharDisplayLostTransfers, TheCleanupOfADisplayOutOfStepOnlyWakesTheController) {
    BackpackDisplay d;
    d.lcd->create_char(2, kGlyph2);
    d.lcd->write_at(0, 0, "abcdef");
    sim::i2c().fail_transfers(2, EREMOTEIO, 0x27, 1);  // the EN pulse of the first nibble
    CaptureOutput out;
    d.lcd->write("x");
    ASSERT_TRUE(d.lcd->out_of_step());
    d.controller().clear_ops();
    d.backpack->clear_writes();
    d.lcd->cleanup();
    // EN low, the four wake nibbles, display off and clear, the byte 0: neither the custom
    // character nor the text is sent again before the display is cleared anyway.
    EXPECT_EQ(d.backpack->writes().size(), 1u + 4 * 3 + 2 * 6 + 1);
    const std::vector<std::uint8_t> instructions = d.controller().instructions();
    ASSERT_GE(instructions.size(), 2u);
    EXPECT_EQ(instructions[instructions.size() - 2], 0x08);
    EXPECT_EQ(instructions.back(), 0x01);
    EXPECT_FALSE(d.controller().display_on());
    EXPECT_FALSE(d.controller().nibble_pending());
    EXPECT_EQ(d.controller().busy_violations(), 0);
    EXPECT_EQ(d.controller().screen(), (std::vector<std::string>{panel_row(16), panel_row(16)}));
}

TEST(CharDisplayLostTransfers, AnOperationOfAnotherDisplayInAReceiverHasAnAttemptOfItsOwn) {
    BackpackDisplay a(0x27), b(0x3F);
    for (auto [d, address] : {std::pair{&a, 0x27}, std::pair{&b, 0x3F}}) {
        sim::i2c().fail_transfers(2, EREMOTEIO, address, 1);
        CaptureOutput out;
        d->lcd->write("x");
        ASSERT_TRUE(d->lcd->out_of_step());
    }
    // a's write brings a back in step, and its text signal writes to b.
    bool once = false;
    QObject::connect(&a.lcd->signals, &hardware::LCDSignalEmitter::textWritten, [&] {
        if (std::exchange(once, true)) return;
        b.lcd->write_at(1, 0, "b");
    });
    a.lcd->write("a");
    EXPECT_FALSE(a.lcd->out_of_step());
    EXPECT_FALSE(b.lcd->out_of_step());
    EXPECT_EQ(a.controller().row(0), panel_row(16, {{0, "xa"}}));
    EXPECT_EQ(b.controller().screen(), (std::vector<std::string>{panel_row(16, {{0, "x"}}), panel_row(16, {{0, "b"}})}));
    expect_ready(b.controller());
}

// Raises from the n-th output call on its pin (the level it set stays, as a hook's error
// leaves the call after its effect).
class FailingOutput : public sim::Device {
public:
    explicit FailingOutput(int n) : left_(n) {}
    void on_output(sim::Wires&, int, int) override {
        if (left_-- == 0) throw std::runtime_error("pin failed");
    }

private:
    int left_;
};

TEST(CharDisplayLostTransfers, OnTheParallelBusAFailedPinChangeIsMadeGoodByTheNextOperation) {
    struct Row {
        int pin;
        int call;  // which output call on that pin, while "c" is written
    };
    // RS and D4 change once per nibble; EN rises and falls once per nibble.
    const Row rows[] = {{kRS, 0}, {kRS, 1}, {kD4, 0}, {kD4, 1}, {kEN, 0}, {kEN, 1}, {kEN, 2}, {kEN, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.pin) + " call " + std::to_string(row.call));
        test::run_reset_hooks();
        ParallelDisplay d;
        d.lcd->write_at(0, 0, "ab");
        const int id = sim::attach(std::make_shared<FailingOutput>(row.call), {row.pin});
        EXPECT_THROW(d.lcd->write("c"), std::runtime_error);
        sim::detach(id);
        d.lcd->write_at(1, 0, "World");
        d.lcd->write("!");
        sim::HD44780& c = d.controller();
        EXPECT_EQ(c.row(1), panel_row(16, {{0, "World!"}}));
        EXPECT_EQ(c.row(0).substr(0, 2), "ab");
        EXPECT_EQ(c.row(0).substr(3), std::string(13, ' '));
        expect_ready(c);
        EXPECT_EQ(c.busy_violations(), 0);
    }
}

} // namespace
} // namespace tavix::test::char_display
