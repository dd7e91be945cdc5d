// Text, cursor, custom characters and backlight, checked on the simulated controller: where
// the text lands on 16x2 and 20x4 panels on both buses, how long texts run on, how the
// cursor is clamped, the character codes sent, the custom character bitmaps and the signals.
#include "char_display_fixture.h"

#include "tavix/platform/i2c.h"
#include "tavix/shared/interrupt.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <functional>
#include <thread>

namespace tavix::test::char_display {
namespace {

using ::testing::ElementsAre;

TEST(CharDisplayText, TextLandsWhereTheCursorWasPutOnBothBusesAndPanels) {
    struct Write {
        int row, col;
        const char* text;
    };
    struct Row {
        int cols, rows;
        std::vector<Write> writes;
        std::vector<std::string> screen;
        std::optional<std::pair<int, int>> cursor;
    };
    const Row rows[] = {
        {16,
         2,
         {{0, 0, "Hello"}, {1, 3, "World"}, {1, 15, "X"}, {7, 40, "!"}},  // the last one clamped onto the X
         {panel_row(16, {{0, "Hello"}}), panel_row(16, {{3, "World"}, {15, "!"}})},
         std::nullopt},  // past the panel's last column
        {20,
         4,
         {{0, 0, "Top"}, {1, 10, "Mid"}, {2, 0, "Row two"}, {3, 19, "Z"}, {3, 5, "Four"}},
         {panel_row(20, {{0, "Top"}}), panel_row(20, {{10, "Mid"}}), panel_row(20, {{0, "Row two"}}),
          panel_row(20, {{5, "Four"}, {19, "Z"}})},
         std::pair{3, 9}},
    };
    for (bool on_parallel : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(on_parallel ? "parallel " : "I2C ") + std::to_string(row.cols) + "x" +
                         std::to_string(row.rows));
            test::run_reset_hooks();
            AnyDisplay d(on_parallel, row.cols, row.rows);
            SignalLog log(d.lcd());
            QStringList expected_signals;
            for (const Write& w : row.writes) {
                d.lcd().write_at(w.row, w.col, w.text);
                const int r = std::clamp(w.row, 0, row.rows - 1), c = std::clamp(w.col, 0, row.cols - 1);
                expected_signals << QStringLiteral("cursorMoved(%1, %2)").arg(c).arg(r)
                                 << QStringLiteral("textWritten(%1)").arg(w.text);
            }
            EXPECT_EQ(d.controller().screen(), row.screen);
            EXPECT_EQ(d.controller().cursor(), row.cursor);
            EXPECT_EQ(d.controller().busy_violations(), 0);
            EXPECT_EQ(log.seen, expected_signals);
        }
    }
}

TEST(CharDisplayText, LongTextRunsOnInDisplayMemoryWithoutWrappingByTheDisplay) {
    struct Row {
        int cols, rows;
        int row, col;
        const char* text;
        std::vector<std::string> screen;
    };
    const std::string blank20 = panel_row(20);
    const Row rows[] = {
        // Row 0 of a four-row panel runs on into row 2, row 1 into row 3.
        {20, 4, 0, 15, "ABCDEFGHIJ", {panel_row(20, {{15, "ABCDE"}}), blank20, panel_row(20, {{0, "FGHIJ"}}), blank20}},
        {20, 4, 1, 18, "xyz", {blank20, panel_row(20, {{18, "xy"}}), blank20, panel_row(20, {{0, "z"}})}},
        // The end of the second line is followed by the start of the first.
        {20, 4, 3, 19, "12", {panel_row(20, {{0, "2"}}), blank20, blank20, panel_row(20, {{19, "1"}})}},
        // On a 16x2 panel the rest goes to memory the panel does not show.
        {16, 2, 0, 14, "ABCD", {panel_row(16, {{14, "AB"}}), panel_row(16)}},
    };
    for (const Row& row : rows) {
        test::run_reset_hooks();
        BackpackDisplay d(0x27, row.cols, row.rows);
        d.lcd->write_at(row.row, row.col, row.text);
        EXPECT_EQ(d.controller().screen(), row.screen) << row.text;
    }
}

TEST(CharDisplayText, TheCursorIsClampedToTheDisplayAndItsAddressHasSevenBits) {
    struct Row {
        int cols, rows;
        QVariant col, row;
        int sent;
        QString moved;
    };
    const Row rows[] = {
        {16, 2, 0, 1, 0xC0, "cursorMoved(0, 1)"},
        {16, 2, 20, 5, 0xCF, "cursorMoved(15, 1)"},
        {16, 2, -3, -1, 0x80, "cursorMoved(0, 0)"},
        {16, 2, 2.9, 0, 0x82, "cursorMoved(2, 0)"},
        {16, 2, QStringLiteral("3"), QStringLiteral(" 1"), 0xC3, "cursorMoved(3, 1)"},
        {20, 4, 0, 2, 0x94, "cursorMoved(0, 2)"},
        {20, 4, 19, 3, 0xE7, "cursorMoved(19, 3)"},
        {80, 4, 10, 3, 0x9A, "cursorMoved(10, 3)"},
        {16, 0, 3, 1, 0x83, "cursorMoved(3, 0)"},
        {0, 2, 3, 1, 0xC0, "cursorMoved(0, 1)"},
    };
    BackpackDisplay d;
    for (const Row& row : rows) {
        d.lcd->set_cols(row.cols);
        d.lcd->set_rows(row.rows);
        d.controller().clear_ops();
        SignalLog log(*d.lcd);
        d.lcd->set_cursor(row.col, row.row);
        EXPECT_EQ(d.controller().instructions(), Bytes{std::uint8_t(row.sent)}) << row.moved.toStdString();
        EXPECT_EQ(log.seen, QStringList{row.moved});
    }
    // Failures come before anything is sent or emitted.
    d.lcd->set_cols(16);
    d.lcd->set_rows(5);
    d.controller().clear_ops();
    SignalLog log(*d.lcd);
    EXPECT_THROW(d.lcd->set_cursor(0, 4), std::out_of_range);
    EXPECT_THROW(d.lcd->set_cursor(QStringLiteral("left"), 0), std::invalid_argument);
    EXPECT_THROW(d.lcd->write_at(QVariantList{}, 0, "A"), TypeError);
    EXPECT_NO_THROW(d.lcd->set_cursor(0, 3));
    EXPECT_EQ(d.controller().instructions(), Bytes{0xD0});
    EXPECT_EQ(log.seen, QStringList{"cursorMoved(0, 3)"});
}

TEST(CharDisplayText, EachCharacterIsOneDataByteThenTheTextIsHeldTwoSeconds) {
    struct Row {
        QVariant text;
        Bytes sent;
        QString written;
    };
    const Row rows[] = {
        {qint64(42), {'4', '2'}, "42"},
        {QString(QChar(0x00E9)), {0xE9}, QString(QChar(0x00E9))},
        {QString(QChar(0x20AC)), {0xAC}, QString(QChar(0x20AC))},
        {QStringLiteral("a\nb"), {'a', 0x0A, 'b'}, "a\nb"},
        {QString::fromUcs4(U"\U0001F600"), {0x00}, QString::fromUcs4(U"\U0001F600")},  // one code point
        {true, {'T', 'r', 'u', 'e'}, "True"},
        {QString(), {}, ""},
    };
    for (const Row& row : rows) {
        test::run_reset_hooks();
        BackpackDisplay d;
        Clock::time_point emitted{};
        QObject::connect(&d.lcd->signals, &hardware::LCDSignalEmitter::textWritten, [&](const QString& t) {
            EXPECT_EQ(t, row.written);
            emitted = Clock::now();
        });
        const Clock::time_point t0 = Clock::now();
        d.lcd->write(row.text);
        EXPECT_EQ(d.controller().data_writes(), row.sent);
        EXPECT_EQ(emitted - t0, std::chrono::milliseconds(2000 + 3 * int(row.sent.size())));
        EXPECT_EQ(ms_since(t0), 2000 + 3 * int(row.sent.size()));
    }
}

TEST(CharDisplayText, ClearBlanksTheDisplayAndSignalsAfterReturning) {
    for (bool on_parallel : {false, true}) {
        test::run_reset_hooks();
        AnyDisplay d(on_parallel, 16, 2);
        d.lcd().write_at(1, 4, "text");
        SignalLog log(d.lcd());
        d.lcd().clear();
        EXPECT_TRUE(log.seen.isEmpty());
        EXPECT_EQ(d.controller().screen(), (std::vector<std::string>{std::string(16, ' '), std::string(16, ' ')}));
        EXPECT_EQ(d.controller().cursor(), (std::pair{0, 0}));
        EXPECT_TRUE(wait_until([&] { return !log.seen.isEmpty(); }));
        EXPECT_EQ(log.seen, QStringList{"cleared()"});
    }
}

TEST(CharDisplayText, CustomCharactersFillTheirCgramSlotAndShowThroughTheirCode) {
    struct Row {
        QVariant slot;
        QVariantList bitmap;
        int instruction;
        std::array<std::uint8_t, 8> glyph;
    };
    const Row rows[] = {
        {9, {31, 17, 17, 17, 17, 17, 31, 0, 5}, 0x48, {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0x00}},
        {-1, {255, 0, 1, 2, 4, 8, 16, 32}, 0x78, {0x1F, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
        {QStringLiteral("3"), {4, 14, 31, 4, 4, 4, 4, 4.9}, 0x58, {0x04, 0x0E, 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {0.7, {1, 2, 3, 4, 5, 6, 7, 8}, 0x40, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    BackpackDisplay d;
    for (const Row& row : rows) {
        d.controller().clear_ops();
        d.lcd->create_char(row.slot, row.bitmap);
        EXPECT_EQ(d.controller().instructions(), Bytes{std::uint8_t(row.instruction)});
        const int code = (row.instruction >> 3) & 0x07;
        EXPECT_EQ(d.controller().glyph(code), row.glyph) << code;
        EXPECT_TRUE(d.controller().cgram_selected());  // text would go to CGRAM until the cursor moves
    }
    // The codes 0..7 show them.
    d.lcd->write_at(0, 0, QString(QChar(1)) + QChar(7) + QLatin1Char('x'));
    EXPECT_EQ(d.controller().text(0, 0, 3), std::string("\x01\x07x", 3));
    EXPECT_EQ(d.controller().busy_violations(), 0);
}

TEST(CharDisplayText, AShortBitmapIsRefusedBeforeAnythingIsSent) {
    BackpackDisplay d;
    d.controller().clear_ops();
    EXPECT_EQ(error_text<std::out_of_range>([&] { d.lcd->create_char(0, {1, 2, 3}); }), "bitmap8 needs 8 rows, got 3");
    EXPECT_TRUE(d.controller().ops().empty());
    EXPECT_TRUE(d.backpack->writes().empty());
    EXPECT_THROW(d.lcd->create_char(QStringLiteral("one"), {1, 2, 3, 4, 5, 6, 7, 8}), std::invalid_argument);
    EXPECT_TRUE(d.controller().ops().empty());
    // A row that is no number still fails where it stands, after the rows before it.
    EXPECT_THROW(d.lcd->create_char(0, {1, 2, QStringLiteral("x"), 4, 5, 6, 7, 8}), std::invalid_argument);
    EXPECT_THAT(d.controller().ops(), ElementsAre(I(0x40), D(1), D(2)));
}

TEST(CharDisplayText, TheBacklightIsOneExpanderByteWithEnLowAndEveryLaterByteCarriesIt) {
    BackpackDisplay d;
    SignalLog log(*d.lcd);
    d.lcd->set_backlight(false);
    EXPECT_EQ(d.backpack->writes(), Bytes{0x00});
    EXPECT_FALSE(d.backpack->backlight());
    d.lcd->write(QStringLiteral("ab"));
    for (std::uint8_t b : d.backpack->writes()) EXPECT_EQ(b & 0x08, 0) << int(b);
    d.backpack->clear_writes();
    d.lcd->set_backlight(QStringLiteral("yes"));
    EXPECT_EQ(d.backpack->writes(), Bytes{0x08});
    EXPECT_TRUE(d.backpack->backlight());
    EXPECT_TRUE(d.lcd->is_backlight_on());
    EXPECT_THAT(d.controller().data_writes(), ElementsAre('a', 'b'));  // no EN pulse of its own
    EXPECT_EQ(log.seen, (QStringList{"backlightChanged(false)", "textWritten(ab)", "backlightChanged(true)"}));

    // A write that fails is printed; the state and the signal stand.
    sim::i2c().fail_transfers(1, EIO, 0x27);
    CaptureOutput out;
    d.lcd->set_backlight(false);
    EXPECT_EQ(out.lines(), QStringList{"LCD backlight write failed: " +
                                       QString::fromUtf8(platform::i2c_transfer_error(EIO, 0x27).what())});
    EXPECT_FALSE(d.lcd->is_backlight_on());
    EXPECT_EQ(log.seen.back(), "backlightChanged(false)");

    // Refused twice, it is the byte path's line; it sent no EN pulse, so the controller is still
    // in step and the next text goes out alone.
    out.clear();
    sim::i2c().fail_transfers(2, EREMOTEIO, 0x27);
    d.lcd->set_backlight(true);
    EXPECT_EQ(out.lines(), QStringList{"LCD I2C error at 0x27: " +
                                       QString::fromUtf8(platform::i2c_transfer_error(EREMOTEIO, 0x27).what())});
    EXPECT_FALSE(d.lcd->out_of_step());
    d.controller().clear_ops();
    d.lcd->write(QStringLiteral("c"));
    EXPECT_THAT(d.controller().ops(), ElementsAre(D('c')));
}

TEST(CharDisplayText, TheBacklightBeforeInitAfterCleanupOrOnTheParallelBusIsOnlyStored) {
    {  // after cleanup() the backpack stays dark
        BackpackDisplay d;
        d.lcd->cleanup();
        SignalLog log(*d.lcd);
        sim::i2c().record(true);
        d.lcd->set_backlight(false);
        d.lcd->set_backlight(true);
        EXPECT_TRUE(sim::i2c().journal().empty());
        EXPECT_FALSE(d.backpack->backlight());
        EXPECT_TRUE(d.lcd->is_backlight_on());
        EXPECT_EQ(log.seen, (QStringList{"backlightChanged(false)", "backlightChanged(true)"}));
    }
    test::run_reset_hooks();
    {
        auto backpack = sim::attach_lcd_backpack(0x27);
        CharDisplay lcd({.address = 0x27});
        SignalLog log(lcd);
        sim::i2c().record(true);
        lcd.set_backlight(false);
        EXPECT_TRUE(sim::i2c().journal().empty());
        EXPECT_EQ(log.seen, QStringList{"backlightChanged(false)"});
        lcd.init();  // starts dark: the reset and every byte carry the stored state
        EXPECT_FALSE(backpack->backlight());
        for (std::uint8_t b : backpack->writes()) EXPECT_EQ(b & 0x08, 0) << int(b);
    }
    test::run_reset_hooks();
    ParallelDisplay p;
    SignalLog log(*p.lcd);
    sim::clear_journal();
    p.lcd->set_backlight(0);
    EXPECT_TRUE(sim::journal().empty());
    EXPECT_FALSE(p.lcd->is_backlight_on());
    EXPECT_EQ(log.seen, QStringList{"backlightChanged(false)"});
}

TEST(CharDisplayText, BeforeSetUpOrAfterCleanupEitherBusSendsNothingWithoutHoldOrSignal) {
    // The program learns it at the first byte; while its handlers are held (the application
    // ends) every call returns normally instead.
    struct Row {
        const char* name;
        bool parallel;
        bool cleaned_up;  // set up, then cleaned up
        bool held;
        const char* error;
    };
    const char* const i2c_error = "LCD I2C bus is not set up: call init() first";
    const char* const gpio_error = "LCD GPIO pins are not set up: call init() first";
    const Row rows[] = {
        {"I2C, never set up", false, false, false, i2c_error},
        {"parallel, never set up", true, false, false, gpio_error},
        {"I2C, cleaned up", false, true, false, i2c_error},
        {"parallel, cleaned up", true, true, false, gpio_error},
        {"I2C, never set up, held", false, false, true, nullptr},
        {"I2C, cleaned up, held", false, true, true, nullptr},
        {"parallel, cleaned up, held", true, true, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::run_reset_hooks();
        std::shared_ptr<sim::LcdBackpack> backpack;
        if (row.parallel)
            attach_parallel();
        else
            backpack = sim::attach_lcd_backpack(0x27);
        CharDisplay lcd(row.parallel ? parallel_options() : CharDisplay::Options{.address = 0x27});
        if (row.cleaned_up) {
            lcd.init();
            settle(lcd);
            lcd.cleanup();
            settle(lcd);
        }
        SignalLog log(lcd);
        sim::clear_journal();
        sim::i2c().record(true);
        CaptureOutput out;
        const Clock::time_point t0 = Clock::now();
        const std::function<void()> calls[] = {
            [&] { lcd.set_cursor(0, 0); }, [&] { lcd.write("A"); }, [&] { lcd.write_at(0, 0, "A"); },
            [&] { lcd.clear(); }, [&] { lcd.create_char(0, {1, 2, 3, 4, 5, 6, 7, 8}); }};
        if (row.held) {
            const detail::HandlerHoldScope held;
            for (const auto& call : calls) EXPECT_NO_THROW(call());
            EXPECT_NO_THROW(lcd.set_backlight(true));  // stored, no signal
        } else {
            for (const auto& call : calls) EXPECT_EQ(error_text<std::runtime_error>(call), row.error);
        }
        EXPECT_EQ(ms_since(t0), 0);  // no 2 s hold
        EXPECT_TRUE(sim::i2c().journal().empty());
        EXPECT_TRUE(sim::journal().empty());
        EXPECT_TRUE(out.lines().isEmpty());
        if (backpack && row.cleaned_up) {
            EXPECT_FALSE(backpack->backlight());
        }
        process_events();
        EXPECT_TRUE(log.seen.isEmpty());
    }
}

TEST(CharDisplayText, GeometryTakesNumbersOnly) {
    CharDisplay lcd;
    lcd.set_cols(20.9);
    EXPECT_EQ(lcd.get_cols(), 20);
    lcd.set_rows(true);
    EXPECT_EQ(lcd.get_rows(), 1);
    lcd.set_rows(-4);
    EXPECT_EQ(lcd.get_rows(), -4);  // stored as given
    EXPECT_EQ(error_text<TypeError>([&] { lcd.set_cols(QStringLiteral("20")); }), "cols must be an int, got str");
    EXPECT_EQ(error_text<TypeError>([&] { lcd.set_rows(QVariant()); }), "rows must be an int, got NoneType");
    EXPECT_EQ(lcd.get_cols(), 20);
    EXPECT_EQ(lcd.get_rows(), -4);
}

TEST(CharDisplayText, TwoThreadsWritingInterleaveWholeBytes) {
    BackpackDisplay d(0x27, 20, 4);
    const QString a(40, QLatin1Char('a')), b(40, QLatin1Char('b'));
    std::thread other([&] { d.lcd->write(b); });
    d.lcd->write(a);
    other.join();
    const Bytes sent = d.controller().data_writes();
    ASSERT_EQ(sent.size(), 80u);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'a'), 40);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'b'), 40);
    EXPECT_FALSE(d.controller().nibble_pending());
    EXPECT_EQ(d.controller().busy_violations(), 0);
}

} // namespace
} // namespace tavix::test::char_display
