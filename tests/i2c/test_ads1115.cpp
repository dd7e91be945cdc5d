// The ADS1115 driver against the simulated converter, and the simulated converter itself.
#include "tavix/platform/ads1115.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"

#include <gtest/gtest.h>

using namespace tavix::platform;
using tavix::platform::sim::I2CSim;
using tavix::platform::sim::SimADS1115;

namespace {

struct Ads1115Test : ::testing::Test {
    std::shared_ptr<SimADS1115> chip = std::make_shared<SimADS1115>();
    std::shared_ptr<I2CBus> bus;
    std::unique_ptr<ADS1115> ads;
    void SetUp() override {
        sim::i2c().attach(0x48, chip);
        bus = open_i2c_bus();
        ads = std::make_unique<ADS1115>(bus, 0x48);
    }
};

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

} // namespace

TEST_F(Ads1115Test, OneConversionIsConfigWriteReadyPollAndConversionRead) {
    chip->set_instant(true);
    chip->set_voltage(0, 1.0);
    sim::i2c().record(true);
    EXPECT_EQ(ads->read(P0), 8000);
    const auto journal = sim::i2c().journal();
    ASSERT_EQ(journal.size(), 3u);
    // OS | AIN0-GND | PGA 4.096 V | single-shot | 860 SPS | comparator off
    EXPECT_EQ(journal[0].kind, I2CSim::Transfer::Write);
    EXPECT_EQ(journal[0].written, bytes({0x01, 0xC3, 0xE3}));
    EXPECT_EQ(journal[1].kind, I2CSim::Transfer::WriteRead);
    EXPECT_EQ(journal[1].written, bytes({0x01}));
    EXPECT_EQ(journal[1].read, bytes({0xC3, 0xE3}));  // OS set: done
    EXPECT_EQ(journal[2].written, bytes({0x00}));
    EXPECT_EQ(journal[2].read, bytes({0x1F, 0x40}));  // 8000
    for (const auto& t : journal) EXPECT_EQ(t.address, 0x48);
}

TEST_F(Ads1115Test, ConfigWordSelectsInputGainAndRate) {
    struct Case {
        double gain;
        int channel;
        int rate;
        std::uint16_t config;
    };
    const Case cases[] = {
        {2.0 / 3.0, 0, 860, 0xC1E3}, {1, 1, 860, 0xD3E3}, {2, 2, 860, 0xE5E3},
        {4, 3, 860, 0xF7E3},         {8, 0, 128, 0xC983}, {16, 3, 8, 0xFB03},
    };
    chip->set_instant(true);
    for (const Case& c : cases) {
        ads->set_gain(c.gain);
        ads->set_data_rate(c.rate);
        EXPECT_EQ(ads->conversion_config(c.channel), c.config) << c.gain << " P" << c.channel;
        ads->read(c.channel);
        EXPECT_EQ(chip->config_writes().back(), c.config) << c.gain << " P" << c.channel;
        EXPECT_EQ(chip->gain(), c.gain);
        EXPECT_EQ(chip->mux(), 4 + c.channel);
        EXPECT_EQ(chip->data_rate(), c.rate);
        EXPECT_TRUE(chip->single_shot());
    }
    EXPECT_EQ(chip->conversions(), 6);
}

TEST_F(Ads1115Test, CountsAreSignedAndVoltsFollowTheGainsFullScale) {
    struct Case {
        double gain;
        double volts_in;
        int raw;
        double volts_out;
    };
    const Case cases[] = {
        {2.0 / 3.0, 3.0, 16000, 3.0},  {2.0 / 3.0, -6.144, -32768, -6.144},
        {1, 1.0, 8000, 1.0},           {1, -0.5, -4000, -0.5},
        {1, 3.3, 26400, 3.3},          {2, 2.0, 32000, 2.0},
        {2, 0.0, 0, 0.0},              {4, 0.512, 16384, 0.512},
        {8, -0.256, -16384, -0.256},   {16, 0.25, 32000, 0.25},
        // Beyond full scale the code clips.
        {16, 1.0, 32767, 32767 * 0.256 / 32768}, {16, -1.0, -32768, -0.256},
    };
    chip->set_instant(true);
    AnalogIn in(*ads, P2);
    for (const Case& c : cases) {
        ads->set_gain(c.gain);
        chip->set_voltage(2, c.volts_in);
        EXPECT_EQ(in.value(), c.raw) << c.gain << " " << c.volts_in;
        EXPECT_DOUBLE_EQ(in.voltage(), c.volts_out) << c.gain << " " << c.volts_in;
    }
}

TEST_F(Ads1115Test, WaitsOnTheClockUntilTheConversionEnds) {
    chip->set_voltage(3, 2.5);
    const auto start = Clock::now();
    EXPECT_DOUBLE_EQ(AnalogIn(*ads, P3).voltage(), 2.5);
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1000));  // 860 SPS: 1.16 ms
    EXPECT_EQ(chip->conversions(), 1);
}

TEST_F(Ads1115Test, ConversionThatNeverEndsTimesOut) {
    chip->set_stuck(true);
    try {
        ads->read(P0);
        FAIL() << "no timeout";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ETIMEDOUT);
        EXPECT_NE(std::string(e.what()).find("0x48"), std::string::npos) << e.what();
    }
}

TEST_F(Ads1115Test, SilentConverterIsABusErrorNotAReading) {
    chip->set_nack(true);
    try {
        AnalogIn(*ads, P0).voltage();
        FAIL() << "read a silent converter";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), 121);
    }
}

TEST_F(Ads1115Test, RejectsUnknownGainsRatesAndInputs) {
    for (double g : {0.0, 0.67, 3.0, 32.0}) EXPECT_THROW(ads->set_gain(g), std::invalid_argument) << g;
    EXPECT_EQ(ads->gain(), 1);
    for (int r : {0, 100, 861}) EXPECT_THROW(ads->set_data_rate(r), std::invalid_argument) << r;
    EXPECT_EQ(ads->data_rate(), 860);
    for (int ch : {-1, 4}) {
        EXPECT_THROW(AnalogIn(*ads, ch), std::invalid_argument) << ch;
        EXPECT_THROW(ads->read(ch), std::invalid_argument) << ch;
    }
    EXPECT_EQ(chip->conversions(), 0);
    EXPECT_DOUBLE_EQ(ADS1115::full_scale_range(2.0 / 3.0), 6.144);
    EXPECT_DOUBLE_EQ(ADS1115::full_scale_range(16), 0.256);
}

TEST_F(Ads1115Test, SimulatedRegistersBehaveLikeTheChip) {
    std::array<std::uint8_t, 2> in{};
    auto reg = [&](std::uint8_t r) {
        bus->writeto_then_readfrom(0x48, std::span(&r, 1), in);
        return in[0] << 8 | in[1];
    };
    EXPECT_EQ(reg(0x01), SimADS1115::RESET_CONFIG);
    EXPECT_EQ(reg(0x02), 0x8000);
    EXPECT_EQ(reg(0x03), 0x7FFF);
    bus->writeto(0x48, {0x02, 0x12, 0x34});
    EXPECT_EQ(reg(0x02), 0x1234);
    bus->writeto(0x48, {0x00, 0x12, 0x34});  // read-only
    EXPECT_EQ(reg(0x00), 0);

    // Differential AIN0 - AIN1 at FSR 2.048 V, single-shot, instant.
    chip->set_instant(true);
    chip->set_voltage(0, 1.5);
    chip->set_voltage(1, 0.5);
    bus->writeto(0x48, {0x01, 0x85, 0x83});
    EXPECT_EQ(reg(0x00), 16000);
    EXPECT_EQ(chip->conversions(), 1);

    // Continuous mode (MODE = 0): the conversion register follows the input; OS reads 0.
    bus->writeto(0x48, {0x01, 0x44, 0x83});  // AIN0-GND, FSR 2.048 V, continuous
    chip->set_voltage(0, 1.0);
    EXPECT_EQ(reg(0x00), 16000);
    EXPECT_EQ(reg(0x01) & 0x8000, 0);
}
