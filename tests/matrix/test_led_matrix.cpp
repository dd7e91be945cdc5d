// LedMatrix: back-end selection and its errors, SPI pins and rotation codes, text, pixels,
// clear and brightness on both back ends as the simulated chips show them, and the block
// numbering test.
#include "matrix_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavix::test::matrix {
namespace {

using hardware::detail::coerce_rotate;
// The brightness table feeds this in as a level and expects 1.0 to be kept. The NaN itself is
// never compared, since a NaN equals nothing, not even itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "HI" at column 0 of an 8-row picture, w columns wide.
Rows hi_rows(int w) {
    // Eleven columns: five for the H, one blank, five for the I. There are seven glyph rows, so
    // the eighth row of the result stays as blank() made it.
    const Rows hi{"#...#..###.", "#...#...#..", "#...#...#..", "#####...#..", "#...#...#..", "#...#...#..",
                  "#...#..###."};
    Rows out = blank(w, 8);
    // Pads or cuts each row to w columns. For w = 32 it adds 21 dots; for w = 8 the padding is
    // max(0, -3) = 0 and substr keeps the H, the gap and the first two columns of the I.
    for (int y = 0; y < 7; ++y) out[y] = (hi[y] + std::string(std::max(0, w - 11), '.')).substr(0, w);
    return out;
}

// Some rows break more than one rule to pin down which check comes first: 12x16 breaks both size
// rules and must report the height, and MOSI 9 with SCLK 5 and CS 5 must report MOSI. A reordering
// of the checks changes the message and fails here.
TEST(LedMatrix, ConstructionErrors) {
    const LedMatrix::Options pins{.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8};
    struct Row {
        QString interface;
        int width, height;
        LedMatrix::Options options;
        std::string message;
    } rows[] = {
        {"spi", 32, 16, pins, "MAX7219 height must be 8 (got 16)"},
        {"spi", 12, 8, pins, "For MAX7219: width must be a multiple of 8"},
        {"spi", 12, 16, pins, "MAX7219 height must be 8 (got 16)"},
        {"spi", 32, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = {}}, "SPI interface requires explicit mosi_pin, sclk_pin, and cs_pin"},
        {"usb", 8, 8, pins, "interface must be 'spi' or 'i2c'"},
        {"s p i", 8, 8, pins, "interface must be 'spi' or 'i2c'"},
        {"spi", 8, 8, {.mosi_pin = 9, .sclk_pin = 11, .cs_pin = 8}, "Invalid MOSI pin 9. Valid pins: [10, 20]"},
        {"spi", 8, 8, {.mosi_pin = 9, .sclk_pin = 5, .cs_pin = 5}, "Invalid MOSI pin 9. Valid pins: [10, 20]"},
        {"spi", 8, 8, {.mosi_pin = 10, .sclk_pin = 12, .cs_pin = 8}, "Invalid SCLK pin 12. Valid pins: [11, 21]"},
        {"spi", 8, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 5}, "Invalid CS pin 5. Valid pins: [7, 8, 16, 17, 18]"},
        {"spi", 8, 8, {.mosi_pin = 10, .sclk_pin = 21, .cs_pin = 8}, "MOSI and SCLK pins must belong to the same SPI bus"},
        {"spi", 8, 8, {.mosi_pin = 20, .sclk_pin = 11, .cs_pin = 18}, "MOSI and SCLK pins must belong to the same SPI bus"},
        // A chip select of the other port is refused rather than leaving the display dark.
        {"spi", 8, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 18}, "CS pin 18 does not belong to SPI port 0. Valid pins: [7, 8]"},
        {"spi", 8, 8, {.mosi_pin = 20, .sclk_pin = 21, .cs_pin = 7}, "CS pin 7 does not belong to SPI port 1. Valid pins: [16, 17, 18]"},
        {"spi", 8, 8, {.mosi_pin = 9, .sclk_pin = 11, .cs_pin = 8, .rotate = 45}, "Invalid MOSI pin 9. Valid pins: [10, 20]"},
    };
    for (const Row& row : rows) {
        sim::spi().reset();
        sim::i2c().reset();
        EXPECT_EQ(error_text<std::invalid_argument>([&] { LedMatrix(row.interface, row.width, row.height, row.options); }),
                  row.message)
            << row.interface.toStdString() << " " << row.width << "x" << row.height;
        // Arguments that are refused must not have opened a bus, so the size, name and pin checks
        // have to run before the device is opened.
        EXPECT_EQ(sim::spi().opens(), 0) << row.message;
        EXPECT_EQ(sim::i2c().opens(), 0) << row.message;
    }
    // The rotation is checked after the serial interface is made.
    EXPECT_EQ(error_text<std::invalid_argument>([] {
                  LedMatrix("spi", 8, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8, .rotate = 45});
              }),
              "rotate must be 0..3 or degrees (0, 90, 180, 270, -90)");
    // The error arrives with one device already opened. The last table row also has rotate = 45,
    // but there the wrong MOSI pin is reported first and nothing is opened.
    EXPECT_EQ(sim::spi().opens(), 1);
}

// Blanks are dropped at the ends of the name only: "s p i", with blanks inside, is refused in
// ConstructionErrors.
TEST(LedMatrix, InterfaceNameIgnoresCaseAndBlanks) {
    sim::i2c().attach(0x70, std::make_shared<sim::SimHT16K33>());
    for (const char* name : {"spi", " SPI ", "Spi\t"}) {
        LedMatrix m(name, 8, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8});
        EXPECT_EQ(m.interface, "spi");
        // spi_backend() casts to a reference with dynamic_cast, which throws std::bad_cast for
        // another back-end type, so not throwing proves that the SPI back end was chosen.
        EXPECT_NO_THROW(spi_backend(m));
    }
    for (const char* name : {"i2c", " I2C", "\ni2C "}) {
        // A height of 3 is fine here, while the SPI back end accepts no height but 8.
        LedMatrix m(name, 16, 3);
        EXPECT_EQ(m.interface, "i2c");
        EXPECT_EQ(i2c_backend(m).i2c_bus, 1);
        EXPECT_EQ(i2c_backend(m).matrix().address(), 0x70);
    }
}

TEST(LedMatrix, SpiPinsSelectPortAndChipSelect) {
    // The device number is the chip select's place on its port, not the pin number. On port 1 it
    // rises as the pin falls: 18, 17 and 16 are devices 0, 1 and 2.
    struct Row {
        int mosi, sclk, cs;
        int port, device;
    } rows[] = {{10, 11, 8, 0, 0}, {10, 11, 7, 0, 1}, {20, 21, 18, 1, 0}, {20, 21, 17, 1, 1}, {20, 21, 16, 1, 2}};
    for (const Row& row : rows) {
        LedMatrix m("spi", 32, 8, {.mosi_pin = row.mosi, .sclk_pin = row.sclk, .cs_pin = row.cs});
        EXPECT_EQ(spi_backend(m).port(), row.port) << row.cs;
        EXPECT_EQ(spi_backend(m).device_number(), row.device) << row.cs;
        EXPECT_EQ(spi_backend(m).device().device().chip_select(), ChipSelect::native(row.device)) << row.cs;
        // One module for every 8 columns: 32 / 8 = 4.
        EXPECT_EQ(spi_backend(m).device().cascaded(), 4);
    }
    // The temporary display lives until the end of the full expression, so the back end reference
    // is still valid when cascaded() is read. Storing that reference in a variable would leave it
    // dangling.
    EXPECT_EQ(spi_backend(LedMatrix("spi", 8, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8})).device().cascaded(), 1);
}

TEST(LedMatrix, RotationCodes) {
    // Codes 0 to 3 pass through unchanged and degrees become quarter turns, with -90 meaning the
    // same as 270.
    const std::pair<int, int> codes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}};
    for (auto [given, code] : codes) EXPECT_EQ(coerce_rotate(given), code) << given;
    // Angles are not wrapped: 360 and -180 are whole quarter turns and are still refused. 4 and -1
    // lie just outside the codes.
    for (int bad : {45, 360, -180, 4, -1})
        EXPECT_EQ(error_text<std::invalid_argument>([&] { coerce_rotate(bad); }),
                  "rotate must be 0..3 or degrees (0, 90, 180, 270, -90)")
            << bad;
}

TEST(LedMatrix, TextShowsOnBothBackEnds) {
    SpiDisplay spi(32);
    I2cDisplay i2c;
    // Both frames get the same text, but the one of 8 columns keeps only the part of it that fits,
    // so the expected rows depend on the width.
    for (LedMatrix* m : {spi.matrix.get(), i2c.matrix.get()}) {
        m->set_text("hi", 0, 0);
        EXPECT_EQ(m->get_text(), "hi");
        EXPECT_EQ(rows_of(m->frame()), hi_rows(m->width_));
    }
    EXPECT_EQ(spi.grid(), blank(32, 8)) << "nothing shows before show()";
    EXPECT_EQ(i2c.grid(), blank(8, 8));
    spi.matrix->show();
    i2c.matrix->show();
    EXPECT_EQ(spi.grid(), hi_rows(32));
    EXPECT_EQ(i2c.grid(), hi_rows(8));

    // A second text is added to the first; y = 2 drops the bottom glyph row.
    spi.matrix->clear();
    spi.matrix->set_text("-", 0, 2);
    spi.matrix->set_text(".", 0, 2);
    EXPECT_EQ(spi.matrix->get_text(), ".");
    spi.matrix->show();
    Rows expected = blank(32, 8);
    // The bar is glyph row 4, so y = 2 puts it on row 6. The dot lies in the bottom glyph row, 6 +
    // 2 = 8, which is off the display: get_text() returns "." although no pixel of it is lit.
    expected[6].replace(0, 5, "#####");
    EXPECT_EQ(spi.grid(), expected);
}

// The chain attached as the README shows, with its default mounting, under a display made
// with its default options: the text reads upright on the leftmost modules.
TEST(LedMatrix, TheReadmeChainShowsTheDefaultDisplayUpright) {
    // No mounting is passed, unlike in SpiDisplay, so this passes only while the simulator's
    // default mounting agrees with the default options of LedMatrix. Change one of the two and
    // this test fails.
    auto chain = std::make_shared<sim::SimMAX7219Chain>(4);
    sim::spi().attach(0, platform::ChipSelect::native(0), chain);
    LedMatrix m("spi", 32, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8});
    m.set_text("hi", 0, 0);
    m.show();
    EXPECT_EQ(chain->grid(), hi_rows(32));
}

TEST(LedMatrix, SixCharactersOnThirtyTwoColumns) {
    SpiDisplay spi(32);
    // Six characters need 35 columns. Text that is too long is cut at the right edge and raises no
    // error.
    spi.matrix->set_text("888888", 0, 0);
    spi.matrix->show();
    std::string top;
    // A character advances six columns, five for the glyph and one blank. Five characters fill
    // columns 0 to 29 and leave columns 30 and 31 for the sixth.
    for (int i = 0; i < 5; ++i) top += ".###..";
    top += ".#";  // the sixth glyph shows its two left columns
    EXPECT_EQ(spi.grid()[0], top);
}

TEST(LedMatrix, TextIsCentredVertically) {
    struct Row {
        int height;
        // The row of the glyph's top line, (height - 7) / 2 for a glyph of seven rows: 16 gives 4,
        // and 5 gives -1, so the text starts above the display and loses its top line.
        int first_lit_row;
    } rows[] = {{8, 0}, {16, 4}, {5, -1}};
    for (const Row& row : rows) {
        sim::i2c().reset();
        I2cDisplay d(8, row.height);
        d.matrix->set_text("-", 0, 0);  // the bar is glyph row 4
        // This reads the frame, not the chip, because the simulated chip has only 8 rows and the
        // 16-row case needs them all. With height 5 the bar falls on row -1 + 4 = 3.
        for (int y = 0; y < row.height; ++y)
            EXPECT_EQ(d.matrix->get_pixel(0, y), y == row.first_lit_row + 4) << row.height << " rows, y " << y;
    }
}

TEST(LedMatrix, PixelsAndClear) {
    SpiDisplay spi(16);
    LedMatrix& m = *spi.matrix;
    m.set_pixel(3, 2, true);
    // Column 16 is one past the right edge and row -1 one above the top. Both writes are dropped
    // without an error, and the grid check after show() would reveal a pixel that had wrapped to
    // another place.
    m.set_pixel(16, 0, true);
    m.set_pixel(0, -1, true);
    m.set_pixel(15, 7, true);
    EXPECT_TRUE(m.get_pixel(3, 2));
    EXPECT_FALSE(m.get_pixel(-1, 0));
    EXPECT_FALSE(m.get_pixel(16, 0));
    EXPECT_EQ(spi.grid(), blank(16, 8)) << "the display keeps its old picture until show()";
    m.show();
    Rows expected = blank(16, 8);
    // Grids are indexed row first, so pixel (3, 2) is expected[2][3].
    expected[2][3] = expected[7][15] = '#';
    EXPECT_EQ(spi.grid(), expected);
    m.set_pixel(3, 2, false);
    m.show();
    expected[2][3] = '.';
    EXPECT_EQ(spi.grid(), expected);

    m.set_text("A", 0, 0);
    m.clear();
    EXPECT_EQ(m.get_text(), "");
    EXPECT_EQ(spi.grid(), blank(16, 8)) << "clear blanks the display without show";
    // The frame has to be blank as well as the chips, or the next show() would bring the A back.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_FALSE(m.get_pixel(x, y));

    I2cDisplay i2c;
    i2c.matrix->set_pixel(7, 7, true);
    i2c.matrix->show();
    EXPECT_EQ(i2c.grid()[7], ".......#");
    i2c.matrix->clear();
    EXPECT_EQ(i2c.grid(), blank(8, 8));
    EXPECT_EQ(i2c.matrix->get_size(), std::make_pair(8, 8));
    EXPECT_EQ(spi.matrix->get_size(), std::make_pair(16, 8));
    EXPECT_EQ(spi.matrix->get_size_width(), 16);
    EXPECT_EQ(spi.matrix->get_size_height(), 8);
}

// The chip has 8 x 8 LEDs whatever the frame's size. With a 4x4 frame, pixel (4, 0) is outside the
// frame; with a 16x8 frame, pixel (8, 0) is in the frame but has no LED. Neither may light
// anything.
TEST(LedMatrix, I2cShowsTheOverlapOfPictureAndMatrix) {
    struct Row {
        int width, height;
        int lit_x, lit_y;
        bool shown;
    } rows[] = {{4, 4, 3, 3, true}, {4, 4, 4, 0, false}, {16, 8, 7, 0, true}, {16, 8, 8, 0, false}};
    for (const Row& row : rows) {
        sim::i2c().reset();
        I2cDisplay d(row.width, row.height);
        d.matrix->set_pixel(row.lit_x, row.lit_y, true);
        d.matrix->show();
        Rows expected = blank(8, 8);
        if (row.shown) expected[row.lit_y][row.lit_x] = '#';
        EXPECT_EQ(d.grid(), expected) << row.width << "x" << row.height << " pixel " << row.lit_x;
    }
}

TEST(LedMatrix, BrightnessOnBothScales) {
    // Levels are clamped to 0..1, then scaled to 255 for the chain and to 15 for the backpack. A
    // half goes to the even neighbour: 0.3 gives 76.5 and so 76, 0.5 gives 127.5 and so 128, and
    // 0.7 gives 10.5 and so 10. Cutting off or always rounding up would fail some rows.
    struct Row {
        double level;
        double kept;
        int contrast;
        int brightness;
    } rows[] = {
        {1.0, 1.0, 255, 15}, {2.0, 1.0, 255, 15}, {1.7, 1.0, 255, 15}, {kNaN, 1.0, 255, 15}, {0.0, 0.0, 0, 0},
        {-3, 0.0, 0, 0},     {-0.2, 0.0, 0, 0},   {0.3, 0.3, 76, 4},   {0.5, 0.5, 128, 8},  {0.7, 0.7, 178, 10},
    };
    SpiDisplay spi(8);
    I2cDisplay i2c;
    // A new display reports 1.0 while its devices start at 160 and 8. Setting 1.0 explicitly, as
    // the first row does, raises them to 255 and 15.
    EXPECT_EQ(spi.matrix->get_brightness(), 1.0);
    EXPECT_EQ(spi_backend(*spi.matrix).device_level(), 160);
    EXPECT_EQ(spi.chain->chip(0).intensity, 10);
    EXPECT_EQ(i2c_backend(*i2c.matrix).device_level(), 8);
    EXPECT_EQ(i2c.chip->state().dimming, 8);
    for (const Row& row : rows) {
        spi.matrix->set_brightness(row.level);
        i2c.matrix->set_brightness(row.level);
        EXPECT_EQ(spi.matrix->get_brightness(), row.kept) << row.level;
        EXPECT_EQ(spi_backend(*spi.matrix).device_level(), row.contrast) << row.level;
        // The chip has 16 steps, so it takes the top four bits of the contrast. For 0.7 that is
        // 178 >> 4 = 11, one step more than the 10 of the backpack.
        EXPECT_EQ(spi.chain->chip(0).intensity, row.contrast >> 4) << row.level;
        EXPECT_EQ(i2c_backend(*i2c.matrix).device_level(), row.brightness) << row.level;
        EXPECT_EQ(i2c.chip->state().dimming, row.brightness) << row.level;
    }
}

TEST(LedMatrix, OrientationTestNumbersTheBlocks) {
    SpiDisplay spi(32);
    spi.matrix->orientation_test();
    EXPECT_EQ(spi.matrix->get_text(), "4");
    Rows expected = blank(32, 8);
    MonoFrame digits(32, 8);
    // A digit starts two columns into its block and fills columns 2 to 6, which leaves column 7 to
    // the box.
    for (int i = 0; i < 4; ++i) Tiny5x7().draw(digits, {8 * i + 2, 0}, QString::number(i + 1));
    const Rows d = rows_of(digits);
    // A pixel is lit if it is on the edge of its 8x8 block or part of a digit. The digit's top
    // line shares row 0 with the box, so the two must be combined rather than one replacing the
    // other.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
            if (y == 0 || y == 7 || x % 8 == 0 || x % 8 == 7 || d[y][x] == '#') expected[y][x] = '#';
    EXPECT_EQ(spi.grid(), expected);
}

TEST(LedMatrix, OrientationTestOnOtherSizes) {
    sim::i2c().attach(0x70, std::make_shared<sim::SimHT16K33>());
    {
        // Eighty columns make ten blocks, and only the last digit of the number is drawn. The
        // tenth block starts at column 72, so its digit starts at 74.
        LedMatrix m("i2c", 80, 8);
        m.orientation_test();
        EXPECT_EQ(m.get_text(), "0") << "the tenth block shows 0";
        MonoFrame zero(80, 8);
        Tiny5x7().draw(zero, {74, 0}, "0");
        // Row 0 is left out because the box lights it across the whole block, including pixels
        // that the glyph leaves dark.
        for (int x = 74; x < 79; ++x)
            for (int y = 1; y < 7; ++y)
                EXPECT_EQ(m.get_pixel(x, y), zero.lit(x, y)) << x << "," << y;
    }
    {
        // Only whole blocks are drawn: columns 8 to 11 are half a block and stay dark.
        LedMatrix m("i2c", 12, 8);
        m.orientation_test();
        for (int y = 0; y < 8; ++y) EXPECT_EQ(rows_of(m.frame())[y].substr(8), "....") << y;
    }
    {
        // The boxes stay at the top, but the digits are centred in the frame's height: (16 - 7) /
        // 2 = 4, so they take rows 4 to 10.
        LedMatrix m("i2c", 16, 16);
        m.orientation_test();
        EXPECT_TRUE(m.get_pixel(0, 7));
        EXPECT_FALSE(m.get_pixel(0, 8)) << "boxes take rows 0 to 7";
        EXPECT_TRUE(m.get_pixel(5, 10)) << "the digit 1 ends on row 10";
        EXPECT_TRUE(m.get_pixel(4, 4)) << "and starts on row 4";
    }
    {
        // Smaller than a block: nothing is written outside the frame.
        LedMatrix m("i2c", 6, 5);
        m.orientation_test();
        // Only the top and left sides of the box fit. The digit starts on row (5 - 7) / 2 = -1, so
        // its top and bottom lines are cut off and just the stem of the 1 shows, in column 4.
        EXPECT_EQ(rows_of(m.frame()), (Rows{"######", "#...#.", "#...#.", "#...#.", "#...#."}));
    }
}

// The chain's surface (8 rows of 32 columns) that a frame turned k quarter turns clockwise
// makes.
Rows turned(const MonoFrame& frame, int k) {
    Rows out = blank(32, 8);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.lit(x, y)) {
                // One clockwise turn of an 8x32 frame takes its top-left pixel (0, 0) to the top
                // right of the surface, (31, 0).
                const platform::PixelPos p = platform::turn_clockwise(k, x, y, frame.width(), frame.height());
                // at() throws when a position is outside the 32x8 surface, so a turn worked out
                // with the wrong width or height fails the test rather than writing out of bounds.
                out.at(p.y).at(p.x) = '#';
            }
    return out;
}

TEST(LedMatrix, RotatedChainsAreDrawnWhole) {
    struct Row {
        int rotate;
        int quarter_turns;
        std::pair<int, int> size;
    } rows[] = {{0, 0, {32, 8}}, {90, 1, {8, 32}}, {180, 2, {32, 8}}, {270, 3, {8, 32}}, {-90, 3, {8, 32}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rotate);
        sim::spi().reset();
        SpiDisplay d(32, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8, .rotate = row.rotate});
        LedMatrix& m = *d.matrix;
        EXPECT_EQ(m.get_size(), row.size);
        EXPECT_EQ(std::make_pair(m.frame().width(), m.frame().height()), row.size);
        const auto [w, h] = row.size;

        // The four corners and a text: each lands where the turn puts it, none is dropped.
        for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) m.set_pixel(x, y, true);
        m.set_text("AB", 1, 0);
        m.show();
        EXPECT_EQ(d.grid(), turned(m.frame(), row.quarter_turns));
        int lit = 0;
        for (const std::string& r : d.grid()) lit += static_cast<int>(std::count(r.begin(), r.end(), '#'));
        // The text's pixels are counted on a frame of the same size, so they are clipped alike: at
        // 8 columns only the A and the first column of the B remain. The sum below needs text and
        // corners to be apart, which starting at column 1 ensures.
        MonoFrame a_b(w, h);
        Tiny5x7().draw(a_b, {1, (h - 7) / 2}, "AB");
        int text = 0;
        for (const QString& r : a_b.rows()) text += static_cast<int>(r.count(u'#'));
        EXPECT_EQ(lit, 4 + text) << "every pixel of the frame is shown";

        // clear blanks every module.
        m.clear();
        EXPECT_EQ(d.grid(), blank(32, 8));

        // The orientation test frames and numbers all four modules.
        m.orientation_test();
        EXPECT_EQ(m.get_text(), "4");
        // A quarter turn stacks the four modules, so the blocks run down the frame: block 2 starts
        // at (0, 16) there and at (16, 0) on the wide display.
        const bool bands = h > w;
        MonoFrame expected(w, h);
        for (int i = 0; i < 4; ++i) {
            const int x0 = bands ? 0 : 8 * i, y0 = bands ? 8 * i : 0;
            for (int dd = 0; dd < 8; ++dd)
                for (auto [x, y] : {std::pair{x0 + dd, y0}, {x0 + dd, y0 + 7}, {x0, y0 + dd}, {x0 + 7, y0 + dd}})
                    expected.putpixel(x, y, 255);
            // In stacked blocks the digit starts at the top of its own block and is not centred in
            // the whole frame, unlike on the 16x16 I2C display.
            Tiny5x7().draw(expected, {x0 + 2, y0}, QString::number(i + 1));
        }
        EXPECT_EQ(rows_of(m.frame()), rows_of(expected));
        EXPECT_EQ(d.grid(), turned(expected, row.quarter_turns));

        // A scroll runs through the middle of the turned display.
        m.scroll_text("I", 20, false, 0);
        while (m.is_scrolling() && m.scroll_data()->current_x <= w) m._scroll_step();
        MonoFrame i_glyph(w, h);
        Tiny5x7().draw(i_glyph, {0, (h - 7) / 2}, "I");
        EXPECT_EQ(rows_of(m.frame()), rows_of(i_glyph)) << "the I fully in, at the left edge";
        EXPECT_EQ(d.grid(), turned(i_glyph, row.quarter_turns));
    }
}

} // namespace
} // namespace tavix::test::matrix
