#pragma once
// What the switched-output modules share (relay, single LED, on/off modules, timed and plain
// on/off modules, PWM outputs), compiled once into the private helper library
// tavix_switched_outputs. Not API.
#include "tavix/platform/gpio.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tavix::hardware::detail {

// What loading an output module does: BCM numbering unless a mode is in force. Runs in the
// constructors, so nothing touches the board before the program has chosen it; raises
// std::runtime_error when the GPIO library is absent (the class cannot be used at all).
void select_bcm_numbering();

// A whole-number parameter given as any number: cut toward zero. NaN and infinities are a
// tavix::TypeError naming the parameter; a value beyond the 64-bit range is
// std::invalid_argument.
qint64 whole_parameter(double value, const char* name);
// The same for a pin number; one beyond the int range is std::invalid_argument.
int pin_parameter(double value, const char* name);
// A whole-number parameter brought into low..high (any finite number is taken), then cut.
qint64 clamped_whole_parameter(double value, qint64 low, qint64 high, const char* name);

// Runs steps; an error ends them and is printed as "<text> <error>", never passed on.
// Returns whether every step ran.
bool print_failure(const QString& text, const std::function<void()>& steps);

// Runs body, then close, also when body fails: body's error then passes on, unless close
// fails too, whose error then passes instead. A failure of close after a body that ran to
// its end passes on.
void run_scoped(const std::function<void()>& body, const std::function<void()>& close);

// ---- On/off channels (one, two or three per module)

// The level a channel's switch drives: HIGH for a state equal to the level 1 (true, 1, 1.0),
// LOW for any other.
int channel_level(const QVariant& state);
// Sets each pin up as an output at LOW, in order. The first failure ends the set-up and is
// printed as "Error while initializing a sensor <tag> <error>".
void setup_channels(std::initializer_list<int> pins, const char* tag);
// Drives pin to channel_level(state), then stores state itself in stored. A failure leaves
// stored as it was and is printed as "Error while turning <colour> led <state> <tag> <error>".
void switch_channel(int pin, QVariant& stored, const QVariant& state, const char* colour, const char* tag);

// ---- One output pin switched on and off, with or without a wait after each switch

// Sets pin up as an output (at initial, when given) and then stores it in pin_number; a
// failure is printed with init_text and leaves pin_number without a value.
void setup_switched_pin(int pin, std::optional<int> initial, std::optional<int>& pin_number,
                        const QString& init_text);
// Drives the pin to HIGH (on) or LOW, waits wait_seconds when given, then stores on in
// state. The first failing step (no pin, the write, the wait) ends it, printed with text;
// state then keeps its value.
void switch_pin(const std::optional<int>& pin_number, bool on, std::optional<double> wait_seconds,
                std::atomic<bool>& state, const QString& text);
// Holds the calling thread for seconds on the board's clock, or until the application's
// interrupt (SIGINT) is set. std::invalid_argument, before any wait, for NaN, a negative time
// or one too long to count.
void wait_seconds(double seconds);

// ---- Square wave at duty 50 on one pin

// Sets pin up as an output, stores frequency, makes the PWM channel at it and starts it at
// duty 50. The first failure ends it, printed as "Error while initializing a sensor <tag>
// <error>"; what was made before stays.
void start_square_wave(int pin, double frequency, std::optional<double>& stored_frequency,
                       std::unique_ptr<gpio::PWM>& pwm, const char* tag);
// pwm->ChangeFrequency(frequency); a failure (also without a channel) is printed as
// "Error while changing the frequency <tag> <error>".
void change_square_wave_frequency(gpio::PWM* pwm, double frequency, const char* tag);

} // namespace tavix::hardware::detail
