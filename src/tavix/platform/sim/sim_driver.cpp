/*
 * Keeps the electrical state of the simulated pins and turns GPIO calls into changes of that
 * state, edge reports for watched pins and hook calls to attached devices. Outside changes, made
 * at once or taken from the time-ordered schedule_, go through change(), which compares the pin's
 * level before and after. On the virtual clock, reads, sleeps and pass_time() move time and apply
 * what falls due on the way. In real time settle() catches up, and a scheduler thread serves
 * watched pins. call_begin() and call_end() bracket a call: one journals it or raises an injected
 * failure, the other records its result and raises a kept hook error.
 */
#include "tavix/platform/sim/sim_driver_p.h"

#include "tavix/platform/board.h"
#include "tavix/platform/edge_dispatcher_p.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/platform/virtual_clock_p.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <utility>

namespace tavix::platform::detail {

namespace {
class SimPwm final : public PwmOutput {
public:
    SimPwm(SimDriver& board, int pin) : board_(board), pin_(pin) {}
    // board_ is a plain reference, so the board has to outlive its PWM outputs.
    ~SimPwm() override { board_.pwm_gone(pin_); }
    void apply(const PwmParams& params, PwmChange what) override {
        using K = sim::PwmEvent::Kind;
        // The value of what indexes this table, so its order must follow the enumerators of
        // PwmChange.
        static constexpr K kinds[] = {K::Start, K::DutyCycle, K::Frequency, K::Stop};
        board_.pwm_event(pin_, params, kinds[static_cast<int>(what)]);
    }

private:
    SimDriver& board_;
    int pin_;
};

std::int64_t to_ns(Clock::time_point t) { return t.time_since_epoch().count(); }
} // namespace

std::unique_ptr<Driver> make_sim_driver() { return std::make_unique<SimDriver>(); }

SimDriver& sim_driver() {
    // The static_cast below checks nothing, so another backend has to be ruled out first.
    if (backend() != Backend::Sim)
        throw std::logic_error(std::string("the simulated board is not in use (the board is \"") +
                               backend_name(backend()) + "\"; set TAVIX_BOARD=sim)");
    return static_cast<SimDriver&>(*core().driver());
}

void sim_advance(Clock::duration d) {
    if (backend() != Backend::Sim) {
        set_virtual_now_ns(virtual_now_ns() + d.count());
        return;
    }
    {
        // The lock ends with this block, before the yield, so that a thread waiting for the board
        // can run then.
        BoardLock lock(core().mutex());
        sim_driver().advance_locked(d.count());
    }
    std::this_thread::yield();
}

SimDriver::SimDriver() : input_step_ns_(sim::kDefaultInputStep.count()) {}

SimDriver::~SimDriver() { shutdown(); }

std::int64_t SimDriver::now_ns() const { return to_ns(Clock::now()); }

// A hook's error is kept until the call has taken its whole effect, then raised by
// call_end(); every device is told in any case.
template <class F>
void SimDriver::notify(int pin, F&& f) {
    if (devices_.empty()) return;
    sim::Wires wires(*this);
    // An index, not an iterator: if a hook attaches a device, devices_ may reallocate. The
    // shared_ptr copy below keeps the device alive through its own hook even if it is detached
    // there.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (!(devices_[i].mask & (1u << pin))) continue;
        std::shared_ptr<sim::Device> device = devices_[i].device;
        try {
            f(*device, wires);
        } catch (...) {
            if (!hook_error_) hook_error_ = std::current_exception();
        }
    }
}

template <class F>
void SimDriver::change(int pin, F&& f, std::optional<std::int64_t> at_ns) {
    // Comparing resolved levels filters out changes nobody could see. On a pulled-up input, an
    // outside drive of 1 gives 1 before and after, hence no edge; a drive of 0 gives a falling
    // edge. While the host drives the pin, an outside drive changes nothing.
    const int before = level(pin);
    f(wires_[pin]);
    const int after = level(pin);
    if (before != after && wires_[pin].watched) report_edge(pin, after == 1, at_ns.value_or(now_ns()));
}

// The host's output wins over the outside drive, and the drive over the pull. An input that is
// neither driven nor pulled up reads 0.
int SimDriver::level(int pin) const {
    const Wire& w = wires_[pin];
    if (w.dir == Wire::Dir::Out) return *output_level(pin);
    if (w.drive) return *w.drive;
    return w.pull == gpio::PUD_UP ? 1 : 0;
}

std::optional<int> SimDriver::output_level(int pin) const {
    const Wire& w = wires_[pin];
    if (w.dir != Wire::Dir::Out) return std::nullopt;
    if (!w.wave) return w.out;
    if (w.duty <= 0.0) return 0;
    if (w.duty >= 100.0) return 1;
    // Times are in nanoseconds. At 50 Hz and 7.5 % duty the period is 20,000,000 and the pin is
    // high for the first 1,500,000 of it; 21 ms after wave_since the phase is 1,000,000, so the
    // level is 1.
    const double period = 1e9 / w.frequency;
    const double phase = std::fmod(static_cast<double>(now_ns() - w.wave_since), period);
    return phase < period * w.duty / 100.0 ? 1 : 0;
}

void SimDriver::fill_state(int pin, sim::PinState& s) const {
    const Wire& w = wires_[pin];
    s.in_use = w.dir != Wire::Dir::Free;
    s.direction = w.dir == Wire::Dir::In ? std::optional<int>(gpio::IN)
                  : w.dir == Wire::Dir::Out ? std::optional<int>(gpio::OUT)
                                            : std::nullopt;
    s.pull = w.pull;
    s.level = level(pin);
    s.driven = w.drive;
    s.pwm = w.pwm;
    s.owner = s.in_use ? "tavix" : "";
}

// The outside drive is left as it is: whatever pulls the wire keeps doing so when the host changes
// the pin's direction.
void SimDriver::setup_input(int pin, int pull) {
    change(pin, [&](Wire& w) {
        w.dir = Wire::Dir::In;
        w.pull = pull;
        w.wave = false;
    });
    notify(pin, [&](sim::Device& d, sim::Wires& wires) { d.on_setup(wires, pin, gpio::IN, pull); });
}

void SimDriver::setup_output(int pin, int level) {
    change(pin, [&](Wire& w) {
        w.dir = Wire::Dir::Out;
        w.pull = gpio::PUD_OFF;
        w.out = level;
    });
    notify(pin, [&](sim::Device& d, sim::Wires& wires) {
        d.on_setup(wires, pin, gpio::OUT, gpio::PUD_OFF);
        d.on_output(wires, pin, level);
    });
}

int SimDriver::read(int pin) {
    if (virtual_clock_enabled())
        advance_locked(input_step_ns_);
    else
        apply_due(now_ns());
    // The hooks run after time has moved and before the level is taken, so a device that changes
    // the line in on_input() is seen by this same read.
    notify(pin, [&](sim::Device& d, sim::Wires& wires) { d.on_input(wires, pin); });
    return level(pin);
}

void SimDriver::write(int pin, int level) {
    wires_[pin].out = level;
    notify(pin, [&](sim::Device& d, sim::Wires& wires) { d.on_output(wires, pin, level); });
}

void SimDriver::release(int pin) noexcept {
    change(pin, [&](Wire& w) {
        w.dir = Wire::Dir::Free;
        w.pull = gpio::PUD_OFF;
        w.out = 0;
        // change() looks at watched after this function has run, so the level change caused by the
        // release itself is not reported as an edge.
        w.watched = false;
        w.wave = false;
    });
    notify(pin, [&](sim::Device& d, sim::Wires& wires) { d.on_release(wires, pin); });
}

void SimDriver::watch(int pin, int) {
    settle();  // changes from before the watch are no edges
    wires_[pin].watched = true;
    if (virtual_clock_enabled()) return;
    // schedule() starts the thread only for pins watched at that moment, so changes queued before
    // the watch have to be found here.
    for (const auto& [at, item] : schedule_)
        if (item.pin == pin) return start_scheduler();
}

void SimDriver::unwatch(int pin) noexcept { wires_[pin].watched = false; }

std::unique_ptr<PwmOutput> SimDriver::make_pwm(int pin, const PwmParams& initial) {
    wires_[pin].pwm = true;
    history_push(pin, {sim::PwmEvent::Kind::Create, initial.duty, initial.frequency, false, Clock::now()});
    return std::make_unique<SimPwm>(*this, pin);
}

void SimDriver::pwm_event(int pin, const PwmParams& p, sim::PwmEvent::Kind kind) {
    Wire& w = wires_[pin];
    const std::int64_t now = now_ns();
    // Each change starts a new period now; a stopped channel leaves the pin low.
    w.wave = p.running;
    w.duty = p.duty;
    w.frequency = p.frequency;
    w.wave_since = now;
    if (kind == sim::PwmEvent::Kind::Stop) w.out = 0;
    sim::PwmEvent event{kind, p.duty, p.frequency, p.running, Clock::now()};
    history_push(pin, event);
    notify(pin, [&](sim::Device& d, sim::Wires& wires) { d.on_pwm(wires, pin, event); });
}

void SimDriver::history_push(int pin, const sim::PwmEvent& event) {
    auto& history = history_[pin];
    history.push_back(event);
    if (history.size() > kPwmHistoryLimit) history.pop_front();
}

void SimDriver::pwm_gone(int pin) {
    // Without the wave the pin's level comes from w.out again.
    wires_[pin].pwm = false;
    wires_[pin].wave = false;
}

void SimDriver::drive(int pin, std::optional<int> level) {
    settle();  // changes due before this one come first
    change(pin, [&](Wire& w) { w.drive = level; });
}

void SimDriver::schedule(std::int64_t at_ns, int pin, std::optional<int> level) {
    const bool real_time = !virtual_clock_enabled();
    // On the virtual clock nothing would apply an overdue change until time next moves, so it
    // takes effect now.
    if (!real_time && at_ns <= now_ns()) {
        drive(pin, level);
        return;
    }
    // A multimap keeps equal keys in insertion order, so changes set for the same instant apply in
    // the order they were scheduled.
    schedule_.emplace(at_ns, Scheduled{pin, level});
    if (!real_time) return;
    // A change that is due already (its caller ran late) still comes after the changes due
    // before it, at its own time.
    apply_due(now_ns());
    // Waking the scheduler costs the calling thread a system call, and maybe its processor:
    // too much inside a poll that a reader times. Only an edge needs it.
    if (wires_[pin].watched) start_scheduler();
}

void SimDriver::cancel(int pin) {
    // Changes already due still take effect; only the coming ones are dropped.
    settle();
    std::erase_if(schedule_, [&](const auto& item) { return item.second.pin == pin; });
}

void SimDriver::settle() {
    if (!virtual_clock_enabled()) apply_due(now_ns());
}

void SimDriver::apply_due(std::int64_t until_ns) {
    while (!schedule_.empty() && schedule_.begin()->first <= until_ns) {
        auto it = schedule_.begin();
        const std::int64_t at = it->first;
        // The virtual clock stops at each change, so an edge or anything else that asks for the
        // time during it sees the change's own time.
        if (virtual_clock_enabled() && at > virtual_now_ns()) set_virtual_now_ns(at);
        const Scheduled item = it->second;
        // The entry is removed before it is applied, so a nested look at the schedule cannot apply
        // it twice.
        schedule_.erase(it);
        // In real time the change may be applied late: the edge keeps its own time.
        change(item.pin, [&](Wire& w) { w.drive = item.level; }, at);
    }
}

void SimDriver::advance_locked(std::int64_t ns) {
    if (ns <= 0) return;
    if (!virtual_clock_enabled()) {
        apply_due(now_ns());
        return;
    }
    // The target is fixed first because apply_due() moves the clock. From 1000 with ns = 500 and a
    // change at 1200, the clock goes to 1200, then 1500; adding ns afterwards would give 1700.
    const std::int64_t target = virtual_now_ns() + ns;
    apply_due(target);
    set_virtual_now_ns(target);
}

// Goes no further than the next scheduled change, so the caller can look at the board after it:
// from 100 towards 500 with a change at 300, it stops at 300. A target in the past leaves the
// clock alone. In real time it does nothing and returns false.
bool SimDriver::pass_time(std::int64_t until_ns) {
    if (!virtual_clock_enabled()) return false;
    std::int64_t target = until_ns;
    if (!schedule_.empty()) target = std::min(target, schedule_.begin()->first);
    const std::int64_t now = virtual_now_ns();
    if (target > now)
        advance_locked(target - now);
    else
        apply_due(now);
    return true;
}

void SimDriver::clock_switched() {
    // The keys are times of the clock that was in use and mean nothing on the other one.
    schedule_.clear();
    scheduler_wake_.notify_all();
}

void SimDriver::start_scheduler() {
    // A running thread is only woken, so that it works out its next due time again: the new change
    // may come before the one it waits for. After shutdown() no thread is started.
    if (scheduler_.joinable() || shut_) {
        scheduler_wake_.notify_all();
        return;
    }
    scheduler_stop_ = false;
    scheduler_ = std::thread([this] { scheduler_loop(); });
}

// Real time only: applies scheduled changes when they are due.
void SimDriver::scheduler_loop() {
    std::unique_lock lock(*board_);
    while (!scheduler_stop_) {
        if (virtual_clock_enabled() || schedule_.empty()) {
            // With nothing to wait for there is no timeout, so whoever adds work or asks for a
            // stop has to notify.
            scheduler_wake_.wait(lock);
            continue;
        }
        apply_due(now_ns());
        if (schedule_.empty()) continue;
        const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(schedule_.begin()->first));
        // An early or spurious wake-up does no harm, since the loop checks again what is due.
        scheduler_wake_.wait_until(lock, due);
    }
}

void SimDriver::shutdown() noexcept {
    if (!board_) return;
    std::unique_lock lock(*board_);
    shut_ = true;
    if (!scheduler_.joinable()) return;
    scheduler_stop_ = true;
    scheduler_wake_.notify_all();
    // The loop needs the board lock to see scheduler_stop_, so joining with the lock held would
    // deadlock. Moving the thread out first also makes a second shutdown() return early.
    std::thread t = std::move(scheduler_);
    lock.unlock();
    t.join();
}

// next_device_ keeps counting, so an id from before the reset cannot detach a device attached
// after it. Reset listeners stay registered.
void SimDriver::reset() {
    wires_ = {};
    schedule_.clear();
    devices_.clear();
    for (auto& h : history_) h.clear();
    journal_.clear();
    failures_.clear();
    input_step_ns_ = sim::kDefaultInputStep.count();
    set_virtual_clock_enabled(virtual_clock_default());
    set_virtual_now_ns(kVirtualStartNs);
    scheduler_wake_.notify_all();
}

void SimDriver::call_begin(const Call& call) {
    settle();
    hook_error_ = nullptr;
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->op != call.op) continue;
        // A failure with a pin hits only calls that use that pin; one without a pin hits any call
        // of its op. The first match in injection order wins.
        if (it->pin && std::find(call.pins.begin(), call.pins.end(), *it->pin) == call.pins.end()) continue;
        // A copy, because a one-time failure is erased before its message and code are used.
        const sim::Failure failure = *it;
        if (failure.once) failures_.erase(it);
        const std::string message = failure.message.empty() ? "injected failure in " + call.text : failure.message;
        journal_push(call);
        journal_.back().error = message;
        if (failure.error_code) throw std::system_error(*failure.error_code, std::generic_category(), message);
        throw std::runtime_error(message);
    }
    // Busy polling: identical successive reads become one entry with a count. Whether this
    // read is one of them is known when its result is.
    merging_ = std::string_view(call.op) == "input" && !journal_.empty() && journal_.back().text == call.text &&
               journal_.back().error.empty();
    if (merging_)
        merge_at_ = Clock::now();
    else
        journal_push(call);
}

void SimDriver::journal_push(const Call& call) {
    sim::JournalEntry entry;
    entry.op = call.op;
    entry.pins.assign(call.pins.begin(), call.pins.end());
    entry.text = call.text;
    entry.at = Clock::now();
    journal_.push_back(std::move(entry));
    if (journal_.size() > kJournalLimit) journal_.pop_front();
}

void SimDriver::call_end(const Call& call, const char* error) {
    std::string hook_text;
    std::exception_ptr hook_error = std::exchange(hook_error_, nullptr);
    // An error of the call itself takes precedence, and the hook's error is then dropped.
    if (hook_error && !error) {
        try {
            std::rethrow_exception(hook_error);
        } catch (const std::exception& e) {
            hook_text = e.what();
        } catch (...) {
            hook_text = "unknown error";
        }
        // error now points into hook_text, which is declared at the top so that it lives as long
        // as the pointer is used.
        error = hook_text.c_str();
    } else {
        hook_error = nullptr;
    }
    if (std::exchange(merging_, false)) {
        // Reads giving 1, 1, 0 make two entries: the second read raises the count of the first,
        // the third gets its own. Returning early loses no hook error, as that would have set
        // error.
        if (!error && journal_.back().result == call.result) {
            ++journal_.back().count;
            return;
        } else {
            journal_push(call);
            // The entry was pushed only now that the result is known, so it gets the time at which
            // the read began.
            journal_.back().at = merge_at_;
        }
    }
    if (journal_.empty()) return;
    sim::JournalEntry& entry = journal_.back();
    entry.result = call.result;
    if (error) entry.error = error;
    if (hook_error) std::rethrow_exception(hook_error);
}

int SimDriver::attach_device(std::shared_ptr<sim::Device> device, const std::vector<int>& pins) {
    if (!device) throw std::invalid_argument("sim::attach: no device");
    // One bit per pin: pins 4 and 17 give 0x20010. All pins are checked before the device is
    // stored, so a bad one leaves devices_ unchanged. With no pins the mask is 0 and no hook is
    // called.
    std::uint32_t mask = 0;
    for (int pin : pins) {
        if (pin < 0 || pin >= kPins) throw std::invalid_argument("sim::attach: GPIO " + std::to_string(pin) + " is not a pin (0 to 27)");
        mask |= 1u << pin;
    }
    const int id = next_device_++;
    devices_.push_back({id, std::move(device), mask});
    return id;
}

void SimDriver::detach_device(int id) {
    std::erase_if(devices_, [&](const Attached& a) { return a.id == id; });
}

} // namespace tavix::platform::detail
