// A board without I2C (TAVIX_BOARD=none): the bus cannot be opened, and says why.
#include "tavix/hardware/i2c_sensor_lib/bus_broker.h"
#include "tavix/platform/board.h"
#include "tavix/platform/i2c.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tavix::hardware::BusBroker;

namespace {
// The board is chosen once, on first use: choose it before anything runs.
const int choose_board = ::setenv("TAVIX_BOARD", "none", 1);
} // namespace

TEST(NoBoard, OpeningTheBusFailsClearlyAndNothingIsStored) {
    ASSERT_EQ(tavix::platform::backend(), tavix::platform::Backend::None);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            BusBroker::get_bus();
            FAIL() << "opened a bus";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("I2C bus not available"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(BusBroker::ensure_ads_present(0x48), std::runtime_error);
    EXPECT_THROW(BusBroker::get_adc_reader(0x48), std::runtime_error);
    // What needs no bus still works.
    EXPECT_TRUE(BusBroker::claim_ads_channel(0x48, 0));
    EXPECT_EQ(BusBroker::next_free_ads_channel(0x48), 1);
}
