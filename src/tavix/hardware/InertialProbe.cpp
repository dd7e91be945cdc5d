#include "tavix/hardware/InertialProbe.h"

#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QVariantMap>

#include <exception>
#include <stdexcept>

namespace tavix::hardware {

namespace {
// Any failure becomes no value; nothing is printed and nothing retried.
template <class F>
auto attempt(F&& read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace

InertialProbe::InertialProbe(QObject* parent) : HardwareComponent(parent) {
    if (!gpio::available())
        throw std::runtime_error("InertialProbe needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
    try {
        _mpu = std::make_unique<platform::MPU6050>(ADDRESS);
        if (!platform::MPU6050::is_mpu6050_identity(_mpu->identity()))
            print_line(QStringLiteral("MpuSensor: the chip at 0x") + hex_text(ADDRESS) +
                       QStringLiteral(" reads WHO_AM_I 0x") + hex_text(_mpu->identity()) + QStringLiteral(", not 0x") +
                       hex_text(platform::MPU6050::WHO_AM_I_VALUE) + QStringLiteral("; using it as an MPU-6050"));
        _mpu->reset();
        _mpu->power_manage();
        _mpu->gyro_config();
        _mpu->accel_config();
    } catch (...) {
        print_line(QStringLiteral("Error while initializing a sensor MpuSensor ") +
                   QString::fromStdString(error_text(std::current_exception())));
    }
}

InertialProbe::~InertialProbe() = default;

QVariant InertialProbe::axes_value(const platform::MPU6050::Axes& axes) {
    return QVariantMap{{QStringLiteral("x"), axes.x}, {QStringLiteral("y"), axes.y}, {QStringLiteral("z"), axes.z}};
}

std::optional<platform::MPU6050::Axes> InertialProbe::try_read_accelerometer() const {
    if (!_mpu) return std::nullopt;
    return attempt([&] { return _mpu->read_accelerometer(); });
}

std::optional<platform::MPU6050::Axes> InertialProbe::try_read_gyroscope() const {
    if (!_mpu) return std::nullopt;
    return attempt([&] { return _mpu->read_gyroscope(); });
}

std::optional<double> InertialProbe::try_read_temp_c() const {
    if (!_mpu) return std::nullopt;
    return attempt([&] { return _mpu->get_temperature(); });
}

QVariant InertialProbe::read_accelerometer() const {
    const auto axes = try_read_accelerometer();
    return axes ? axes_value(*axes) : QVariant(qint64(-1));
}

QVariant InertialProbe::read_gyroscope() const {
    const auto axes = try_read_gyroscope();
    return axes ? axes_value(*axes) : QVariant(qint64(-1));
}

double InertialProbe::read_temp_c() const { return try_read_temp_c().value_or(-1.0); }

} // namespace tavix::hardware
