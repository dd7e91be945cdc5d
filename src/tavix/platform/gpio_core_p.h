#pragma once
// The board behind tavix::gpio: numbering, the pin table, argument checks and the edge
// dispatcher, over one back-end driver (sim, linux) or none. One mutex, the board lock,
// serialises every call; edge callbacks run on the dispatcher's thread with no lock held, so
// they may call any operation. Tests build their own cores over fake drivers.
#include "tavix/platform/clock.h"
#include "tavix/platform/edge_dispatcher_p.h"
#include "tavix/platform/edge_recorder_p.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/gpio_driver_p.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tavix::platform::detail {

class GpioCore;

// Holds the board lock. A thread that already holds it (a simulated device's hook) gets a
// std::logic_error instead of a deadlock.
class BoardLock {
public:
    explicit BoardLock(std::mutex& mutex);
    ~BoardLock();
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
    std::unique_lock<std::mutex>& get() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// A software PWM channel as the core keeps it; gpio::PWM holds one.
struct PwmState {
    GpioCore* core = nullptr;
    int channel = 0;        // as given
    int pin = 0;            // BCM
    PwmParams params;
    bool released = false;  // the pin was cleaned up, or the PWM object destroyed
    std::unique_ptr<PwmOutput> out;
};

class GpioCore {
public:
    // driver == nullptr: the "none" board, where every operation fails.
    explicit GpioCore(std::unique_ptr<Driver> driver);
    ~GpioCore();
    GpioCore(const GpioCore&) = delete;
    GpioCore& operator=(const GpioCore&) = delete;

    bool available() const { return driver_ != nullptr; }
    Driver* driver() const { return driver_.get(); }
    EdgeDispatcher& dispatcher() { return dispatcher_; }
    // The board lock. The simulated board's own API takes it too.
    std::mutex& mutex() { return mutex_; }

    std::optional<int> getmode();
    void setmode(int mode);
    void setwarnings(bool on);

    void setup(int channel, int direction, const gpio::SetupOptions& options = {});
    int input(int channel);
    void output(int channel, int level);
    void add_event_detect(int channel, int edge, gpio::Callback callback = {}, int bouncetime = 0);
    void remove_event_detect(int channel);
    void cleanup();
    void cleanup(int channel);
    void cleanup(const std::vector<int>& channels);

    // Edge recordings (gpio::EdgeRecorder) of an input pin. While a pin has one, the driver
    // watches both its edges.
    std::shared_ptr<EdgeRecording> record_edges(int channel);
    // The recording's next edge, waiting until deadline: on the virtual clock by moving the
    // board's time on, else in real time.
    std::optional<RecordedEdge> next_edge(EdgeRecording& recording, Clock::time_point deadline);
    void stop_recording(EdgeRecording& recording) noexcept;

    std::shared_ptr<PwmState> pwm_create(int channel, double frequency);
    void pwm_start(PwmState& pwm, double duty);
    void pwm_duty(PwmState& pwm, double duty);
    void pwm_frequency(PwmState& pwm, double frequency);
    void pwm_stop(PwmState& pwm);
    void pwm_destroy(PwmState& pwm) noexcept;

    // Waits until the event thread is idle. Throws std::runtime_error after the timeout.
    void flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every pin released, numbering unset, warnings on, event thread stopped, its queue
    // limits at their defaults; then the driver's reset().
    void reset();
    // Stops every thread for good (process exit). Calls still work, without edge events.
    void shutdown() noexcept;

    // The BCM pin of a channel in the numbering in force (BCM when none is set).
    int resolve(int channel) const;

    // A pin as the core keeps it, read with the board lock held.
    struct PinInfo {
        bool in_use = false;
        bool released = false;
        std::optional<int> direction;
        int pull = gpio::PUD_OFF;
        std::optional<int> edge;
        int bouncetime = 0;
        bool pwm = false;
    };
    PinInfo pin_info_locked(int pin) const;

private:
    struct Pin {
        enum class Use { Free, Input, Output };
        Use use = Use::Free;
        bool released = false;   // was set up, then cleaned up
        int pull = gpio::PUD_OFF;
        int level = gpio::LOW;   // driven level of an output
        std::optional<int> edge;
        int bouncetime = 0;
        std::uint64_t detection = 0;  // dispatcher registration id
        std::shared_ptr<PwmState> pwm;
    };

    template <class Text, class Body>
    auto call(const char* op, std::span<const int> pins, Text&& text, Body&& body);
    template <class Text, class Body>
    auto call(const char* op, std::initializer_list<int> pins, Text&& text, Body&& body) {
        return call(op, std::span<const int>(pins.begin(), pins.size()), std::forward<Text>(text),
                    std::forward<Body>(body));
    }
    void need_available() const;
    Pin& used_pin(int pin, int channel, const char* op);
    // Releases one pin under the lock; returns the detection id to wait for, or 0.
    std::uint64_t release_locked(int pin) noexcept;
    void release_pwm_locked(PwmState& pwm) noexcept;
    void wait_detections(const std::vector<std::uint64_t>& ids);
    static void check_duty(double duty);
    static void check_frequency(double frequency);

    // Destroyed in reverse: the driver's threads stop before the dispatcher they feed, and
    // both before the lock.
    mutable std::mutex mutex_;
    EdgeDispatcher dispatcher_;
    EdgeRecordings recordings_;
    std::unique_ptr<Driver> driver_;
    std::optional<int> mode_;
    bool warnings_ = true;
    std::array<Pin, kPins> pins_;
};

// The process-wide core of the selected back end, made on first use and never destroyed;
// its threads stop at process exit.
GpioCore& core();
// gpio::shut_down_board: the exit hooks, then the board's shutdown, once.
void end_board() noexcept;

// Names for texts: "IN", "PUD_UP", "RISING", "HIGH"...; unknown values as numbers.
std::string direction_name(int v);
std::string pull_name(int v);
std::string edge_name(int v);
std::string level_name(int v);
std::string number_text(double v);

} // namespace tavix::platform::detail
