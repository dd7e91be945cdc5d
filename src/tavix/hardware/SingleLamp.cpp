/*
 * Drives a lamp on one GPIO pin through a PWM channel, whose duty sets the brightness. The
 * constructor sets up the pin and starts the channel at duty 0, so later changes only alter the
 * duty. The on flag and the 0..255 intensity are stored values, updated together before the
 * hardware call, and the getters never read the pin.
 */
#include "tavix/hardware/SingleLamp.h"

#include "tavix/hardware/switched_outputs_p.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_released_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"

#include <exception>

namespace tavix::hardware {

SingleLamp::SingleLamp(double pin_arg, double frequency_arg, QObject* parent)
    : HardwareComponent(parent),
      pin(detail::pin_parameter(pin_arg, "pin")),
      frequency(detail::whole_parameter(frequency_arg, "frequency")) {
    detail::select_bcm_numbering();
    gpio::setwarnings(false);
    gpio::setup(pin, gpio::OUT);
    try {
        _pwm = std::make_unique<gpio::PWM>(pin, static_cast<double>(frequency));
        _pwm->start(0);
    } catch (...) {
        // No destructor runs for a lamp that was never made: give the pin back.
        _pwm.reset();
        // A failure here is swallowed so that the rethrow below still carries the original set-up
        // error.
        try {
            gpio::cleanup(pin);
        } catch (...) {
        }
        throw;
    }
}

SingleLamp::~SingleLamp() {
    try {
        cleanup();
    } catch (...) {
    }
}

bool SingleLamp::is_led_on() const { return _is_on; }
int SingleLamp::get_intensity() const { return _intensity_value; }
int SingleLamp::get_pin() const { return pin; }

void SingleLamp::turn_LED_on() {
    _is_on = true;
    _intensity_value = 255;
    _pwm->ChangeDutyCycle(100.0);
}

void SingleLamp::turn_LED_off() {
    _is_on = false;
    _intensity_value = 0;
    _pwm->ChangeDutyCycle(0);
    gpio::output(pin, gpio::LOW);
}

// The value is converted before any state changes, so an exception from the conversion leaves
// flag, intensity and duty as they were.
void SingleLamp::intensity(double value_arg) {
    const qint64 value = detail::clamped_whole_parameter(value_arg, 0, 255, "value");
    _intensity_value = static_cast<int>(value);
    _is_on = value > 0;
    if (value == 0) {
        _pwm->ChangeDutyCycle(0);
        gpio::output(pin, gpio::LOW);
    } else {
        // Divided first, then scaled: 15 gives 5.88235294117647, and 255 exactly 100.
        _pwm->ChangeDutyCycle(static_cast<double>(value) / 255.0 * 100.0);
    }
}

// Failures are printed or dropped here, not thrown to the caller.
void SingleLamp::cleanup() {
    try {
        _pwm->stop();
        gpio::output(pin, gpio::LOW);
        gpio::cleanup(pin);
    } catch (...) {
        // A pin that a clean-up already gave back (the board's at shutdown, before this lamp is
        // destroyed) has nothing left to release: no error.
        if (gpio::detail::released_by_cleanup(pin)) return;
        print_line(QStringLiteral("Cleanup error: ") + QString::fromStdString(error_text(std::current_exception())));
    }
}

// Switching off comes first, while the pin is still held; it also resets the stored flag and
// intensity, which cleanup() alone leaves unchanged.
void SingleLamp::close() {
    turn_LED_off();
    cleanup();
}

void SingleLamp::scoped(const std::function<void(SingleLamp&)>& body) {
    detail::run_scoped([&] { body(*this); }, [this] { close(); });
}

} // namespace tavix::hardware
