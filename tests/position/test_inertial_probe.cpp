// The MPU-6050: the driver's register traffic and scaling on the simulated chip, and the
// motion sensor component's set-up, readings and failures.
#include "position_fixture.h"

#include "tavix/hardware/InertialProbe.h"
#include "tavix/platform/mpu6050.h"
#include "tavix/platform/sim/sim_mpu6050.h"

#include <QVariantMap>

namespace tavix::test::position {
namespace {

using platform::Clock;
using platform::MPU6050;
using Writes = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

std::shared_ptr<sim::SimMPU6050> motion_chip(int address = 0x68) {
    auto chip = std::make_shared<sim::SimMPU6050>();
    sim::i2c().attach(address, chip);
    return chip;
}

std::shared_ptr<platform::I2CBus> bus() { return platform::open_i2c_bus(); }

TEST(Mpu6050Driver, TheFullScaleRangesSetTheirRegistersAndScales) {
    struct Case {
        int field;
        double gyro_lsb;   // per degree per second
        double accel_lsb;  // per g
    };
    const std::vector<Case> cases{{0, 131.0, 16384.0}, {1, 65.5, 8192.0}, {2, 32.8, 4096.0}, {3, 16.4, 2048.0}};
    auto chip = motion_chip();
    chip->set_gyro_raw(1312, -656, 0);
    chip->set_accel_raw(16384, -4096, 2048);
    MPU6050 mpu(bus());
    mpu.power_manage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        mpu.gyro_config(static_cast<MPU6050::GyroRange>(c.field));
        mpu.accel_config(static_cast<MPU6050::AccelRange>(c.field));
        EXPECT_EQ(chip->reg(MPU6050::REG_GYRO_CONFIG), c.field << 3);
        EXPECT_EQ(chip->reg(MPU6050::REG_ACCEL_CONFIG), c.field << 3);
        EXPECT_EQ(mpu.read_gyroscope(), (MPU6050::Axes{1312 / c.gyro_lsb, -656 / c.gyro_lsb, 0.0}));
        EXPECT_EQ(mpu.read_accelerometer(), (MPU6050::Axes{16384 / c.accel_lsb, -4096 / c.accel_lsb, 2048 / c.accel_lsb}));
    }
    EXPECT_THROW(mpu.gyro_config(static_cast<MPU6050::GyroRange>(4)), std::invalid_argument);
    EXPECT_THROW(mpu.power_manage(6), std::invalid_argument);
    EXPECT_EQ(mpu.gyro_range(), MPU6050::GyroRange::DPS_2000);
}

TEST(Mpu6050Driver, TemperatureAndRawValuesComeFromTheirRegisters) {
    struct Case {
        std::int16_t raw;
        double celsius;
    };
    const std::vector<Case> cases{{0, 36.53}, {340, 37.53}, {-340, 35.53}, {-12760, -12760 / 340.0 + 36.53},
                                  {32767, 32767 / 340.0 + 36.53}, {-32768, -32768 / 340.0 + 36.53}};
    auto chip = motion_chip();
    MPU6050 mpu(bus());
    mpu.power_manage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        chip->set_temp_raw(c.raw);
        EXPECT_EQ(mpu.read_raw_temperature(), c.raw);
        EXPECT_DOUBLE_EQ(mpu.get_temperature(), c.celsius);
    }
    chip->set_accel_raw(-1, 256, -32768);
    chip->set_gyro_raw(32767, -2, 3);
    EXPECT_EQ(mpu.read_raw_accelerometer(), (MPU6050::RawAxes{-1, 256, -32768}));
    EXPECT_EQ(mpu.read_raw_gyroscope(), (MPU6050::RawAxes{32767, -2, 3}));
    EXPECT_EQ(mpu.who_am_i(), 0x68);
}

TEST(Mpu6050Driver, AnAsleepChipMeasuresNothingAndAResetPutsItBackToSleep) {
    auto chip = motion_chip();
    chip->set_accel_raw(100, 200, 300);
    MPU6050 mpu(bus());
    EXPECT_EQ(mpu.read_raw_accelerometer(), (MPU6050::RawAxes{0, 0, 0}));  // powered up asleep
    mpu.power_manage(MPU6050::CLOCK_PLL_XGYRO);
    EXPECT_TRUE(chip->awake());
    EXPECT_EQ(mpu.read_raw_accelerometer(), (MPU6050::RawAxes{100, 200, 300}));
    mpu.accel_config(MPU6050::AccelRange::G_16);
    const Clock::time_point before = Clock::now();
    mpu.reset();
    EXPECT_GE(Clock::now() - before, MPU6050::RESET_TIME);
    EXPECT_FALSE(chip->awake());
    EXPECT_EQ(chip->reg(MPU6050::REG_ACCEL_CONFIG), 0);
    EXPECT_EQ(mpu.accel_range(), MPU6050::AccelRange::G_2);
    // Asleep again, the registers keep their reset values whatever the sensors give.
    chip->set_accel_raw(1, 2, 3);
    EXPECT_EQ(mpu.read_raw_accelerometer(), (MPU6050::RawAxes{0, 0, 0}));
}

TEST(Mpu6050Driver, ConstructionNeedsAnMpu6050ThatAnswers) {
    EXPECT_THROW(MPU6050{bus()}, std::system_error);  // nobody at 0x68
    motion_chip();
    EXPECT_NO_THROW(MPU6050{bus()});
    motion_chip(0x69);
    EXPECT_EQ((MPU6050{bus(), 0x69}.address()), 0x69);
}

TEST(InertialProbe, SetUpResetsWakesAndSetsBothRangesInOrder) {
    auto chip = motion_chip();
    sim::i2c().record(true);
    const Clock::time_point before = Clock::now();
    CaptureOutput out;
    InertialProbe probe;
    EXPECT_TRUE(out.lines().isEmpty());
    EXPECT_EQ(chip->register_writes(), (Writes{{0x6B, 0x80}, {0x6B, 0x01}, {0x1B, 0x00}, {0x1C, 0x00}}));
    const auto journal = sim::i2c().journal();
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0].kind, sim::I2CSim::Transfer::WriteRead);  // WHO_AM_I first
    EXPECT_EQ(journal[0].written, (std::vector<std::uint8_t>{0x75}));
    for (const auto& t : journal) EXPECT_EQ(t.address, 0x68);
    EXPECT_GE(Clock::now() - before, MPU6050::RESET_TIME);
    EXPECT_TRUE(chip->awake());
    EXPECT_NE(probe.mpu(), nullptr);
    // It claims nothing from the broker.
    EXPECT_TRUE(claims().empty());
    EXPECT_TRUE(BusBroker::claimed_addrs().empty());
    QObject* object = &probe;
    EXPECT_EQ(dynamic_cast<Cleanable*>(object), nullptr);
    EXPECT_EQ(dynamic_cast<Closable*>(object), nullptr);
}

TEST(InertialProbe, ReadingsAreScaledFromTheRegistersAtEveryCall) {
    auto chip = motion_chip();
    InertialProbe probe;
    chip->set_accel_raw(16384, -8192, 0);
    chip->set_gyro_raw(131, -262, 655);
    chip->set_temp_raw(-340);
    EXPECT_EQ(probe.read_accelerometer(), QVariant(QVariantMap{{"x", 1.0}, {"y", -0.5}, {"z", 0.0}}));
    EXPECT_EQ(probe.read_gyroscope(), QVariant(QVariantMap{{"x", 1.0}, {"y", -2.0}, {"z", 5.0}}));
    EXPECT_DOUBLE_EQ(probe.read_temp_c(), 35.53);
    EXPECT_EQ(probe.try_read_accelerometer(), (MPU6050::Axes{1.0, -0.5, 0.0}));
    EXPECT_EQ(probe.try_read_gyroscope(), (MPU6050::Axes{1.0, -2.0, 5.0}));
    EXPECT_DOUBLE_EQ(probe.try_read_temp_c().value(), 35.53);
    // Nothing is cached.
    chip->set_temp_raw(0);
    EXPECT_DOUBLE_EQ(probe.read_temp_c(), 36.53);
    // Near -1 °C is a reading like any other.
    chip->set_temp_raw(-12760);
    EXPECT_TRUE(probe.try_read_temp_c().has_value());
}

TEST(InertialProbe, FailuresBecomeMinusOneOrNoValueSilently) {
    struct Case {
        const char* what;
        bool chip;
        std::uint8_t who_am_i;
        std::optional<std::uint8_t> refused_register;
        std::string printed;  // after "Error while initializing a sensor MpuSensor "
        bool has_device;
        Writes writes;
    };
    const std::vector<Case> cases{
        {"no chip at 0x68", false, 0x68, std::nullopt, "I2C transfer to 0x68: Remote I/O error", false, {}},
        {"the reset refused: the rest is skipped", true, 0x68, MPU6050::REG_PWR_MGMT_1,
         "I2C transfer to 0x68: Remote I/O error", true, {}},
        {"the accelerometer range refused", true, 0x68, MPU6050::REG_ACCEL_CONFIG,
         "I2C transfer to 0x68: Remote I/O error", true, {{0x6B, 0x80}, {0x6B, 0x01}, {0x1B, 0x00}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        std::shared_ptr<sim::SimMPU6050> chip;
        if (c.chip) {
            chip = motion_chip();
            chip->set_who_am_i(c.who_am_i);
            chip->refuse_writes(c.refused_register);
            chip->set_temp_raw(340);
        }
        CaptureOutput out;
        InertialProbe probe;
        EXPECT_EQ(out.lines(), QStringList{QString::fromStdString("Error while initializing a sensor MpuSensor " + c.printed)});
        EXPECT_EQ(probe.mpu() != nullptr, c.has_device);
        if (chip) {
            EXPECT_EQ(chip->register_writes(), c.writes);
        }
        if (!c.has_device) {
            EXPECT_EQ(probe.read_accelerometer(), QVariant(qint64(-1)));
            EXPECT_EQ(probe.read_gyroscope(), QVariant(qint64(-1)));
            EXPECT_EQ(probe.read_temp_c(), -1.0);
            EXPECT_EQ(probe.try_read_temp_c(), std::nullopt);
        } else {
            // The half-built sensor still asks the chip: asleep, or awake when only a range
            // was refused.
            EXPECT_EQ(probe.read_temp_c(), chip->awake() ? 37.53 : 36.53);
        }
        EXPECT_EQ(out.lines().size(), 1);  // the readers print nothing
    }
}

TEST(InertialProbe, AFailedReadingIsMinusOneAndTheNextOneWorks) {
    auto chip = motion_chip();
    chip->set_gyro_raw(131, 0, 0);
    InertialProbe probe;
    CaptureOutput out;
    sim::i2c().fail_transfers(3, EIO, 0x68);
    EXPECT_EQ(probe.read_gyroscope(), QVariant(qint64(-1)));
    EXPECT_EQ(probe.read_accelerometer(), QVariant(qint64(-1)));
    EXPECT_EQ(probe.try_read_temp_c(), std::nullopt);
    EXPECT_EQ(probe.try_read_gyroscope(), (MPU6050::Axes{1.0, 0.0, 0.0}));
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST(InertialProbe, TheNumberingIsSetOnlyWhenNoneIsInForce) {
    motion_chip();
    gpio::setmode(gpio::BOARD);
    InertialProbe first;
    EXPECT_EQ(gpio::getmode(), gpio::BOARD);
    sim::reset();
    InertialProbe second;
    EXPECT_EQ(gpio::getmode(), gpio::BCM);
}

} // namespace
} // namespace tavix::test::position
