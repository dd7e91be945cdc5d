// Scrolling text, stepped by calling the step directly: the strip, each frame on the chips,
// the completion event, looping, restarts, intervals, narrow strips and failures in a step.
#include "matrix_fixture.h"

#include <QPointer>

#include <cmath>
#include <limits>
#include <system_error>

namespace tavix::test::matrix {
namespace {

const QString kComplete = QStringLiteral("ON_SCROLL_COMPLETE");

TEST(MatrixScroll, Intervals) {
    const std::pair<double, int> rows[] = {
        {20, 50}, {3, 333}, {30, 33}, {99, 10}, {150, 10}, {1, 1000}, {0.5, 1000}, {0, 1000}, {-5, 1000},
        {std::numeric_limits<double>::quiet_NaN(), 1000}, {std::numeric_limits<double>::infinity(), 10},
    };
    SpiDisplay d(8);
    for (auto [speed, ms] : rows) {
        EXPECT_EQ(LedMatrix::scroll_interval_ms(speed), ms) << speed;
        d.matrix->scroll_text("A", speed);
        EXPECT_EQ(d.matrix->scroll_timer().interval(), ms) << speed;
        EXPECT_TRUE(d.matrix->scroll_timer().isActive());
    }
}

TEST(MatrixScroll, TwoLettersAcrossEightColumns) {
    SpiDisplay d(8);
    LedMatrix& m = *d.matrix;
    int completed = 0;
    m.on(kComplete, [&] {
        ++completed;
        EXPECT_FALSE(m.is_scrolling()) << "the scroll has stopped when the event comes";
        EXPECT_EQ(d.grid(), blank(8, 8)) << "and the display is clear";
    });
    m.set_text("X", 0, 0);
    m.scroll_text("HI");
    EXPECT_TRUE(m.is_scrolling());
    EXPECT_EQ(m.get_text(), "");
    ASSERT_TRUE(m.scroll_data().has_value());
    EXPECT_EQ(m.scroll_data()->canvas_w, 31);
    EXPECT_EQ(m.scroll_data()->max_x, 23);
    const Rows canvas = rows_of(m.scroll_data()->window(0, 31));
    for (int x = 0; x < 31; ++x) {
        const bool text = x >= 12 && x <= 22;
        EXPECT_EQ(column(canvas, x) != std::string(8, '.'), text && x != 17 && x != 18 && x != 22)
            << "canvas column " << x;
    }
    EXPECT_EQ(d.grid(), blank(8, 8)) << "blank until the first step";

    // Frame f (1-based) shows canvas columns f - 1 .. f + 6.
    for (int f = 1; f <= 24; ++f) {
        m._scroll_step();
        if (f == 24) break;
        Rows expected = blank(8, 8);
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y) expected[y][x] = canvas[y][f - 1 + x];
        EXPECT_EQ(d.grid(), expected) << "frame " << f;
        if (f <= 5) {
            EXPECT_EQ(d.grid(), blank(8, 8)) << "frame " << f;
        }
        if (f == 6) {
            EXPECT_EQ(column(d.grid(), 7), "#######.") << "the H's left column enters at the right";
        }
        EXPECT_EQ(completed, 0) << "frame " << f;
    }
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(m.is_scrolling());
    EXPECT_FALSE(m.scroll_timer().isActive());
    EXPECT_FALSE(m.scroll_data().has_value());
    m._scroll_step();
    EXPECT_EQ(completed, 1) << "a step after the end does nothing";
}

TEST(MatrixScroll, PassLengthsOnTheVirtualClock) {
    struct Row {
        QString text;
        int width;
        int gap;
        int frames;
    } rows[] = {{"", 8, 4, 13}, {"HI", 8, 4, 24}, {"A", 16, 0, 22}, {"AB", 8, 2, 22}};
    for (const Row& row : rows) {
        sim::spi().reset();
        SpiDisplay d(row.width);
        int completed = 0;
        d.matrix->on(kComplete, [&] { ++completed; });
        d.matrix->scroll_text(row.text, 20, false, row.gap);
        int steps = 0;
        while (d.matrix->is_scrolling() && steps < 1000) {
            d.matrix->_scroll_step();
            ++steps;
        }
        EXPECT_EQ(steps, row.frames) << row.text.toStdString();
        EXPECT_EQ(completed, 1) << row.text.toStdString();
        EXPECT_EQ(steps * d.matrix->scroll_timer().interval(), row.frames * 50) << "at speed 20";
    }
}

TEST(MatrixScroll, LoopNeverCompletes) {
    SpiDisplay d(8);
    int completed = 0;
    d.matrix->on(kComplete, [&] { ++completed; });
    d.matrix->scroll_text("A", 20, true, 0);  // 8 + 0 + 5 + 1 = 14 frames a pass
    for (int i = 0; i < 14 * 3 + 2; ++i) d.matrix->_scroll_step();
    EXPECT_EQ(completed, 0);
    EXPECT_TRUE(d.matrix->is_scrolling());
    EXPECT_EQ(d.matrix->scroll_data()->current_x, 2);
    d.matrix->stop_scroll();
    EXPECT_FALSE(d.matrix->is_scrolling());
    EXPECT_EQ(completed, 0) << "stop_scroll emits nothing";
    EXPECT_EQ(d.grid(), blank(8, 8));
}

TEST(MatrixScroll, NewScrollEndsTheOldOneWithoutEvent) {
    SpiDisplay d(8);
    int completed = 0;
    d.matrix->on(kComplete, [&] { ++completed; });
    d.matrix->scroll_text("ABC");
    for (int i = 0; i < 5; ++i) d.matrix->_scroll_step();
    d.matrix->scroll_text("");
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(d.matrix->scroll_data()->current_x, 0);
    while (d.matrix->is_scrolling()) d.matrix->_scroll_step();
    EXPECT_EQ(completed, 1) << "the handler stays registered for the new scroll";
}

TEST(MatrixScroll, HandlersAndEvents) {
    SpiDisplay d(8);
    LedMatrix& m = *d.matrix;
    EXPECT_EQ(error_text<std::invalid_argument>([&] { m.on("on_scroll_complete", [] {}); }),
              "Unknown event: on_scroll_complete");
    std::vector<int> calls;
    m.on(kComplete, [&] { calls.push_back(1); });
    m.on(kComplete, [&] { throw std::runtime_error("handler failed"); });
    m.on(kComplete, [&] { calls.push_back(3); });
    int restarted = 0;
    m.on(kComplete, [&] {
        // A handler may start the next scroll at once.
        if (restarted++ == 0) m.scroll_text("", 20, false, 0);
    });
    CaptureOutput out;
    m.scroll_text("", 20, false, 0);
    while (m.is_scrolling()) m._scroll_step();
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 1, 3}));
    EXPECT_EQ(restarted, 2);
    EXPECT_TRUE(out.lines().isEmpty()) << "a failing handler prints nothing";
}

TEST(MatrixScroll, BusErrorInAStepIsPrintedAndRetried) {
    SpiDisplay d(8);
    LedMatrix& m = *d.matrix;
    m.scroll_text("I", 20, false, 0);
    for (int i = 0; i < 8; ++i) m._scroll_step();
    const int before = m.scroll_data()->current_x;
    const Rows window = rows_of(m.scroll_data()->window(before, 8));
    CaptureOutput out;
    sim::spi().fail_transfers(1, EIO);
    EXPECT_NO_THROW(m._scroll_step());
    ASSERT_EQ(out.lines().size(), 1);
    EXPECT_TRUE(out.lines()[0].startsWith("Scroll error: SPI transfer on bus 0, CE0")) << out.text().toStdString();
    EXPECT_EQ(m.scroll_data()->current_x, before) << "the step is not advanced";
    EXPECT_TRUE(m.is_scrolling());
    m._scroll_step();
    EXPECT_EQ(m.scroll_data()->current_x, before + 1);
    EXPECT_EQ(d.grid(), window) << "the retried step shows its window";
    EXPECT_NE(window, blank(8, 8));

    // The timer's own tick goes through the same guard.
    sim::spi().fail_transfers(1, EIO);
    EXPECT_NO_THROW(QMetaObject::invokeMethod(const_cast<QTimer*>(&m.scroll_timer()), "timeout", Qt::DirectConnection));
    EXPECT_EQ(out.lines().size(), 2);
}

TEST(MatrixScroll, CanvasNarrowerThanTheDisplay) {
    struct Row {
        QString text;
        int gap;
        int frames;
    } rows[] = {{"", -12, 1}, {"A", -20, 1}, {"", -16, 1}, {"AB", -10, 10}};
    for (const Row& row : rows) {
        sim::spi().reset();
        SpiDisplay d(8);
        int completed = 0;
        d.matrix->on(kComplete, [&] { ++completed; });
        d.matrix->scroll_text(row.text, 20, false, row.gap);
        int steps = 0;
        while (d.matrix->is_scrolling() && steps < 100) {
            EXPECT_NO_THROW(d.matrix->_scroll_step());
            ++steps;
        }
        EXPECT_EQ(steps, row.frames) << row.text.toStdString() << " gap " << row.gap;
        EXPECT_EQ(completed, 1);
    }
    // Gap -10 and "AB" (11 columns): a canvas of 17, the A starting at column -2, so the
    // first window starts with the A's middle column.
    SpiDisplay d(8);
    d.matrix->scroll_text("AB", 20, false, -10);
    d.matrix->_scroll_step();
    EXPECT_EQ(column(d.grid(), 0), "#..#....");
}

TEST(MatrixScroll, ScrollSurvivesDrawingAndOrientationTest) {
    I2cDisplay d;
    LedMatrix& m = *d.matrix;
    m.scroll_text("", 20, false, 0);
    m.set_pixel(0, 0, true);
    m.orientation_test();
    EXPECT_TRUE(m.is_scrolling());
    m._scroll_step();
    EXPECT_EQ(d.grid(), blank(8, 8)) << "the step repaints the whole frame";
    m.stop_scroll();
    m.stop_scroll();
    EXPECT_EQ(m.get_text(), "");
}

// Destroying a scrolling display stops its scroll before the device goes, also from inside
// its own completion handler (through deleteLater).
TEST(MatrixScroll, DestroyingTheDisplayEndsItsScroll) {
    SpiDisplay d(8);
    QPointer<LedMatrix> m = d.matrix.release();
    m->on(kComplete, [&] { m->deleteLater(); });
    m->scroll_text("", 100, false, 0);
    while (m->is_scrolling()) m->_scroll_step();
    EXPECT_FALSE(m.isNull()) << "still there while the step runs";
    process_events();
    EXPECT_TRUE(m.isNull());

    SpiDisplay looping(8);
    looping.matrix->scroll_text("HI", 100, true);
    looping.matrix->_scroll_step();
    ASSERT_TRUE(looping.matrix->scroll_timer().isActive());
    const int frames = looping.chain->frames();
    looping.matrix.reset();
    process_events();
    EXPECT_EQ(looping.chain->frames(), frames) << "nothing is sent on the way out";
}

} // namespace
} // namespace tavix::test::matrix
