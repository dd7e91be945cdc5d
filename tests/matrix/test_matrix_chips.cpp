// The MAX7219 chain and HT16K33 drivers against their simulated chips: set-up registers, how
// pictures land on the modules (rotation, block orientation, block order), the bytes each
// update sends, and bus failures.
#include "matrix_fixture.h"

#include "tavix/platform/ht16k33.h"
#include "tavix/platform/max7219.h"

#include <algorithm>
#include <system_error>

namespace tavix::test::matrix {
namespace {

using platform::HT16K33Matrix8x8;
using platform::MAX7219Chain;

// Joins a driver to simulated chips on port 0, CE0. The chips must be attached before the driver
// is made, because its constructor already sends the set-up registers. Options and mounting are
// given separately so that a test can make them disagree; only the number of modules is shared.
struct Chain {
    std::shared_ptr<sim::SimMAX7219Chain> sim;
    std::unique_ptr<MAX7219Chain> driver;
    Chain(MAX7219Chain::Options options, sim::SimMAX7219Mounting mounting) {
        sim = std::make_shared<sim::SimMAX7219Chain>(options.cascaded, mounting);
        sim::spi().attach(0, ChipSelect::native(0), sim);
        driver = std::make_unique<MAX7219Chain>(platform::open_spi_device(0, ChipSelect::native(0)), options);
    }
};

// Modules unturned and in chain order: the mounting the driver's default options expect.
constexpr sim::SimMAX7219Mounting kPlain{.block_orientation = 0, .reversed = false};

// A picture that shows which way is up and which side is left: a bar on the top row's left
// half and a dot at the bottom right.
const Rows kMarker8{"####....", "#.......", "........", "........", "........", "........", "........", ".......#"};

TEST(MAX7219Chain, SetUpLeavesEveryChipScanningAllDigitsDark) {
    Chain chain({.cascaded = 4}, kPlain);
    for (int k = 0; k < 4; ++k) {
        const auto chip = chain.sim->chip(k);
        EXPECT_FALSE(chip.shutdown) << k;
        EXPECT_FALSE(chip.display_test) << k;
        // A limit of 7 scans digits 0 to 7, and decode mode 0 makes each data bit drive one LED
        // instead of selecting a character.
        EXPECT_EQ(chip.scan_limit, 7) << k;
        EXPECT_EQ(chip.decode_mode, 0) << k;
        EXPECT_EQ(chip.digits, (std::array<std::uint8_t, 8>{})) << k;
    }
    EXPECT_EQ(chain.sim->grid(), blank(32, 8));
    // Contrast runs from 0 to 255 and the chip keeps its top four bits: 160 >> 4 = 10. A larger
    // value such as 999 is clamped and ends at 15.
    chain.driver->contrast(160);
    EXPECT_EQ(chain.sim->chip(3).intensity, 10);
    chain.driver->contrast(999);
    EXPECT_EQ(chain.sim->chip(0).intensity, 15);
    chain.driver->display_test(true);
    // Display test lights every LED even though the digit registers are still zero from set-up.
    EXPECT_EQ(chain.sim->grid(), Rows(8, std::string(32, '#')));
    chain.driver->display_test(false);
    // show(false) puts the chips into shutdown; it does not send a picture.
    chain.driver->show(false);
    EXPECT_TRUE(chain.sim->chip(2).shutdown);
}

TEST(MAX7219Chain, PicturesReadUprightWhenTheOptionsMatchTheMounting) {
    Rows wide = blank(32, 8);
    // The first module gets the marker and the other three a dot each, on rows 3 to 6. The blocks
    // all differ, so swapped or turned modules cannot yield the expected picture by chance.
    for (int y = 0; y < 8; ++y) wide[y].replace(0, 8, kMarker8[y]);
    wide[3][9] = wide[4][17] = wide[5][25] = wide[6][31] = '#';
    for (int orientation : {0, 90, 180, 270, -90}) {
        for (bool reversed : {false, true}) {
            for (int cascaded : {1, 4}) {
                sim::spi().reset();
                Chain chain({.cascaded = cascaded, .block_orientation = orientation,
                             .blocks_arranged_in_reverse_order = reversed},
                            {.block_orientation = orientation, .reversed = reversed});
                // Only the four-module chain tests the block order, since reversing a single
                // module changes nothing.
                const Rows shown = cascaded == 1 ? kMarker8 : wide;
                chain.driver->display(picture(shown).bitmap());
                EXPECT_EQ(chain.sim->grid(), shown)
                    << "orientation " << orientation << " reversed " << reversed << " cascaded " << cascaded;
            }
        }
    }
}

// The driver keeps its default orientation and order while the mounting differs, so the lit pixel
// tells what the mismatch does. With both differences, block 0 moves to columns 24 to 31 and its
// top-left pixel turns to the block's top right: 24 + 7 = 31.
TEST(MAX7219Chain, MismatchedMountingShowsTurnedOrSwappedBlocks) {
    struct Row {
        const char* name;
        MAX7219Chain::Options options;
        sim::SimMAX7219Mounting mounting;
        std::pair<int, int> lit;  // where pixel (0, 0) of the picture lights
    } rows[] = {
        {"module turned a quarter", {.cascaded = 1}, {.block_orientation = 90, .reversed = false}, {7, 0}},
        {"module upside down", {.cascaded = 1}, {.block_orientation = 180, .reversed = false}, {7, 7}},
        {"module turned back", {.cascaded = 1}, {.block_orientation = -90, .reversed = false}, {0, 7}},
        {"order reversed", {.cascaded = 4}, {.block_orientation = 0, .reversed = true}, {24, 0}},
        {"order reversed and turned", {.cascaded = 4}, {.block_orientation = 90, .reversed = true}, {31, 0}},
    };
    for (const Row& row : rows) {
        sim::spi().reset();
        Chain chain(row.options, row.mounting);
        MonoFrame frame(8 * row.options.cascaded, 8);
        frame.putpixel(0, 0, 255);
        chain.driver->display(frame.bitmap());
        Rows expected = blank(8 * row.options.cascaded, 8);
        // lit is stored as x and y, but a grid is indexed row first.
        expected[row.lit.second][row.lit.first] = '#';
        EXPECT_EQ(chain.sim->grid(), expected) << row.name;
    }
}

TEST(MAX7219Chain, RotationTurnsThePictureClockwise) {
    // One clockwise turn takes (x, y) to (7 - y, x) on a single module. The bar on row 0, columns
    // 0 to 3, becomes column 7, rows 0 to 3, and the dot at (7, 7) goes to (0, 7).
    struct Row {
        int rotate;
        Rows shown;
    } rows[] = {
        {0, kMarker8},
        {1, {"......##", ".......#", ".......#", ".......#", "........", "........", "........", "#......."}},
        {2, {"#.......", "........", "........", "........", "........", "........", ".......#", "....####"}},
        {3, {".......#", "........", "........", "........", "#.......", "#.......", "#.......", "##......"}},
    };
    for (const Row& row : rows) {
        sim::spi().reset();
        Chain chain({.cascaded = 1, .rotate = row.rotate}, kPlain);
        chain.driver->display(picture(kMarker8).bitmap());
        EXPECT_EQ(chain.sim->grid(), row.shown) << "rotate " << row.rotate;
    }
    // Four modules turned a quarter: the picture is 8 wide and 32 high.
    Chain tall({.cascaded = 4, .rotate = 1}, kPlain);
    EXPECT_EQ(std::make_pair(tall.driver->width(), tall.driver->height()), std::make_pair(8, 32));
    // The two ends of the left column. On the surface (0, y) goes to (31 - y, 0), so they land at
    // the two ends of the top row, on different modules.
    MonoFrame frame(8, 32);
    frame.putpixel(0, 0, 255);
    frame.putpixel(0, 31, 255);
    tall.driver->display(frame.bitmap());
    const Rows grid = tall.sim->grid();
    int lit = 0;
    for (const std::string& r : grid) lit += static_cast<int>(std::count(r.begin(), r.end(), '#'));
    EXPECT_EQ(lit, 2);
    EXPECT_EQ(grid[0][31], '#') << "top-left of the tall picture: top right of the surface";
    EXPECT_EQ(grid[0][0], '#') << "bottom-left of the tall picture: top left of the surface";
}

TEST(MAX7219Chain, SendsOnlyTheDigitRowsThatChangedWithNoOpsForUnchangedChips) {
    Chain chain({.cascaded = 4}, kPlain);
    // Recording starts after set-up, so the journal holds only what display() sends. Set-up left
    // the digits at zero, which is what the driver compares the first picture with.
    sim::spi().record(true);
    MonoFrame frame(32, 8);
    frame.putpixel(9, 2, 255);  // chip 1, digit 2
    chain.driver->display(frame.bitmap());
    auto journal = sim::spi().journal();
    // One transfer carries one digit row for the whole chain, two bytes for each chip: register,
    // then data. Digit 2 is register 3 because digit registers start at 1, and x = 9 is column 1
    // of its block: 0x80 >> 1 = 0x40.
    ASSERT_EQ(journal.size(), 1u);
    // The first word reaches chip 3: chips 3, 2 and 0 get no-ops.
    EXPECT_EQ(journal[0].mosi, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x03, 0x40, 0x00, 0x00}));
    sim::spi().clear_journal();
    chain.driver->display(frame.bitmap());
    EXPECT_TRUE(sim::spi().journal().empty()) << "an unchanged picture sends nothing";
}

TEST(MAX7219Chain, AFailedTransferMakesTheNextDisplaySendEveryRow) {
    Chain chain({.cascaded = 2}, kPlain);
    MonoFrame frame(16, 8);
    frame.putpixel(0, 0, 255);
    // Makes the next transfer fail with EIO, which the driver reports as std::system_error.
    sim::spi().fail_transfers(1, EIO);
    EXPECT_THROW(chain.driver->display(frame.bitmap()), std::system_error);
    EXPECT_EQ(chain.sim->grid(), blank(16, 8));
    sim::spi().record(true);
    chain.driver->display(frame.bitmap());
    // Only row 0 differs from a dark display, yet all eight rows are sent, one transfer each.
    // After a failure the driver can no longer rely on its record of what the chips hold.
    EXPECT_EQ(sim::spi().journal().size(), 8u);
    EXPECT_EQ(chain.sim->grid()[0][0], '#');
}

TEST(MAX7219Chain, RefusesBadOptions) {
    // Each entry has one bad field and leaves the others at their defaults, so each refusal has a
    // single cause.
    for (MAX7219Chain::Options options : {MAX7219Chain::Options{.cascaded = 0}, MAX7219Chain::Options{.rotate = 4},
                                          MAX7219Chain::Options{.block_orientation = 45}}) {
        EXPECT_THROW(MAX7219Chain(platform::open_spi_device(0, ChipSelect::native(0)), options), std::invalid_argument);
    }
}

// The chip is attached before the driver is made, because the driver's constructor writes the
// set-up commands. bus is declared before driver, so the driver, which is built on it, is
// destroyed first.
struct Backpack {
    std::shared_ptr<sim::SimHT16K33> sim = std::make_shared<sim::SimHT16K33>();
    std::unique_ptr<platform::I2CBus> bus;
    std::unique_ptr<HT16K33Matrix8x8> driver;
    Backpack() {
        sim::i2c().attach(0x70, sim);
        bus = platform::open_i2c_bus();
        driver = std::make_unique<HT16K33Matrix8x8>(*bus);
    }
};

TEST(HT16K33, SetUpStartsTheOscillatorAndTurnsTheDisplayOn) {
    Backpack b;
    const auto state = b.sim->state();
    EXPECT_TRUE(state.oscillator);
    EXPECT_TRUE(state.display_on);
    EXPECT_EQ(state.blink, 0);
    // The driver starts at full brightness; the level of 8 that a new LedMatrix shows is set by
    // the layer above it.
    EXPECT_EQ(state.dimming, 15);
    EXPECT_EQ(state.ram, (std::array<std::uint8_t, 16>{}));
    b.driver->set_brightness(3);
    EXPECT_EQ(b.sim->state().dimming, 3);
    // An out-of-range brightness is refused here, whereas the MAX7219 driver clamps its contrast.
    EXPECT_THROW(b.driver->set_brightness(16), std::invalid_argument);
    b.driver->set_blink_rate(2);
    EXPECT_EQ(b.sim->state().blink, 2);
    // The HT16K33 keeps the blink rate and the on bit in the same command, so changing the rate
    // has to send the on bit again or the display goes dark.
    EXPECT_TRUE(b.sim->state().display_on);
}

TEST(HT16K33, BackpackColumnsAndRows) {
    // Row y uses RAM byte 2 * y, and the odd bytes stay zero. Within a byte, column 0 is the top
    // bit and column x from 1 on is 1 << (x - 1): (3, 5) is byte 10, bit 0x04.
    struct Row {
        int x, y;
        int ram_byte;
        std::uint8_t bits;
    } rows[] = {{0, 0, 0, 0x80}, {1, 0, 0, 0x01}, {7, 0, 0, 0x40}, {0, 7, 14, 0x80}, {3, 5, 10, 0x04}};
    for (const Row& row : rows) {
        sim::i2c().reset();
        Backpack b;
        b.driver->set_pixel(row.x, row.y, true);
        b.driver->set_pixel(8, 0, true);  // outside: ignored
        EXPECT_EQ(b.sim->grid(), blank(8, 8)) << "nothing is sent before show";
        b.driver->show();
        std::array<std::uint8_t, 16> ram{};
        ram[row.ram_byte] = row.bits;
        EXPECT_EQ(b.sim->state().ram, ram) << row.x << "," << row.y;
        Rows expected = blank(8, 8);
        expected[row.y][row.x] = '#';
        EXPECT_EQ(b.sim->grid(), expected) << row.x << "," << row.y;
    }
}

TEST(HT16K33, ShowWritesTheChangedBytesInTheFewestBytes) {
    // A message is a start address followed by data. Rows 0 and 1 are bytes 0 and 2 and go out
    // together, with the unchanged byte 1 between them. Rows 0 and 7 are bytes 0 and 14, where
    // joining would cost 16 bytes against 4 for two messages.
    struct Row {
        std::vector<int> lit_rows;
        std::vector<std::vector<std::uint8_t>> messages;
    } rows[] = {
        {{}, {}},
        {{0}, {{0x00, 0x80}}},
        {{0, 1}, {{0x00, 0x80, 0x00, 0x80}}},
        {{0, 7}, {{0x00, 0x80}, {0x0E, 0x80}}},
        {{0, 1, 2, 3, 4, 5, 6, 7},
         {{0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80}}},
    };
    for (const Row& row : rows) {
        sim::i2c().reset();
        Backpack b;
        // Started after the set-up commands, so that a picture without changes leaves the journal
        // empty.
        sim::i2c().record(true);
        for (int y : row.lit_rows) b.driver->set_pixel(0, y, true);
        b.driver->show();
        std::vector<std::vector<std::uint8_t>> sent;
        for (const auto& t : sim::i2c().journal()) sent.push_back(t.written);
        EXPECT_EQ(sent, row.messages) << row.lit_rows.size() << " rows";
    }
}

TEST(HT16K33, AFailedShowIsSentWholeNextTime) {
    Backpack b;
    b.driver->set_pixel(2, 2, true);
    sim::i2c().fail_transfers(1, EIO, 0x70);
    EXPECT_THROW(b.driver->show(), std::system_error);
    sim::i2c().record(true);
    b.driver->show();
    ASSERT_EQ(sim::i2c().journal().size(), 1u);
    // The address plus all 16 RAM bytes. Without the failure this one pixel would need only 0x04
    // and 0x02, but the driver cannot tell what the chip took in, so it sends everything.
    EXPECT_EQ(sim::i2c().journal()[0].written.size(), 17u);
    EXPECT_EQ(b.sim->grid()[2][2], '#');
}

} // namespace
} // namespace tavix::test::matrix
