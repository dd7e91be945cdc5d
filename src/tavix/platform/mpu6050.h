#pragma once
// MPU-6050 motion sensor (three-axis accelerometer, three-axis gyroscope and die thermometer)
// on the I2C bus, at register level.
//
// A register is written as one message (register address, value) and measurements are read
// in bursts from their first register: the chip hands out one sampling instant per burst, so
// the three axes of a reading belong together. The chip powers up asleep on its internal
// oscillator; reset(), power_manage(), gyro_config() and accel_config(), in that order, leave
// it measuring at the ranges chosen.
//
// Units: acceleration in g (standard gravity), rotation rate in degrees per second, both
// scaled by the full-scale range this driver object last configured (the chip's reset ranges,
// ±2 g and ±250 °/s, until then); temperature in degrees Celsius.
//
// Threads: every transfer is atomic on the bus, so readings may come from any thread. The
// ranges are atomics; a reading that races a range change may use either range's scale.
//
// Chips of the same family on the same breakout boards (MPU-6500: WHO_AM_I 0x70; MPU-9250:
// 0x71) share the acceleration, rotation and configuration registers used here, so the
// driver reads whatever chip answers and only reports the identity it found. WHO_AM_I 0x00
// or 0xFF is no identity but a data line held low or high (or nothing driving it), and is
// refused before anything is written.
//
// Errors: a chip that does not answer is the bus's std::system_error (errno 121); invalid
// arguments are std::invalid_argument.
#include "tavix/platform/clock.h"
#include "tavix/platform/i2c.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tavix::platform {

class MPU6050 {
public:
    // AD0 low; 0x69 with AD0 high.
    static constexpr int DEFAULT_ADDRESS = 0x68;

    // Register addresses.
    static constexpr std::uint8_t REG_SMPLRT_DIV = 0x19;
    static constexpr std::uint8_t REG_CONFIG = 0x1A;
    static constexpr std::uint8_t REG_GYRO_CONFIG = 0x1B;
    static constexpr std::uint8_t REG_ACCEL_CONFIG = 0x1C;
    static constexpr std::uint8_t REG_ACCEL_XOUT_H = 0x3B;  // X, Y, Z, high byte first
    static constexpr std::uint8_t REG_TEMP_OUT_H = 0x41;
    static constexpr std::uint8_t REG_GYRO_XOUT_H = 0x43;   // X, Y, Z, high byte first
    static constexpr std::uint8_t REG_SIGNAL_PATH_RESET = 0x68;
    static constexpr std::uint8_t REG_PWR_MGMT_1 = 0x6B;
    static constexpr std::uint8_t REG_PWR_MGMT_2 = 0x6C;
    static constexpr std::uint8_t REG_WHO_AM_I = 0x75;

    // PWR_MGMT_1 bits; CLKSEL is bits 2:0.
    static constexpr std::uint8_t PWR1_DEVICE_RESET = 0x80;
    static constexpr std::uint8_t PWR1_SLEEP = 0x40;
    static constexpr std::uint8_t PWR1_CYCLE = 0x20;
    static constexpr std::uint8_t PWR1_TEMP_DIS = 0x08;
    // Clock sources (CLKSEL). A gyroscope reference is steadier than the internal oscillator.
    static constexpr int CLOCK_INTERNAL = 0;
    static constexpr int CLOCK_PLL_XGYRO = 1;
    static constexpr int CLOCK_PLL_YGYRO = 2;
    static constexpr int CLOCK_PLL_ZGYRO = 3;
    static constexpr int CLOCK_PLL_EXT_32K = 4;
    static constexpr int CLOCK_PLL_EXT_19M = 5;
    static constexpr int CLOCK_STOP = 7;

    // WHO_AM_I holds the identity in bits 6:1 (the register reads 0x68 whatever AD0 is).
    static constexpr std::uint8_t WHO_AM_I_ID = 0x34;
    static constexpr std::uint8_t WHO_AM_I_VALUE = WHO_AM_I_ID << 1;

    // How long the chip needs after a device reset before it takes commands.
    static constexpr Clock::duration RESET_TIME = std::chrono::milliseconds(100);

    // Full-scale ranges: the FS_SEL / AFS_SEL field values (bits 4:3 of the config registers).
    enum class GyroRange { DPS_250 = 0, DPS_500 = 1, DPS_1000 = 2, DPS_2000 = 3 };
    enum class AccelRange { G_2 = 0, G_4 = 1, G_8 = 2, G_16 = 3 };
    // Counts per unit: 131, 65.5, 32.8, 16.4 LSB per °/s; 16384, 8192, 4096, 2048 LSB per g.
    static double gyro_sensitivity(GyroRange range);
    static double accel_sensitivity(AccelRange range);
    // The die temperature of a raw TEMP_OUT value: raw / 340 + 36.53 °C.
    static double temperature_of(std::int16_t raw);

    struct Axes {
        double x = 0;
        double y = 0;
        double z = 0;
        bool operator==(const Axes&) const = default;
    };
    struct RawAxes {
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::int16_t z = 0;
        bool operator==(const RawAxes&) const = default;
    };

    // Opens the board's I2C bus (open_i2c_bus) and reads WHO_AM_I at `address`, so that a
    // missing chip fails here. Any identity but 0x00 and 0xFF is accepted; identity() tells
    // which one answered. Those two are std::runtime_error
    // "No MPU6050 at 0x68: WHO_AM_I reads 0xff".
    explicit MPU6050(int address = DEFAULT_ADDRESS);
    // The same on a bus the caller opened.
    MPU6050(std::shared_ptr<I2CBus> bus, int address = DEFAULT_ADDRESS);

    int address() const { return address_; }
    I2CBus& bus() const { return *bus_; }

    // DEVICE_RESET: every register back to its reset value (asleep, internal oscillator,
    // ±250 °/s, ±2 g); waits RESET_TIME on Clock.
    void reset();
    // Wakes the chip (SLEEP, CYCLE and TEMP_DIS cleared) on the given clock source; 6 and
    // values outside 0..7 are std::invalid_argument.
    void power_manage(int clock_source = CLOCK_PLL_XGYRO);
    // Sets the full-scale range (self-test off).
    void gyro_config(GyroRange range = GyroRange::DPS_250);
    void accel_config(AccelRange range = AccelRange::G_2);

    GyroRange gyro_range() const { return gyro_range_.load(std::memory_order_relaxed); }
    AccelRange accel_range() const { return accel_range_.load(std::memory_order_relaxed); }

    // One burst each; a new reading at every call.
    Axes read_accelerometer();
    Axes read_gyroscope();
    double get_temperature();
    RawAxes read_raw_accelerometer();
    RawAxes read_raw_gyroscope();
    std::int16_t read_raw_temperature();

    // The WHO_AM_I register as it reads now (0x68 on an MPU-6050).
    std::uint8_t who_am_i();
    // WHO_AM_I as it read at construction.
    std::uint8_t identity() const { return identity_; }
    // Whether a WHO_AM_I value names an MPU-6050 (bits 7 and 0 are reserved).
    static bool is_mpu6050_identity(std::uint8_t who_am_i) { return ((who_am_i >> 1) & 0x3F) == WHO_AM_I_ID; }

    // Single registers, for what the operations above leave out.
    std::uint8_t read_register(std::uint8_t reg);
    void write_register(std::uint8_t reg, std::uint8_t value);

private:
    RawAxes read_axes(std::uint8_t first_register);

    std::shared_ptr<I2CBus> bus_;
    int address_;
    std::uint8_t identity_ = 0;
    std::atomic<GyroRange> gyro_range_{GyroRange::DPS_250};
    std::atomic<AccelRange> accel_range_{AccelRange::G_2};
};

} // namespace tavix::platform
