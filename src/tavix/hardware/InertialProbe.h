#pragma once
// InertialProbe: an MPU-6050 motion sensor (accelerometer, gyroscope, die thermometer) at I2C
// address 0x68, read on demand. The constructor sets the chip up through the MPU6050 driver
// (reset, wake on the gyroscope clock, ±250 °/s, ±2 g); each reader asks the chip anew. The
// driver reaches the bus on its own: no claim through the bus broker, no address lock. The
// sensor has no signals, callbacks, timer or clean-up; the registry leaves it alone.
//
// Readings: acceleration in g and rotation rate in degrees per second as x, y, z; temperature
// in degrees Celsius. The readers return -1 on any failure, silently; as -1 is also a real
// reading (-1 °C), each has a try_ twin that gives no value instead.
//
// Threads: any. Nothing is locked; each reading is one bus transfer.
#include "tavix/platform/mpu6050.h"
#include "tavix/shared/hardware_component.h"

#include <QVariant>

#include <memory>
#include <optional>

namespace tavix::hardware {

class InertialProbe : public HardwareComponent {
    Q_OBJECT
public:
    static constexpr int ADDRESS = platform::MPU6050::DEFAULT_ADDRESS;

    // Settles the numbering mode first (BCM unless one is in force): without the GPIO library
    // that is std::runtime_error and there is no sensor. A chip that is missing or fails its
    // set-up never fails the construction: one line "Error while initializing a sensor
    // MpuSensor <error>" is printed and the set-up stops there. A chip that answers with
    // another identity (an MPU-6500 reads 0x70) is set up and read all the same, after one
    // line "MpuSensor: the chip at 0x68 reads WHO_AM_I 0x70, not 0x68; using it as an
    // MPU-6050". WHO_AM_I 0x00 or 0xFF (a held bus) is the driver's error, so nothing is set
    // up: "Error while initializing a sensor MpuSensor No MPU6050 at 0x68: WHO_AM_I reads 0x00".
    explicit InertialProbe(QObject* parent = nullptr);
    ~InertialProbe() override;
    InertialProbe(const InertialProbe&) = delete;
    InertialProbe& operator=(const InertialProbe&) = delete;

    // {"x": g, "y": g, "z": g} as a QVariantMap, or qint64(-1).
    QVariant read_accelerometer() const;
    // {"x": °/s, "y": °/s, "z": °/s} as a QVariantMap, or qint64(-1).
    QVariant read_gyroscope() const;
    // °C, or -1.
    double read_temp_c() const;

    std::optional<platform::MPU6050::Axes> try_read_accelerometer() const;
    std::optional<platform::MPU6050::Axes> try_read_gyroscope() const;
    std::optional<double> try_read_temp_c() const;

    // The driver's device; nullptr when it could not be made.
    platform::MPU6050* mpu() const { return _mpu.get(); }

    // The reading as the QVariantMap the readers give.
    static QVariant axes_value(const platform::MPU6050::Axes& axes);

private:
    std::unique_ptr<platform::MPU6050> _mpu;
};

} // namespace tavix::hardware
