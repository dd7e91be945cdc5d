#pragma once
// The GPIO operations the components call, with the names they use. Thread-safe, also from
// inside an edge callback; edge callbacks run on the library's own event thread, never on
// the caller's, and a callback that throws ends only that call (the error is printed).
//
// Pins are numbered in the mode in force: BCM (GPIO 0..27) unless setmode(BOARD) chose the
// header's pin numbers; with no mode set, numbers are read as BCM.
//
// Errors, each with a clear text and without any change: std::invalid_argument for bad
// arguments (a pin off the header, an unknown constant, a frequency <= 0 or not finite, a
// duty outside 0..100); std::runtime_error for refused operations (a pin not set up or
// released, output on an input, a second edge detection or PWM on one pin), and for every
// operation when the board back end is "none".
//
// Releasing is idempotent: remove_event_detect on a pin without detection, cleanup of a pin
// that is not set up and PWM::stop of a released channel do nothing.
#include "tavix/platform/clock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::platform::detail {
class GpioCore;
struct PwmState;
class EdgeRecording;
} // namespace tavix::platform::detail

namespace tavix::gpio {

// Numbering modes
inline constexpr int BOARD = 10;
inline constexpr int BCM = 11;
// Directions
inline constexpr int OUT = 0;
inline constexpr int IN = 1;
// Pulls
inline constexpr int PUD_OFF = 20;
inline constexpr int PUD_DOWN = 21;
inline constexpr int PUD_UP = 22;
// Levels
inline constexpr int LOW = 0;
inline constexpr int HIGH = 1;
// Edges
inline constexpr int RISING = 31;
inline constexpr int FALLING = 32;
inline constexpr int BOTH = 33;

using Callback = std::function<void(int channel)>;

// The constants that input components offer as their own (KeySwitch::RISING ...): a base of
// those classes.
struct InputConstants {
    static constexpr int PUD_UP = gpio::PUD_UP;
    static constexpr int PUD_DOWN = gpio::PUD_DOWN;
    static constexpr int RISING = gpio::RISING;
    static constexpr int FALLING = gpio::FALLING;
    static constexpr int BOTH = gpio::BOTH;
};

// False when the board back end is "none" (the GPIO library is absent).
bool available();

// The numbering mode set by setmode, or no value. setmode(BCM) or setmode(BOARD); a
// different mode than the one set is refused. cleanup() leaves the mode as it is.
std::optional<int> getmode();
void setmode(int mode);
// The library prints no warnings; the choice is kept for callers that set it.
void setwarnings(bool on);

struct SetupOptions {
    int pull_up_down = PUD_OFF;
    std::optional<int> initial{};  // outputs only: LOW or HIGH
};
// setup(pin, IN, {.pull_up_down = PUD_UP}); setup(pin, OUT, {.initial = HIGH})
// A pin may be set up again, also in the other direction; an output set up again without
// initial keeps its level. Refused on a pin with edge detection (an identical input set-up
// is let through) and, as an input, on a pin carrying a PWM channel.
void setup(int pin, int direction, SetupOptions options = {});

// The level, 0 or 1; on an output pin, the level being driven.
int input(int pin);
void output(int pin, int level);  // LOW or HIGH

// Calls callback(channel) on the event thread for every such edge of an input pin, channel
// being the pin number as given here. Debounce: an edge is reported when at least
// bouncetime ms have passed since the last reported edge of the pin (board clock).
void add_event_detect(int pin, int edge, Callback callback = {}, int bouncetime = 0);
// No more callbacks for the pin; waits for a running callback unless called from inside it.
void remove_event_detect(int pin);

// Inside an edge callback: true once the edge detection that called it has been removed
// (remove_event_detect, or cleanup of its pin) while the callback runs; false anywhere else.
// A callback whose pin was released under it may then end without a word.
bool edge_detection_removed();

// Edges waiting for their callbacks: at most per_pin of one pin and total in all. Later edges
// are dropped and counted, and each burst of drops prints one line
// ("GPIO edge events dropped on channel 17: 2500 (queue full)"), so a callback slower than its
// edges costs bounded memory, as the kernel's own event buffer does. Both at least 1, else
// std::invalid_argument; the simulated board's reset() restores the defaults.
struct EventQueueLimits {
    std::size_t per_pin = 10'000;
    std::size_t total = 100'000;
};
EventQueueLimits event_queue_limits();
void set_event_queue_limits(EventQueueLimits limits);

// Released pins lose their edge detection (waiting for a running callback, as
// remove_event_detect) and PWM channel, and return to their unconfigured state.
void cleanup();                         // every pin of the process
void cleanup(int pin);                  // exactly this pin
void cleanup(const std::vector<int>& pins);  // exactly these pins (all checked first)

// The board's end, as the process's normal exit runs it: the exit hooks run (they may still
// drive and release pins), then software PWM stops and the lines are released. A process that
// ends without its exit handlers (std::_Exit) calls it first. Runs once; later calls return.
void shut_down_board() noexcept;

// Records the edges of an input pin with the board's own time stamps (the kernel's on linux,
// the simulated board's on sim) from construction to destruction, so that a thread that is
// busy or not scheduled when an edge comes still learns exactly when it came. Edge
// detection on the pin goes on as before, and several recorders may share a pin; while one
// records, the pin cannot be set up differently. Keeps up to 4096 unread edges.
class EdgeRecorder {
public:
    struct Edge {
        bool rising = false;
        platform::Clock::time_point at{};
    };

    explicit EdgeRecorder(int pin);
    ~EdgeRecorder();
    EdgeRecorder(const EdgeRecorder&) = delete;
    EdgeRecorder& operator=(const EdgeRecorder&) = delete;

    // The pin's level when recording began.
    int initial_level() const;
    // The next edge, in order. When none is recorded yet it waits for one until deadline on
    // the board clock (on the virtual clock the board's time moves on to it) and gives no
    // value if none came. std::runtime_error once the pin was released and every edge
    // recorded before was taken.
    std::optional<Edge> next(platform::Clock::time_point deadline);

protected:
    // Adopts a recording already started on a board.
    EdgeRecorder(platform::detail::GpioCore* board, std::shared_ptr<platform::detail::EdgeRecording> recording);

private:
    platform::detail::GpioCore* core_;
    std::shared_ptr<platform::detail::EdgeRecording> recording_;
};

// Software PWM on a pin set up as an output; one channel per pin. Destroying the object
// stops the channel. After the pin is released, start and the changes fail.
class PWM {
public:
    PWM(int pin, double frequency);
    ~PWM();
    PWM(const PWM&) = delete;
    PWM& operator=(const PWM&) = delete;

    void start(double duty);             // 0..100 %
    void ChangeDutyCycle(double duty);   // 0 keeps the channel running without pulses
    void ChangeFrequency(double frequency);  // > 0, also before start
    void stop();

    int pin() const { return pin_; }

protected:
    // Adopts a channel already made on a board.
    PWM(int pin, std::shared_ptr<platform::detail::PwmState> state);

private:
    int pin_;
    std::shared_ptr<platform::detail::PwmState> state_;
};

} // namespace tavix::gpio
