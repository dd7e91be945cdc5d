#pragma once
// One LED on one GPIO pin, lit through software PWM: on, off, or an intensity from 0 to 255
// that sets the duty cycle (intensity / 255 x 100 %). Keeps the state it last applied; the
// pin is never read.
//
// Errors of the GPIO library pass to the caller, except in cleanup(), which prints them as
// "Cleanup error: <error>" unless the pin was already released by a clean-up (the board's at
// shutdown, or the lamp's own): then it is silent. The registry's clean-up calls cleanup(); so
// does the destructor, also on a lamp cleaned up before.
// Whole-number parameters take any number and are cut toward zero; NaN and infinities are a
// tavix::TypeError naming the parameter. No thread, timer or lock: the caller's thread.
#include "tavix/shared/hardware_component.h"

#include <functional>
#include <memory>

namespace tavix::gpio {
class PWM;
}

namespace tavix::hardware {

class SingleLamp : public HardwareComponent, public Cleanable, public Closable {
    Q_OBJECT
public:
    // BCM numbering unless a mode is in force, GPIO warnings off, the pin set up as an output,
    // and its PWM channel made at frequency and started at duty 0 (dark). A failure passes on,
    // after the pin has been released again.
    explicit SingleLamp(double pin, double frequency = 1000, QObject* parent = nullptr);
    // cleanup(), ignoring any failure.
    ~SingleLamp() override;

    // Whether the LED is lit (intensity above 0).
    bool is_led_on() const;
    // Intensity 255: duty 100.
    void turn_LED_on();
    // Intensity 0: duty 0, then the pin driven LOW.
    void turn_LED_off();
    // value clamped to 0..255; 0 acts as turn_LED_off. The state is stored before the GPIO
    // calls, so a failed call leaves the requested state.
    void intensity(double value);
    int get_intensity() const;
    int get_pin() const;

    // Stops the PWM, drives the pin LOW and releases it; the first failing step ends it,
    // printed unless the pin was released already. Changes no member and never fails.
    void cleanup() override;
    // turn_LED_off(), then cleanup(); a failure of the switch-off passes on, without cleanup.
    void close() override;
    // Runs body with this lamp, then close(), also when body fails; body's error passes on
    // unless close() fails too.
    void scoped(const std::function<void(SingleLamp&)>& body);

    const int pin;
    const qint64 frequency;

private:
    bool _is_on = false;
    int _intensity_value = 0;
    std::unique_ptr<gpio::PWM> _pwm;
};

} // namespace tavix::hardware
