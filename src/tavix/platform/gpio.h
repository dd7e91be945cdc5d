#pragma once
// The GPIO operations the components call, with the names they use. Thread-safe; edge
// callbacks run on the library's own event thread. Errors: std::invalid_argument for bad
// arguments, std::runtime_error for refused operations (and for everything when the board
// back end is "none").
#include <functional>
#include <optional>
#include <vector>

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

// False when the board back end is "none" (the GPIO library is absent).
bool available();

std::optional<int> getmode();
void setmode(int mode);
void setwarnings(bool on);

struct SetupOptions {
    int pull_up_down = PUD_OFF;
    std::optional<int> initial;  // outputs only: LOW or HIGH
};
// setup(pin, IN, {.pull_up_down = PUD_UP}); setup(pin, OUT, {.initial = HIGH})
void setup(int pin, int direction, SetupOptions options = {});

// The level, 0 or 1; on an output pin, the level being driven.
int input(int pin);
void output(int pin, int level);

// Calls callback(channel) on the event thread for every edge, debounced over bouncetime ms.
void add_event_detect(int pin, int edge, Callback callback = {}, int bouncetime = 0);
// No more callbacks for the pin; waits for a running callback unless called from inside it.
void remove_event_detect(int pin);

void cleanup();                         // every pin of the process
void cleanup(int pin);                  // exactly this pin
void cleanup(const std::vector<int>& pins);  // exactly these pins

// Software PWM on an output pin.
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

private:
    int pin_;
    int handle_ = -1;
};

} // namespace tavix::gpio
