// Coordinates, spacings and gaps at the ends of the int range: the font, the frames and the
// scroll compute past them without wrapping around, draw nothing outside the picture and keep
// the rest of their work. Run under the sanitizer build, where a wrapped int stops the test.
#include "matrix_fixture.h"

#include <climits>

namespace tavix::test::matrix {
namespace {

// The glyph of A at column x of an 8-row picture w wide (columns outside are dropped).
Rows a_at(int w, int x) {
    MonoFrame frame(w, 8);
    Tiny5x7().draw(frame, {x, 0}, "A");
    return rows_of(frame);
}

TEST(MatrixExtremes, FontDrawsNothingPastTheIntRange) {
    struct Row {
        const char* what;
        int spacing;
        std::pair<int, int> pos;
        QString text;
        Rows expected;  // on an 8 x 8 picture
    };
    const Row rows[] = {
        {"x near INT_MAX", 1, {INT_MAX - 2, 0}, "AB", blank(8, 8)},
        {"x at INT_MAX", 1, {INT_MAX, 0}, "A", blank(8, 8)},
        {"y at INT_MAX", 1, {0, INT_MAX}, "A", blank(8, 8)},
        {"y near INT_MAX", 1, {0, INT_MAX - 3}, "A", blank(8, 8)},
        {"x and y at INT_MIN", 1, {INT_MIN, INT_MIN}, "AB", blank(8, 8)},
        {"x at INT_MIN, the next cells never reach the picture", 1, {INT_MIN, 0}, "AAAA", blank(8, 8)},
        {"spacing INT_MAX: the second glyph lies past the int range", INT_MAX, {0, 0}, "AA", a_at(8, 0)},
        {"spacing INT_MAX from near INT_MAX", INT_MAX, {INT_MAX - 1, 0}, "AAA", blank(8, 8)},
        {"spacing INT_MIN: the second glyph lies before it", INT_MIN, {3, 0}, "AA", a_at(8, 3)},
        {"spacing INT_MIN from INT_MIN", INT_MIN, {INT_MIN, 0}, "AAA", blank(8, 8)},
        {"spacing INT_MIN: the glyph at INT_MAX is skipped, the next lands at column 4", INT_MIN, {INT_MAX, 0}, "AA",
         a_at(8, 4)},
    };
    for (const Row& row : rows) {
        MonoFrame frame(8, 8);
        Tiny5x7(row.spacing).draw(frame, row.pos, row.text);
        EXPECT_EQ(rows_of(frame), row.expected) << row.what;
    }
}

TEST(MatrixExtremes, FontSizeIsHeldWithinTheIntRange) {
    struct Row {
        int spacing;
        QString text;
        int width;
    } rows[] = {
        {INT_MAX, "AB", INT_MAX},    {INT_MAX, "A", 5},          {INT_MAX - 5, "AB", INT_MAX},
        {INT_MAX - 10, "AB", INT_MAX}, {INT_MAX - 11, "AB", INT_MAX - 1}, {INT_MIN, "ABC", INT_MIN},
        {INT_MIN, "AB", INT_MIN + 10},
        {-5, "ABC", 5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Tiny5x7(row.spacing).size(row.text), std::make_pair(row.width, 7))
            << row.spacing << " " << row.text.toStdString();
    }
    EXPECT_EQ(Tiny5x7(INT_MAX).text_width("ABC"), 2 * (std::int64_t{INT_MAX} + 5) + 5);
}

TEST(MatrixExtremes, CropAndPasteAcceptAnyCoordinates) {
    const MonoFrame source = picture({"#..#", ".##.", "#..#"});
    struct Crop {
        int left, top, right, bottom;
        Rows expected;
    } crops[] = {
        {INT_MAX - 1, 0, INT_MAX, 3, blank(1, 3)},
        {INT_MIN, 0, INT_MIN + 2, 1, blank(2, 1)},
        {INT_MIN, INT_MIN, INT_MIN + 3, INT_MIN + 1, blank(3, 1)},
        {INT_MAX, INT_MAX, INT_MIN, INT_MIN, {}},  // no columns, no rows
        {0, 0, INT_MIN, 3, Rows(3, "")},  // rows without columns
        {-3, 1, 2, 2, {"....#"}},
    };
    for (const Crop& c : crops) {
        const MonoFrame part = source.crop(c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(rows_of(part), c.expected) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
    // A box wider than any picture can be is refused, not wrapped around.
    EXPECT_THROW(source.crop(INT_MIN, INT_MIN, INT_MAX, INT_MAX), std::length_error);
    EXPECT_THROW(source.crop(INT_MIN, 0, INT_MAX, 1), std::length_error);
    EXPECT_THROW(source.crop(-1, 0, INT_MAX, 1), std::length_error);
    EXPECT_EQ(rows_of(source), (Rows{"#..#", ".##.", "#..#"}));

    const std::pair<int, int> corners[] = {{INT_MAX, INT_MAX}, {INT_MAX, 0}, {0, INT_MAX}, {INT_MIN, INT_MIN},
                                           {INT_MIN, 0},       {INT_MAX - 1, 1}, {INT_MIN + 1, -2}};
    for (auto [x, y] : corners) {
        MonoFrame target = picture({"....", "...."});
        target.paste(source, x, y);
        EXPECT_EQ(rows_of(target), blank(4, 2)) << x << "," << y;
    }
    MonoFrame target = picture({"....", "...."});
    target.paste(source, 3, -1);
    EXPECT_EQ(rows_of(target), (Rows{"....", "...#"}));
}

TEST(MatrixExtremes, TextAtTheEndsOfTheRange) {
    I2cDisplay d(8, 16);  // glyph tops on row 4
    LedMatrix& m = *d.matrix;
    const std::pair<int, int> positions[] = {{0, INT_MAX}, {0, INT_MAX - 4}, {0, INT_MIN}, {INT_MAX, 0},
                                             {INT_MIN, 0}, {INT_MAX - 2, INT_MAX}};
    for (auto [x, y] : positions) {
        m.clear();
        m.set_text("AB", x, y);
        EXPECT_EQ(rows_of(m.frame()), blank(8, 16)) << x << "," << y;
        EXPECT_EQ(m.get_text(), "AB");
    }
    m.set_text("-", 0, -4);
    EXPECT_TRUE(m.get_pixel(0, 4)) << "the bar on glyph row 4 lands on row 0 + 4";
}

TEST(MatrixExtremes, ScrollGapsAtTheEndsOfTheRange) {
    SpiDisplay d(8);
    LedMatrix& m = *d.matrix;
    int completed = 0;
    m.on("ON_SCROLL_COMPLETE", [&] { ++completed; });

    // The text lies past the int range: every step shows blank columns, the pass goes on.
    m.scroll_text("HI", 20, false, INT_MAX);
    ASSERT_TRUE(m.scroll_data().has_value());
    EXPECT_EQ(m.scroll_data()->canvas_w, 16 + std::int64_t{INT_MAX} + 11);
    EXPECT_EQ(m.scroll_data()->max_x, 8 + std::int64_t{INT_MAX} + 11);
    for (int i = 0; i < 20; ++i) m._scroll_step();
    EXPECT_EQ(d.grid(), blank(8, 8));
    EXPECT_EQ(m.scroll_data()->current_x, 20);
    EXPECT_TRUE(m.is_scrolling());
    EXPECT_EQ(completed, 0);
    // Its windows near the far end still find the text.
    const std::int64_t text_x = m.scroll_data()->text_x;
    EXPECT_EQ(text_x, 8 + std::int64_t{INT_MAX});
    EXPECT_EQ(m.scroll_data()->held.width(), 8 + 11 + 8) << "the gap is not held";
    EXPECT_EQ(column(rows_of(m.scroll_data()->window(text_x, 8)), 0), "#######.");
    EXPECT_EQ(rows_of(m.scroll_data()->window(text_x + 11, 8)), blank(8, 8));

    // A strip with no columns at all: one blank frame, then the end.
    m.scroll_text("HI", 20, false, INT_MIN);
    EXPECT_EQ(m.scroll_data()->canvas_w, 16 + std::int64_t{INT_MIN} + 11);
    m._scroll_step();
    EXPECT_FALSE(m.is_scrolling());
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(d.grid(), blank(8, 8));

    // Looping past the int range keeps counting in 64 bits.
    m.scroll_text("", 20, true, INT_MAX);
    EXPECT_EQ(m.scroll_data()->max_x, std::int64_t{INT_MAX} + 8);
}

} // namespace
} // namespace tavix::test::matrix
