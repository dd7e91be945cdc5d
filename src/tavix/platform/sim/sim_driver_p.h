#pragma once
// The simulated board's driver: the electrical side of the 28 pins (what each pin drives
// or is driven to), scheduled changes on the board's clock, devices, PWM history, the call
// journal and injected failures. Everything here runs with the board lock held, except
// shutdown() and the scheduler thread's waits.
#include "tavix/platform/gpio_driver_p.h"
#include "tavix/platform/sim/sim_board.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <thread>

namespace tavix::platform::detail {

std::unique_ptr<Driver> make_sim_driver();
// Lets d of virtual time pass: Clock::sleep_for on the virtual clock.
void sim_advance(Clock::duration d);

class SimDriver final : public Driver {
public:
    static constexpr std::size_t kJournalLimit = 100000;
    static constexpr std::size_t kPwmHistoryLimit = 100000;  // per pin

    SimDriver();
    ~SimDriver() override;

    const char* name() const override { return "sim"; }
    void setup_input(int pin, int pull) override;
    void setup_output(int pin, int level) override;
    int read(int pin) override;
    int peek(int pin) override { return level(pin); }
    void write(int pin, int level) override;
    void release(int pin) noexcept override;
    void watch(int pin, int edge) override;
    void unwatch(int pin) noexcept override;
    std::unique_ptr<PwmOutput> make_pwm(int pin, const PwmParams& initial) override;
    bool pass_time(std::int64_t until_ns) override;
    void shutdown() noexcept override;
    void reset() override;
    bool observes_calls() const override { return true; }
    void call_begin(const Call& call) override;
    void call_end(const Call& call, const char* error) override;

    // The rest: with the board lock held.
    std::int64_t now_ns() const;
    void advance_locked(std::int64_t ns);
    // Drives the wire from outside now; no level: stops driving.
    void drive(int pin, std::optional<int> level);
    // In real time the scheduler thread applies only changes on pins with edge detection
    // (their edges must reach callbacks on time); the others wait for the next look at the
    // board, which applies them first, each at its own time (settle).
    void schedule(std::int64_t at_ns, int pin, std::optional<int> level);
    void cancel(int pin);
    // In real time: applies the scheduled changes that are due. Every GPIO call, outside
    // drive, cancel and look at a level or state begins with it.
    void settle();
    int level(int pin) const;
    std::optional<int> output_level(int pin) const;
    // The electrical part of a pin's state; the sim API adds the core's part.
    void fill_state(int pin, sim::PinState& state) const;

    std::vector<sim::PwmEvent> pwm_history(int pin) const { return {history_[pin].begin(), history_[pin].end()}; }
    std::vector<sim::JournalEntry> journal() const { return {journal_.begin(), journal_.end()}; }
    void clear_journal() { journal_.clear(); }
    void inject(sim::Failure failure) { failures_.push_back(std::move(failure)); }
    void clear_failures() { failures_.clear(); }
    int attach_device(std::shared_ptr<sim::Device> device, const std::vector<int>& pins);
    void detach_device(int id);
    std::int64_t input_step_ns() const { return input_step_ns_; }
    void set_input_step_ns(std::int64_t ns) { input_step_ns_ = ns; }
    // The clock switched between virtual and real time: scheduled changes are dropped.
    void clock_switched();
    void add_reset_listener(std::function<void()> fn) { reset_listeners_.push_back(std::move(fn)); }
    std::vector<std::function<void()>> reset_listeners() const { return reset_listeners_; }

    // From the PWM outputs.
    void pwm_event(int pin, const PwmParams& params, sim::PwmEvent::Kind kind);
    void pwm_gone(int pin);

private:
    struct Wire {
        enum class Dir { Free, In, Out };
        Dir dir = Dir::Free;
        int pull = gpio::PUD_OFF;
        int out = 0;               // driven level of an output
        std::optional<int> drive;  // driven from outside
        bool watched = false;
        bool pwm = false;
        // The pulse train of a running PWM channel.
        bool wave = false;
        double duty = 0.0;
        double frequency = 0.0;
        std::int64_t wave_since = 0;
    };
    struct Scheduled {
        int pin;
        std::optional<int> level;
    };
    struct Attached {
        int id;
        std::shared_ptr<sim::Device> device;
        std::uint32_t mask;
    };

    // Runs f(device, wires) for every device that watches pin.
    template <class F>
    void notify(int pin, F&& f);
    // Applies a change of the outside drive, with its edge stamped at_ns (default now).
    template <class F>
    void change(int pin, F&& f, std::optional<std::int64_t> at_ns = std::nullopt);
    void apply_due(std::int64_t until_ns);
    void journal_push(const Call& call);
    void history_push(int pin, const sim::PwmEvent& event);
    void start_scheduler();
    void scheduler_loop();

    std::array<Wire, kPins> wires_;
    std::multimap<std::int64_t, Scheduled> schedule_;
    std::vector<Attached> devices_;
    int next_device_ = 1;
    std::array<std::deque<sim::PwmEvent>, kPins> history_;
    std::deque<sim::JournalEntry> journal_;
    std::vector<sim::Failure> failures_;
    std::int64_t input_step_ns_;
    std::vector<std::function<void()>> reset_listeners_;
    std::exception_ptr hook_error_;  // the first error of a device's hook in this call
    // The call may extend the last journal entry (busy polling): it began at this time.
    bool merging_ = false;
    Clock::time_point merge_at_{};

    std::thread scheduler_;
    std::condition_variable scheduler_wake_;
    bool scheduler_stop_ = false;
    bool shut_ = false;
};

// The simulated board's driver of the process; std::logic_error when sim is not selected.
SimDriver& sim_driver();

} // namespace tavix::platform::detail
