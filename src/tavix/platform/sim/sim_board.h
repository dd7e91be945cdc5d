#pragma once
// The simulated board (TAVIX_BOARD=sim): 28 GPIO pins in the process, driven by tests,
// examples and simulated devices instead of wires.
//
// Pins here are BCM numbers 0..27, whatever numbering the GPIO calls use.
//
// A pin set up as an output reads the level it drives (or, while a PWM channel runs on it,
// the level of the pulse train at the board's time). Any other pin reads what the outside
// world drives on it (set_input, a device), else its pull: PUD_UP reads 1, PUD_DOWN and
// PUD_OFF read 0. A change of that level on a pin with edge detection is an edge, stamped
// with the board's time; edges are debounced on those times and their callbacks run on the
// library's event thread. flush() waits until that thread is idle, so a test that changes an
// input and flushes sees every callback it caused.
//
// Time: in tests (the test runner calls set_virtual_clock_default(true)) the board's Clock is virtual:
// Clock::sleep_for and sleep_until advance it at once, every gpio::input() advances it by the
// input step (1 us by default), and advance() moves it explicitly. Changes scheduled for a
// later time (schedule_input, Wires::drive_at) take effect when the clock passes their time,
// in time order, each at its own time. In real time (the demo, an application on a desktop)
// they take effect on time by themselves: on a pin with edge detection the board's own
// thread applies them, each edge stamped with its own time however late that thread runs;
// on any other pin the next GPIO call or look at the board (level, pin_state, set_input...)
// applies those due first, so nothing can tell them from changes made on time. A program
// that polls a pin in real time is a thread the system may pause for longer than a short
// pulse, which is then over before it looks: a device whose pulses a program times by
// polling paces them by the program's reads instead (on_input), as the simulated DHT does.
//
// reset() returns the board to its start: no pin set up, no numbering mode, no devices,
// scheduled changes, journal, failures or PWM history, the clock at its start and the input
// step at its default. The test support resets it before and after every test.
//
// Every function here raises std::logic_error when the simulated board is not the selected
// back end, or when called from inside a device's hook (use the hook's Wires there).
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::platform::detail {
class SimDriver;
}

namespace tavix::platform::sim {

// True when the simulated board is the selected back end.
bool active();

// ---- The board as a whole

void reset();
// Waits until no edge is queued and no edge callback runs (std::runtime_error after 10 s of
// real time). Returns at once on the event thread.
void flush();
// fn runs at the end of every reset(), for simulated parts kept elsewhere (buses, chips).
void on_reset(std::function<void()> fn);

// ---- Time

bool virtual_clock();
// Switches between the virtual clock and real time (the demo runs in real time).
void set_virtual_clock(bool on);
// Chooses the clock mode of the process, which reset() returns to, and switches to it: the
// test runner makes the clock virtual for every test; by default the board runs in real time.
void set_virtual_clock_default(bool on);
// Lets d of board time pass: at once on the virtual clock, for real otherwise.
void advance(Clock::duration d);
inline constexpr Clock::duration kDefaultInputStep = std::chrono::microseconds(1);
Clock::duration input_step();
void set_input_step(Clock::duration step);  // > 0

// ---- The world outside the pins

// Drives the wire of pin to level (0 or 1) from outside, now; an edge when the pin's level
// changes. Stays until release_input or reset, also across setup and cleanup of the pin.
void set_input(int pin, int level);
// Stops driving the wire: the pin reads its pull again.
void release_input(int pin);
// set_input(pin, level) once the board's time has advanced by `after`.
void schedule_input(int pin, int level, Clock::duration after);
// What the pin reads now (no clock step, no journal entry).
int level(int pin);

// ---- Observations

// The level the board drives on pin, or no value when the pin is not an output.
std::optional<int> output_level(int pin);

struct PinState {
    bool in_use = false;             // set up by the process
    bool released = false;           // set up, then released by cleanup()
    std::optional<int> direction{};  // gpio::IN or gpio::OUT while in use
    int pull = gpio::PUD_OFF;        // PUD_OFF, PUD_UP or PUD_DOWN
    int level = 0;                   // what the pin reads now
    std::optional<int> driven{};     // the level driven from outside, if any
    std::optional<int> edge{};       // edge detection: gpio::RISING, FALLING or BOTH
    int bouncetime = 0;              // of the edge detection, ms
    bool pwm = false;                // carries a PWM channel
    std::string owner{};             // "tavix" while in use (the consumer the kernel would show)
};
PinState pin_state(int pin);

struct PwmEvent {
    enum class Kind { Create, Start, DutyCycle, Frequency, Stop };
    Kind kind = Kind::Create;
    double duty = 0.0;        // the channel's duty after the call, %
    double frequency = 0.0;   // the channel's frequency after the call, Hz
    bool running = false;     // after the call
    Clock::time_point at{};
    // "PWM(50.0)", "start(7.5)", "ChangeDutyCycle(0.0)", "ChangeFrequency(440.0)", "stop()"
    std::string text() const;
};
// The PWM calls on the pin since the last reset, in order (a channel stopped by cleanup()
// or by its destruction ends with a stop); the last 100000 of each pin are kept, so a
// long-running program's history costs bounded memory.
std::vector<PwmEvent> pwm_history(int pin);
std::vector<std::string> pwm_history_text(int pin);

// ---- Journal of GPIO calls

struct JournalEntry {
    std::string op{};          // "setup", "input", "output", "PWM", "start", "cleanup", ...
    std::vector<int> pins{};   // the pins the call named, as given
    std::string text{};        // "setup(17, IN, pull_up_down=PUD_UP)", "PWM(18).start(50.0)"
    std::string result{};      // input(): "0" or "1"; getmode(): "BCM", "BOARD" or "None"
    std::string error{};       // what() of the error the call raised, else empty
    int count = 1;             // identical successive input() calls are one entry
    Clock::time_point at{};    // board time of the (first) call
    // text, then " -> result", " !! error" and " x<count>" where they apply
    std::string line() const;
};
// The calls in order; the last 100000 entries are kept.
std::vector<JournalEntry> journal();
std::vector<std::string> journal_text();
void clear_journal();

// ---- Failure injection

struct Failure {
    std::string op{};                 // the call to fail, as JournalEntry::op
    std::optional<int> pin{};         // only calls naming this pin (as given); else any
    bool once = false;                // fail the next matching call only
    std::string message{};            // the error's text; default "injected failure in <call>"
    std::optional<int> error_code{};  // errno: raise std::system_error instead of runtime_error
};
// Matching calls raise the error before they change anything.
void inject_failure(Failure failure);
void clear_failures();

// ---- Simulated devices
//
// A device watches some pins and acts on the wires when the program uses them: it is told
// of each setup, output, input, PWM call and release on its pins, and answers by driving
// wires now or at later board times. Its hooks run on the thread that made the call, with
// the board locked: they act only through the Wires they are given (calling the GPIO or sim
// functions there raises std::logic_error), must not sleep, and should be quick. An error
// thrown by a hook leaves the call through which it was told (the call's effect stays).
//
// Example: an ultrasonic ranger answering each trigger pulse with an echo pulse as long as
// the sound's round trip.
//
//     struct Ranger : sim::Device {
//         int trig, echo; double cm = 17.15;
//         Clock::time_point rise{};
//         void on_output(sim::Wires& w, int pin, int level) override {
//             if (pin != trig) return;
//             if (level) { rise = w.now(); return; }
//             if (w.now() - rise < std::chrono::microseconds(10)) return;   // not a trigger
//             auto width = std::chrono::nanoseconds(std::llround(cm * 2 / 34300 * 1e9));
//             auto start = w.now() + std::chrono::microseconds(100);
//             w.drive_at(start, echo, 1);
//             w.drive_at(start + width, echo, 0);
//         }
//     };
//     auto ranger = std::make_shared<Ranger>(); ranger->trig = 23; ranger->echo = 24;
//     int id = sim::attach(ranger, {23, 24});
//
// "No echo" is a device that never drives echo; "echo stuck high" is set_input(24, 1). A
// DHT sensor answers the host's release of the data line (on_setup with IN) by a train of
// drive_at/release_at on the virtual clock, and in real time by levels that its on_input
// moves on, one per poll at most; a rotary encoder is a sequence of schedule_input on its two pins; a
// display on GPIO pins records on_output and reads the data pins with output_level.

class Wires {
public:
    Clock::time_point now() const;
    int level(int pin) const;                      // what the pin reads now
    std::optional<int> output_level(int pin) const;  // as sim::output_level
    PinState pin_state(int pin) const;
    void drive(int pin, int level);                // as set_input
    void release(int pin);                         // as release_input
    // Changes at board time t (at once when t is not in the future).
    void drive_at(Clock::time_point t, int pin, int level);
    void release_at(Clock::time_point t, int pin);
    // Drops the pin's scheduled changes.
    void cancel(int pin);

private:
    friend class detail::SimDriver;
    explicit Wires(detail::SimDriver& board) : board_(board) {}
    detail::SimDriver& board_;
};

class Device {
public:
    virtual ~Device() = default;
    // setup(pin, direction, ...) took effect; pull is PUD_OFF for outputs.
    virtual void on_setup(Wires& wires, int pin, int direction, int pull) {
        (void)wires, (void)pin, (void)direction, (void)pull;
    }
    // The board drives level on pin: output(), or setup as an output.
    virtual void on_output(Wires& wires, int pin, int level) { (void)wires, (void)pin, (void)level; }
    // input(pin) is about to read the pin (after the clock's step).
    virtual void on_input(Wires& wires, int pin) { (void)wires, (void)pin; }
    // A PWM call on pin took effect.
    virtual void on_pwm(Wires& wires, int pin, const PwmEvent& event) { (void)wires, (void)pin, (void)event; }
    // cleanup() released pin.
    virtual void on_release(Wires& wires, int pin) { (void)wires, (void)pin; }
};

// The device watches pins until detach(id) or reset().
int attach(std::shared_ptr<Device> device, std::vector<int> pins);
void detach(int id);

} // namespace tavix::platform::sim
