#include "tavix/platform/mpu6050.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tavix::platform {

namespace {

constexpr std::array<double, 4> GYRO_LSB{131.0, 65.5, 32.8, 16.4};
constexpr std::array<double, 4> ACCEL_LSB{16384.0, 8192.0, 4096.0, 2048.0};

// The full-scale field of GYRO_CONFIG and ACCEL_CONFIG.
constexpr int FS_SHIFT = 3;

std::int16_t signed_word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

} // namespace

double MPU6050::gyro_sensitivity(GyroRange range) {
    const auto i = static_cast<std::size_t>(range);
    if (i >= GYRO_LSB.size()) throw std::invalid_argument("MPU6050: no such gyroscope range");
    return GYRO_LSB[i];
}

double MPU6050::accel_sensitivity(AccelRange range) {
    const auto i = static_cast<std::size_t>(range);
    if (i >= ACCEL_LSB.size()) throw std::invalid_argument("MPU6050: no such accelerometer range");
    return ACCEL_LSB[i];
}

double MPU6050::temperature_of(std::int16_t raw) { return raw / 340.0 + 36.53; }

MPU6050::MPU6050(int address) : MPU6050(std::shared_ptr<I2CBus>(open_i2c_bus()), address) {}

MPU6050::MPU6050(std::shared_ptr<I2CBus> bus, int address) : bus_(std::move(bus)), address_(address) {
    if (!bus_) throw std::invalid_argument("MPU6050: no bus");
    identity_ = who_am_i();
    // All bits low or all high: the data line is held, or nothing answers the read.
    if (identity_ == 0x00 || identity_ == 0xFF) {
        char text[64];
        std::snprintf(text, sizeof text, "No MPU6050 at 0x%02x: WHO_AM_I reads 0x%02x", address_, identity_);
        throw std::runtime_error(text);
    }
}

std::uint8_t MPU6050::read_register(std::uint8_t reg) {
    std::uint8_t value = 0;
    bus_->writeto_then_readfrom(address_, std::span(&reg, 1), std::span(&value, 1));
    return value;
}

void MPU6050::write_register(std::uint8_t reg, std::uint8_t value) { bus_->writeto(address_, {reg, value}); }

std::uint8_t MPU6050::who_am_i() { return read_register(REG_WHO_AM_I); }

void MPU6050::reset() {
    write_register(REG_PWR_MGMT_1, PWR1_DEVICE_RESET);
    gyro_range_.store(GyroRange::DPS_250, std::memory_order_relaxed);
    accel_range_.store(AccelRange::G_2, std::memory_order_relaxed);
    // The bit clears itself when the reset is done; the chip takes no command before then.
    Clock::sleep_for(RESET_TIME);
}

void MPU6050::power_manage(int clock_source) {
    if (clock_source < CLOCK_INTERNAL || clock_source > CLOCK_STOP || clock_source == 6)
        throw std::invalid_argument("MPU6050: clock source must be 0 to 5 or 7, got " + std::to_string(clock_source));
    write_register(REG_PWR_MGMT_1, static_cast<std::uint8_t>(clock_source));
}

void MPU6050::gyro_config(GyroRange range) {
    gyro_sensitivity(range);  // rejects a value outside the enumeration
    write_register(REG_GYRO_CONFIG, static_cast<std::uint8_t>(static_cast<int>(range) << FS_SHIFT));
    gyro_range_.store(range, std::memory_order_relaxed);
}

void MPU6050::accel_config(AccelRange range) {
    accel_sensitivity(range);
    write_register(REG_ACCEL_CONFIG, static_cast<std::uint8_t>(static_cast<int>(range) << FS_SHIFT));
    accel_range_.store(range, std::memory_order_relaxed);
}

MPU6050::RawAxes MPU6050::read_axes(std::uint8_t first_register) {
    std::array<std::uint8_t, 6> buf{};
    bus_->writeto_then_readfrom(address_, std::span(&first_register, 1), buf);
    return {signed_word(buf[0], buf[1]), signed_word(buf[2], buf[3]), signed_word(buf[4], buf[5])};
}

MPU6050::RawAxes MPU6050::read_raw_accelerometer() { return read_axes(REG_ACCEL_XOUT_H); }

MPU6050::RawAxes MPU6050::read_raw_gyroscope() { return read_axes(REG_GYRO_XOUT_H); }

std::int16_t MPU6050::read_raw_temperature() {
    std::uint8_t reg = REG_TEMP_OUT_H;
    std::array<std::uint8_t, 2> buf{};
    bus_->writeto_then_readfrom(address_, std::span(&reg, 1), buf);
    return signed_word(buf[0], buf[1]);
}

MPU6050::Axes MPU6050::read_accelerometer() {
    const double lsb = accel_sensitivity(accel_range());
    const RawAxes raw = read_raw_accelerometer();
    return {raw.x / lsb, raw.y / lsb, raw.z / lsb};
}

MPU6050::Axes MPU6050::read_gyroscope() {
    const double lsb = gyro_sensitivity(gyro_range());
    const RawAxes raw = read_raw_gyroscope();
    return {raw.x / lsb, raw.y / lsb, raw.z / lsb};
}

double MPU6050::get_temperature() { return temperature_of(read_raw_temperature()); }

} // namespace tavix::platform
