#include "tavix/hardware/switched_outputs_p.h"

#include "tavix/platform/clock.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

namespace tavix::hardware::detail {

using platform::Clock;

void select_bcm_numbering() {
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
}

qint64 whole_parameter(double value, const char* name) {
    if (!std::isfinite(value))
        throw TypeError(std::string(name) + " must be a finite number, not " + float_text(value).toStdString());
    return to_whole_number(QVariant(value));
}

int pin_parameter(double value, const char* name) {
    const qint64 whole = whole_parameter(value, name);
    if (whole < INT_MIN || whole > INT_MAX)
        throw std::invalid_argument(std::string(name) + " is out of range: " + std::to_string(whole));
    return static_cast<int>(whole);
}

qint64 clamped_whole_parameter(double value, qint64 low, qint64 high, const char* name) {
    if (std::isfinite(value))
        value = std::clamp(value, static_cast<double>(low) - 1.0, static_cast<double>(high) + 1.0);
    return std::clamp(whole_parameter(value, name), low, high);
}

bool print_failure(const QString& text, const std::function<void()>& steps) {
    try {
        steps();
        return true;
    } catch (...) {
        print_line(text + u' ' + QString::fromStdString(error_text(std::current_exception())));
        return false;
    }
}

void run_scoped(const std::function<void()>& body, const std::function<void()>& close) {
    try {
        body();
    } catch (...) {
        close();
        throw;
    }
    close();
}

// ---- On/off channels

int channel_level(const QVariant& state) {
    if (is_bool(state)) return state.toBool() ? gpio::HIGH : gpio::LOW;
    if (is_whole(state)) return state.toLongLong() == 1 ? gpio::HIGH : gpio::LOW;
    if (is_float(state)) return state.toDouble() == 1.0 ? gpio::HIGH : gpio::LOW;
    return gpio::LOW;
}

void setup_channels(std::initializer_list<int> pins, const char* tag) {
    print_failure(QStringLiteral("Error while initializing a sensor ") + QLatin1String(tag), [&] {
        for (int pin : pins) gpio::setup(pin, gpio::OUT, {.initial = gpio::LOW});
    });
}

void switch_channel(int pin, QVariant& stored, const QVariant& state, const char* colour, const char* tag) {
    const QString text = QStringLiteral("Error while turning ") + QLatin1String(colour) + QStringLiteral(" led ") +
                         text_form(state) + u' ' + QLatin1String(tag);
    print_failure(text, [&] {
        gpio::output(pin, channel_level(state));
        stored = state;
    });
}

// ---- One switched pin

void setup_switched_pin(int pin, std::optional<int> initial, std::optional<int>& pin_number,
                        const QString& init_text) {
    print_failure(init_text, [&] {
        gpio::setup(pin, gpio::OUT, {.initial = initial});
        pin_number = pin;
    });
}

void switch_pin(const std::optional<int>& pin_number, bool on, std::optional<double> wait,
                std::atomic<bool>& state, const QString& text) {
    print_failure(text, [&] {
        if (!pin_number) throw std::runtime_error("the output pin was never set up");
        gpio::output(*pin_number, on ? gpio::HIGH : gpio::LOW);
        if (wait) wait_seconds(*wait);
        state = on;
    });
}

void wait_seconds(double seconds) {
    // Clock counts nanoseconds in 64 bits: about 292 years.
    constexpr double kLongest = 9.0e9;
    if (std::isnan(seconds)) throw std::invalid_argument("sleep_time must be a number of seconds, not nan");
    if (seconds < 0)
        throw std::invalid_argument("sleep_time must not be negative (got " + float_text(seconds).toStdString() + ")");
    if (seconds > kLongest)
        throw std::invalid_argument("sleep_time is too long (got " + float_text(seconds).toStdString() + ")");
    // Once the application is interrupted the wait ends at its next step, so a handler that
    // switches returns and the shutdown can run.
    Clock::sleep_unless_interrupted(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// ---- Square wave

void start_square_wave(int pin, double frequency, std::optional<double>& stored_frequency,
                       std::unique_ptr<gpio::PWM>& pwm, const char* tag) {
    print_failure(QStringLiteral("Error while initializing a sensor ") + QLatin1String(tag), [&] {
        gpio::setup(pin, gpio::OUT);
        stored_frequency = frequency;
        pwm = std::make_unique<gpio::PWM>(pin, frequency);
        pwm->start(50);
    });
}

void change_square_wave_frequency(gpio::PWM* pwm, double frequency, const char* tag) {
    print_failure(QStringLiteral("Error while changing the frequency ") + QLatin1String(tag), [&] {
        if (!pwm) throw std::runtime_error("no PWM channel: the output was never set up");
        pwm->ChangeFrequency(frequency);
    });
}

} // namespace tavix::hardware::detail
