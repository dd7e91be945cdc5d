#pragma once
// What the LED matrix tests share: displays on the simulated buses with their simulated
// chips, and pictures as rows of '#' (lit) and '.' (dark).
#include "support/test_support.h"

#include "tavix/hardware/LedMatrix.h"
#include "tavix/hardware/matrix_backends_p.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ht16k33.h"
#include "tavix/platform/sim/sim_max7219.h"
#include "tavix/platform/sim/spi_sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavix::test::matrix {

using hardware::LedMatrix;
using hardware::MonoFrame;
using hardware::Tiny5x7;
using platform::ChipSelect;
namespace sim = tavix::platform::sim;
using Rows = std::vector<std::string>;

inline Rows rows_of(const MonoFrame& frame) {
    Rows out;
    for (const QString& row : frame.rows()) out.push_back(row.toStdString());
    return out;
}

// The picture that rows draw.
inline MonoFrame picture(const Rows& rows) {
    MonoFrame frame(static_cast<int>(rows.at(0).size()), static_cast<int>(rows.size()));
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) frame.putpixel(x, y, rows[y][x] == '#' ? 255 : 0);
    return frame;
}

// Column x of a picture, top to bottom.
inline std::string column(const Rows& rows, int x) {
    std::string c;
    for (const std::string& r : rows) c += r[x];
    return c;
}

// A blank picture of w x h.
inline Rows blank(int w, int h) { return Rows(h, std::string(w, '.')); }

// A MAX7219 chain mounted as the display's default options expect (modules turned 90 degrees,
// the leftmost module last in the chain), at port 0, CE0.
struct SpiDisplay {
    std::shared_ptr<sim::SimMAX7219Chain> chain;
    std::unique_ptr<LedMatrix> matrix;

    explicit SpiDisplay(int width, LedMatrix::Options options = {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8},
                        sim::SimMAX7219Mounting mounting = {.block_orientation = 90, .reversed = true}) {
        chain = std::make_shared<sim::SimMAX7219Chain>(std::max(1, width / 8), mounting);
        sim::spi().attach(0, ChipSelect::native(0), chain);
        matrix = std::make_unique<LedMatrix>("spi", width, 8, options);
    }
    Rows grid() const { return chain->grid(); }
};

// An HT16K33 backpack at 0x70.
struct I2cDisplay {
    std::shared_ptr<sim::SimHT16K33> chip = std::make_shared<sim::SimHT16K33>();
    std::unique_ptr<LedMatrix> matrix;

    explicit I2cDisplay(int width = 8, int height = 8) {
        sim::i2c().attach(0x70, chip);
        matrix = std::make_unique<LedMatrix>("i2c", width, height);
    }
    Rows grid() const { return chip->grid(); }
};

inline const hardware::detail::SPIBackend& spi_backend(const LedMatrix& m) {
    return dynamic_cast<const hardware::detail::SPIBackend&>(m.backend());
}
inline const hardware::detail::I2CBackend& i2c_backend(const LedMatrix& m) {
    return dynamic_cast<const hardware::detail::I2CBackend&>(m.backend());
}

} // namespace tavix::test::matrix
