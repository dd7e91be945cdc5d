// The motion sensor on chips of the MPU-6050's family that answer WHO_AM_I with another
// identity (the MPU-6500 on the same breakout boards): set up and read like an MPU-6050; a
// bus whose data line is held (WHO_AM_I 0x00 or 0xFF) is refused before anything is written.
#include "position_fixture.h"

#include "tavix/hardware/InertialProbe.h"
#include "tavix/platform/mpu6050.h"
#include "tavix/platform/sim/sim_mpu6050.h"

#include <QVariantMap>

namespace tavix::test::position {
namespace {

using platform::MPU6050;
using Writes = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

TEST(MotionSensorIdentity, EveryChipOfTheFamilyIsSetUpAndReadAndAHeldBusIsRefused) {
    struct Case {
        std::uint8_t who_am_i;
        QStringList printed;
        bool set_up;  // the driver is made, the chip set up and read
    };
    const auto line = [](const char* id) {
        return QStringList{QStringLiteral("MpuSensor: the chip at 0x68 reads WHO_AM_I 0x%1, not 0x68; using it as an MPU-6050")
                               .arg(QLatin1String(id))};
    };
    const auto refused = [](const char* id) {
        return QStringList{
            QStringLiteral("Error while initializing a sensor MpuSensor No MPU6050 at 0x68: WHO_AM_I reads 0x%1")
                .arg(QLatin1String(id))};
    };
    const std::vector<Case> cases{
        {0x68, {}, true},
        {0xE9, {}, true},  // an MPU-6050 whatever its reserved bits say
        {0x70, line("70"), true},  // MPU-6500
        {0x71, line("71"), true},  // MPU-9250
        {0x01, line("01"), true},  // not every bit alike: a chip answers
        {0xFE, line("FE"), true},
        {0x00, refused("00"), false},  // SDA held low
        {0xFF, refused("ff"), false},  // SDA held high
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who_am_i);
        fresh_board();
        auto chip = std::make_shared<sim::SimMPU6050>();
        sim::i2c().attach(0x68, chip);
        chip->set_who_am_i(c.who_am_i);
        chip->set_accel_raw(16384, -8192, 0);
        chip->set_gyro_raw(131, -262, 655);
        chip->set_temp_raw(340);
        CaptureOutput out;
        InertialProbe probe;
        EXPECT_EQ(out.lines(), c.printed);
        if (!c.set_up) {
            EXPECT_EQ(probe.mpu(), nullptr);
            EXPECT_EQ(chip->register_writes(), Writes{}) << "nothing is written to a held bus";
            EXPECT_EQ(probe.read_accelerometer(), QVariant(qint64(-1)));
            EXPECT_EQ(probe.read_temp_c(), -1.0);
            EXPECT_EQ(out.lines(), c.printed) << "the readers add no line";
            continue;
        }
        ASSERT_NE(probe.mpu(), nullptr);
        EXPECT_EQ(probe.mpu()->identity(), c.who_am_i);
        EXPECT_EQ(chip->register_writes(), (Writes{{0x6B, 0x80}, {0x6B, 0x01}, {0x1B, 0x00}, {0x1C, 0x00}}));
        EXPECT_EQ(probe.read_accelerometer(), QVariant(QVariantMap{{"x", 1.0}, {"y", -0.5}, {"z", 0.0}}));
        EXPECT_EQ(probe.read_gyroscope(), QVariant(QVariantMap{{"x", 1.0}, {"y", -2.0}, {"z", 5.0}}));
        EXPECT_DOUBLE_EQ(probe.read_temp_c(), 37.53);
        EXPECT_EQ(out.lines(), c.printed) << "the readers add no line";
    }
}

TEST(MotionSensorIdentity, TheDriverReportsTheIdentityAndRefusesASilentAddressOrAHeldBus) {
    const auto bus = [] { return platform::open_i2c_bus(); };
    EXPECT_THROW(MPU6050{bus()}, std::system_error);  // nobody answers at 0x68
    auto chip = std::make_shared<sim::SimMPU6050>();
    sim::i2c().attach(0x69, chip);
    chip->set_who_am_i(0x00);
    EXPECT_EQ(error_text<std::runtime_error>([&] { MPU6050 mpu(bus(), 0x69); }),
              "No MPU6050 at 0x69: WHO_AM_I reads 0x00");
    EXPECT_EQ(chip->register_writes(), Writes{});
    sim::i2c().attach(0x68, chip);
    chip->set_who_am_i(0x70);
    MPU6050 mpu(bus());
    EXPECT_EQ(mpu.identity(), 0x70);
    EXPECT_FALSE(MPU6050::is_mpu6050_identity(mpu.identity()));
    EXPECT_TRUE(MPU6050::is_mpu6050_identity(0x68));
    EXPECT_TRUE(MPU6050::is_mpu6050_identity(0xE9));
    chip->set_who_am_i(0x68);
    EXPECT_EQ(mpu.who_am_i(), 0x68) << "read anew";
    EXPECT_EQ(mpu.identity(), 0x70) << "as it read at construction";
}

} // namespace
} // namespace tavix::test::position
