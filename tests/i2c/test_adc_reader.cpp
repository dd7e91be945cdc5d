// ADS1115Wrapper: one cached input object per channel, error texts.
#include "tavix/hardware/i2c_sensor_lib/adc_reader.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tavix::platform;
using tavix::hardware::ADS1115Wrapper;
using tavix::platform::sim::SimADS1115;

namespace {

struct WrapperTest : ::testing::Test {
    std::shared_ptr<SimADS1115> chip = std::make_shared<SimADS1115>();
    std::unique_ptr<ADS1115Wrapper> reader;
    void SetUp() override {
        chip->set_instant(true);
        sim::i2c().attach(0x49, chip);
        reader = std::make_unique<ADS1115Wrapper>(std::make_unique<ADS1115>(open_i2c_bus(), 0x49));
    }
};

} // namespace

TEST_F(WrapperTest, ConstructionTouchesNothing) {
    EXPECT_TRUE(reader->channels().empty());
    EXPECT_EQ(chip->conversions(), 0);
    EXPECT_EQ(reader->ads().address(), 0x49);
}

TEST_F(WrapperTest, FirstReadOfAChannelMakesItsInputAndLaterReadsReuseIt) {
    chip->set_voltage(2, 1.25);
    EXPECT_DOUBLE_EQ(reader->read_adc(2), 1.25);
    const AnalogIn* input = reader->channel_input(2);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->channel(), 2);
    chip->set_voltage(2, 0.5);
    EXPECT_DOUBLE_EQ(reader->read_adc(2), 0.5);  // a fresh conversion each time
    EXPECT_EQ(reader->channel_input(2), input);
    reader->read_adc(0);
    reader->read_adc(3);
    EXPECT_EQ(reader->channels(), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(chip->conversions(), 4);
}

TEST_F(WrapperTest, ChannelThatCannotBeMadeFailsWithItsNumberAndIsNotKept) {
    for (int ch : {4, -1, 5}) {
        for (int attempt = 0; attempt < 2; ++attempt) {  // each read tries again
            try {
                reader->read_adc(ch);
                FAIL() << "channel " << ch << " read";
            } catch (const std::runtime_error& e) {
                const std::string prefix = "Failed to initialize channel " + std::to_string(ch) + ": ";
                EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
                EXPECT_GT(std::string(e.what()).size(), prefix.size()) << "driver text missing";
            }
        }
    }
    EXPECT_TRUE(reader->channels().empty());
    EXPECT_EQ(chip->conversions(), 0);
}

TEST_F(WrapperTest, BusErrorOfAReadPassesUnchangedAndTheChannelStaysCached) {
    reader->read_adc(1);
    sim::i2c().fail_transfers(1, EIO, 0x49);
    try {
        reader->read_adc(1);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
    EXPECT_EQ(reader->channels(), (std::vector<int>{1}));
    EXPECT_NO_THROW(reader->read_adc(1));
}

TEST_F(WrapperTest, ConcurrentFirstReadsMakeOneInputPerChannel) {
    // Readings that overlap without the address lock may mix up conversions, but the cache
    // must stay whole: one input object per channel, seen by every thread.
    std::vector<std::thread> threads;
    std::vector<const AnalogIn*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            reader->read_adc(i % 2);
            seen[i] = reader->channel_input(i % 2);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], seen[i % 2]) << i;
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(reader->channels(), (std::vector<int>{0, 1}));
}
