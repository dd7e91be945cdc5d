/*
 * Turns GPIO requests into checked calls on one back-end driver, keeping a table of what each pin
 * is used for. A journaled operation goes through call(), which takes the board lock and runs a
 * body that resolves the channel to a BCM pin, checks the arguments, tells the driver and then
 * updates the table. Edge detections and recordings share a single driver watch per pin, so adding
 * or removing one has to consider the other. Releasing a pin undoes its watch, recordings and PWM
 * under the lock, while waiting for callbacks happens after the lock is given up. core() builds
 * the process-wide instance and end_board() stops it once.
 */
#include "tavix/platform/gpio_core_p.h"

#include "tavix/platform/board.h"
#include "tavix/platform/linux/linux_driver_p.h"
#include "tavix/platform/sim/sim_driver_p.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/values.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace tavix::platform::detail {

namespace {
// The flag belongs to the thread and not to a mutex, so a thread holding the lock of one core is
// also refused the lock of another.
thread_local bool t_board_locked = false;

// BCM number of each pin of the 40-pin header (BOARD numbering); -1 for power and ground.
constexpr int kBoardToBcm[41] = {
    -1,                                                      // no pin 0
    -1, -1, 2, -1, 3, -1, 4, 14, -1, 15,                     // 1..10
    17, 18, 27, -1, 22, 23, -1, 24, 10, -1,                  // 11..20
    9, 25, 11, 8, -1, 7, 0, 1, 5, -1,                        // 21..30
    6, 12, 13, -1, 19, 16, 26, 20, -1, 21,                   // 31..40
};

// Falls back to the number so that call texts, which are built before the arguments are checked,
// can also show invalid values: level_name(7) gives "7".
std::string name_or_number(int v, std::initializer_list<std::pair<int, const char*>> names) {
    for (auto [value, name] : names)
        if (v == value) return name;
    return std::to_string(v);
}

// Channels appear as the caller gave them: {4, 17} becomes "[4, 17]" and an empty list "[]".
std::string text_of(const std::vector<int>& pins) {
    std::string s = "[";
    for (std::size_t i = 0; i < pins.size(); ++i) s += (i ? ", " : "") + std::to_string(pins[i]);
    return s + "]";
}

// Chosen for input(), whose body returns an int. A detection id is a 64-bit unsigned value,
// matches the template below exactly and so leaves no result text.
void set_result(Call& c, int r) { c.result = std::to_string(r); }
// Serves getmode(): an unset numbering is written as "None", a set one by its name.
void set_result(Call& c, const std::optional<int>& r) {
    c.result = !r ? "None" : name_or_number(*r, {{gpio::BCM, "BCM"}, {gpio::BOARD, "BOARD"}});
}
template <class T>
void set_result(Call&, const T&) {}
} // namespace

std::string direction_name(int v) { return name_or_number(v, {{gpio::IN, "IN"}, {gpio::OUT, "OUT"}}); }
std::string pull_name(int v) {
    return name_or_number(v, {{gpio::PUD_OFF, "PUD_OFF"}, {gpio::PUD_UP, "PUD_UP"}, {gpio::PUD_DOWN, "PUD_DOWN"}});
}
std::string edge_name(int v) {
    return name_or_number(v, {{gpio::RISING, "RISING"}, {gpio::FALLING, "FALLING"}, {gpio::BOTH, "BOTH"}});
}
std::string level_name(int v) { return name_or_number(v, {{gpio::LOW, "LOW"}, {gpio::HIGH, "HIGH"}}); }
std::string number_text(double v) { return float_text(v).toStdString(); }

// The mutex is only associated here, not locked, so the check in the body can run before a lock
// attempt that would block on the thread's own lock.
BoardLock::BoardLock(std::mutex& mutex) : lock_(mutex, std::defer_lock) {
    // When this throws, the destructor does not run, so the flag set by the outer BoardLock stays
    // true until that one ends.
    if (t_board_locked)
        throw std::logic_error("the board is already locked by this thread: a simulated device's hook "
                               "must act through its Wires, not through the GPIO or sim calls");
    lock_.lock();
    t_board_locked = true;
}

// The body runs before lock_ is destroyed, so the flag is cleared while the mutex is still held.
// Other threads have their own flag and cannot notice the order.
BoardLock::~BoardLock() { t_board_locked = false; }

GpioCore::GpioCore(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {
    // A null driver is a valid state; methods that bypass call() have to test for it themselves.
    // The addresses handed over are of members declared before driver_, so they outlive the
    // driver.
    if (driver_) {
        driver_->attach(&dispatcher_, &mutex_);
        driver_->attach_recordings(&recordings_);
    }
}

// Stops the threads while all members still exist; the members are destroyed only afterwards.
GpioCore::~GpioCore() { shutdown(); }

void GpioCore::need_available() const {
    if (!driver_)
        throw std::runtime_error("The GPIO library is not available: the board back end is \"none\" "
                                 "(TAVIX_BOARD=none)");
}

// Runs one call under the board lock; on the simulated board it is journaled and may fail
// by injection before it changes anything.
template <class Text, class Body>
auto GpioCore::call(const char* op, std::span<const int> pins, Text&& text, Body&& body) {
    // Checked before locking, so on a board without a driver this error comes first, whatever the
    // arguments are.
    need_available();
    BoardLock lock(mutex_);
    // Without an observer the text is never built, which spares each call the string work.
    if (!driver_->observes_calls()) return body();
    Call c;
    c.op = op;
    // These are the channels as given, not BCM pins. The span only views the caller's array, which
    // lasts for the duration of this call.
    c.pins = pins;
    c.text = text();
    // Stands outside the try blocks: if it throws, the body does not run and call_end() is not
    // called.
    driver_->call_begin(c);
    // call_end(c, nullptr) may raise an error a simulated device deferred; the call's
    // effect then stays.
    if constexpr (std::is_void_v<decltype(body())>) {
        try {
            body();
        } catch (const std::exception& e) {
            driver_->call_end(c, e.what());
            throw;
        }
        // Kept out of the try block so that an error raised here is not caught above and reported
        // through a second call_end().
        driver_->call_end(c, nullptr);
    } else {
        // The inner lambda lets r be initialised directly from the body while only the body is
        // covered by the try; the successful call_end() below stays outside it.
        auto r = [&] {
            try {
                return body();
            } catch (const std::exception& e) {
                driver_->call_end(c, e.what());
                throw;
            }
        }();
        set_result(c, r);
        driver_->call_end(c, nullptr);
        return r;
    }
}

// Reads mode_ without locking, so the bodies call it with the board lock held. In BOARD mode
// channel 12 gives BCM 18, while channel 1 is a power pin, maps to -1 and is refused. With BCM or
// no numbering the channel is returned unchanged after the range check.
int GpioCore::resolve(int channel) const {
    if (mode_ == gpio::BOARD) {
        if (channel < 1 || channel > 40)
            throw std::invalid_argument("pin " + std::to_string(channel) +
                                        " is not on the 40-pin header (BOARD numbering: 1 to 40)");
        // The range check above must come first, since channel indexes the 41-entry table
        // directly.
        const int bcm = kBoardToBcm[channel];
        if (bcm < 0)
            throw std::invalid_argument("pin " + std::to_string(channel) +
                                        " of the 40-pin header is not a GPIO (BOARD numbering)");
        return bcm;
    }
    if (channel < 0 || channel >= kPins)
        throw std::invalid_argument("GPIO " + std::to_string(channel) +
                                    " is not on the 40-pin header (BCM numbering: 0 to 27)");
    return channel;
}

namespace {
// Error messages name the pin in the caller's numbering: the same pin is "pin 12" under BOARD and
// "GPIO 18" under BCM or no numbering.
std::string channel_name(const std::optional<int>& mode, int channel) {
    return (mode == gpio::BOARD ? "pin " : "GPIO ") + std::to_string(channel);
}
} // namespace

// Gate for operations that need a pin set up as input or output. pin indexes the table and must
// already be resolved; channel serves only the message. The reference points into the table, so it
// is valid for use only under the lock.
GpioCore::Pin& GpioCore::used_pin(int pin, int channel, const char* op) {
    Pin& p = pins_[pin];
    if (p.use == Pin::Use::Free)
        throw std::runtime_error(std::string(op) + ": " + channel_name(mode_, channel) +
                                 (p.released ? " was released by cleanup(); set it up again first"
                                             : " is not set up; call setup() first"));
    return p;
}

GpioCore::PinInfo GpioCore::pin_info_locked(int pin) const {
    const Pin& p = pins_[pin];
    PinInfo info;
    info.in_use = p.use != Pin::Use::Free;
    info.released = p.released;
    // A free pin matches neither line, so its direction stays empty.
    if (p.use == Pin::Use::Input) info.direction = gpio::IN;
    if (p.use == Pin::Use::Output) info.direction = gpio::OUT;
    info.pull = p.pull;
    info.edge = p.edge;
    info.bouncetime = p.bouncetime;
    info.pwm = p.pwm != nullptr;
    return info;
}

std::optional<int> GpioCore::getmode() {
    return call("getmode", {}, [] { return std::string("getmode()"); }, [&] { return mode_; });
}

void GpioCore::setmode(int mode) {
    call("setmode", {}, [&] { return "setmode(" + name_or_number(mode, {{gpio::BCM, "BCM"}, {gpio::BOARD, "BOARD"}}) + ")"; },
         [&] {
             if (mode != gpio::BCM && mode != gpio::BOARD)
                 throw std::invalid_argument("setmode: mode must be BCM or BOARD (got " + std::to_string(mode) + ")");
             // Repeating the mode in force is accepted. cleanup() does not touch mode_, so only
             // reset() makes a change of numbering possible.
             if (mode_ && *mode_ != mode)
                 throw std::runtime_error(std::string("setmode: the numbering is already ") +
                                          (*mode_ == gpio::BCM ? "BCM" : "BOARD") +
                                          "; a different mode cannot be set");
             mode_ = mode;
         });
}

void GpioCore::setwarnings(bool on) {
    call("setwarnings", {}, [&] { return std::string("setwarnings(") + (on ? "True" : "False") + ")"; },
         [&] { warnings_ = on; });
}

void GpioCore::setup(int channel, int direction, const gpio::SetupOptions& o) {
    auto text = [&] {
        std::string s = "setup(" + std::to_string(channel) + ", " + direction_name(direction);
        if (o.pull_up_down != gpio::PUD_OFF) s += ", pull_up_down=" + pull_name(o.pull_up_down);
        if (o.initial) s += ", initial=" + level_name(*o.initial);
        return s + ")";
    };
    // All argument and state checks come before the first driver call, so a refused setup leaves
    // both the pin and its table entry as they were.
    call("setup", {channel}, text, [&] {
        const int pin = resolve(channel);
        const std::string who = channel_name(mode_, channel);
        if (direction != gpio::IN && direction != gpio::OUT)
            throw std::invalid_argument("setup: direction must be IN or OUT (got " + std::to_string(direction) + ")");
        const int pull = o.pull_up_down;
        if (pull != gpio::PUD_OFF && pull != gpio::PUD_UP && pull != gpio::PUD_DOWN)
            throw std::invalid_argument("setup: pull_up_down must be PUD_OFF, PUD_UP or PUD_DOWN (got " +
                                        std::to_string(pull) + ")");
        if (direction == gpio::OUT && pull != gpio::PUD_OFF)
            throw std::invalid_argument("setup: pull_up_down is for inputs only");
        if (o.initial) {
            if (direction == gpio::IN) throw std::invalid_argument("setup: initial is for outputs only");
            if (*o.initial != gpio::LOW && *o.initial != gpio::HIGH)
                throw std::invalid_argument("setup: initial must be LOW or HIGH (got " + std::to_string(*o.initial) + ")");
        }
        Pin& p = pins_[pin];
        // A pin with a recording but no detection. Repeating the same input setup returns without
        // reaching the driver, so the watch is undisturbed; another pull or direction is refused.
        if (!p.edge && recordings_.recorded(pin)) {
            if (direction == gpio::IN && pull == p.pull) return;  // as it is
            throw std::runtime_error("setup: " + who + " is recording its edges; wait for the recording's end");
        }
        if (p.edge) {
            if (direction == gpio::IN && pull == p.pull) return;  // as it is
            throw std::runtime_error("setup: " + who + " has edge detection; call remove_event_detect() first");
        }
        // Only the change to input is refused. Setting the pin up as an output again is allowed
        // and keeps its PWM channel in the table.
        if (p.pwm && direction == gpio::IN)
            throw std::runtime_error("setup: " + who + " carries a PWM channel; release it with cleanup() first");
        if (direction == gpio::IN) {
            // The driver goes first: if it throws, the table still describes the earlier use.
            driver_->setup_input(pin, pull);
            p.use = Pin::Use::Input;
            p.pull = pull;
            p.level = gpio::LOW;
        } else {
            // An explicit initial level wins. Otherwise an existing output keeps its last level,
            // so output(17, HIGH) followed by setup(17, OUT) stays HIGH, while a free pin or a
            // former input starts LOW.
            const int level = o.initial.value_or(p.use == Pin::Use::Output ? p.level : gpio::LOW);
            driver_->setup_output(pin, level);
            p.use = Pin::Use::Output;
            p.pull = gpio::PUD_OFF;
            p.level = level;
        }
        p.released = false;
    });
}

int GpioCore::input(int channel) {
    return call("input", {channel}, [&] { return "input(" + std::to_string(channel) + ")"; }, [&] {
        const int pin = resolve(channel);
        // Checks only that the pin is in use, so an output can be read as well; the value comes
        // from the driver, not from p.level.
        used_pin(pin, channel, "input");
        return driver_->read(pin);
    });
}

void GpioCore::output(int channel, int level) {
    call("output", {channel}, [&] { return "output(" + std::to_string(channel) + ", " + level_name(level) + ")"; },
         [&] {
             const int pin = resolve(channel);
             if (level != gpio::LOW && level != gpio::HIGH)
                 throw std::invalid_argument("output: level must be LOW or HIGH (got " + std::to_string(level) + ")");
             Pin& p = used_pin(pin, channel, "output");
             if (p.use != Pin::Use::Output)
                 throw std::runtime_error("output: " + channel_name(mode_, channel) +
                                          " is set up as an input; set it up with OUT first");
             driver_->write(pin, level);
             // Remembered only after the write succeeded; setup() uses it to keep the level when
             // the output is set up again.
             p.level = level;
         });
}

void GpioCore::add_event_detect(int channel, int edge, gpio::Callback callback, int bouncetime) {
    auto text = [&] {
        return "add_event_detect(" + std::to_string(channel) + ", " + edge_name(edge) +
               (bouncetime ? ", bouncetime=" + std::to_string(bouncetime) : std::string()) + ")";
    };
    call("add_event_detect", {channel}, text, [&] {
        const int pin = resolve(channel);
        const std::string who = channel_name(mode_, channel);
        if (edge != gpio::RISING && edge != gpio::FALLING && edge != gpio::BOTH)
            throw std::invalid_argument("add_event_detect: edge must be RISING, FALLING or BOTH (got " +
                                        std::to_string(edge) + ")");
        if (bouncetime < 0)
            throw std::invalid_argument("add_event_detect: bouncetime must be 0 ms or more (got " +
                                        std::to_string(bouncetime) + ")");
        Pin& p = used_pin(pin, channel, "add_event_detect");
        if (p.use != Pin::Use::Input)
            throw std::runtime_error("add_event_detect: " + who + " is not set up as an input");
        if (p.edge)
            throw std::runtime_error("add_event_detect: " + who +
                                     " already has edge detection; call remove_event_detect() first");
        // The dispatcher gets nanoseconds: 200 ms become 200000000. The 64-bit count holds the
        // product for every int value.
        const auto bounce = std::chrono::nanoseconds(std::chrono::milliseconds(bouncetime)).count();
        // Registered before the driver starts watching, so an edge that arrives at once already
        // finds its detection. The catch below takes the registration back if the watch fails.
        const std::uint64_t id = dispatcher_.add(pin, channel, edge, bounce, std::move(callback));
        try {
            if (!recordings_.recorded(pin)) driver_->watch(pin, edge);  // else both edges are watched
        } catch (...) {
            dispatcher_.remove(id);
            throw;
        }
        // Set last, because p.edge is what marks the pin as having a detection; after a failed
        // watch it must stay empty so that a later attempt is accepted.
        p.edge = edge;
        p.bouncetime = bouncetime;
        p.detection = id;
    });
}

void GpioCore::remove_event_detect(int channel) {
    const std::uint64_t id =
        call("remove_event_detect", {channel}, [&] { return "remove_event_detect(" + std::to_string(channel) + ")"; },
             [&]() -> std::uint64_t {
                 const int pin = resolve(channel);
                 Pin& p = pins_[pin];
                 // A pin without a detection, even one never set up, is no error; 0 tells the code
                 // below that there is nothing to wait for.
                 if (!p.edge) return 0;
                 // A recording on the pin still needs the driver's watch, so only the dispatcher's
                 // registration is removed then.
                 if (!recordings_.recorded(pin)) driver_->unwatch(pin);
                 dispatcher_.remove(p.detection);
                 const std::uint64_t removed = p.detection;
                 p.edge.reset();
                 p.bouncetime = 0;
                 p.detection = 0;
                 return removed;
             });
    // Runs after call() has given up the board lock. A callback in progress may itself call a GPIO
    // operation, and waiting for it with the lock held would deadlock.
    if (id) dispatcher_.wait_idle(id);
}

std::shared_ptr<EdgeRecording> GpioCore::record_edges(int channel) {
    return call("EdgeRecorder", {channel}, [&] { return "EdgeRecorder(" + std::to_string(channel) + ")"; }, [&] {
        const int pin = resolve(channel);
        const std::string who = channel_name(mode_, channel);
        Pin& p = used_pin(pin, channel, "EdgeRecorder");
        if (p.use != Pin::Use::Input) throw std::runtime_error("EdgeRecorder: " + who + " is not set up as an input");
        auto recording = std::make_shared<EdgeRecording>(pin, who);
        // Recording from before the watch starts, and the level read after it: no edge is
        // lost between the two.
        const bool recorded = recordings_.recorded(pin);
        // The earlier state had to be read before this line, as recorded() would now also count
        // the new recording.
        recordings_.add(recording);
        try {
            // A RISING or FALLING detection has its watch widened to both edges. With a BOTH
            // detection or another recording on the pin, the driver already watches enough and is
            // not called.
            if (!recorded && p.edge != gpio::BOTH) driver_->watch(pin, gpio::BOTH);
            recording->initial_level = driver_->peek(pin);
        } catch (...) {
            recordings_.remove(*recording);
            // Unwatches only if no detection and no other recording relies on the watch.
            if (!recorded && !p.edge) driver_->unwatch(pin);
            throw;
        }
        return recording;
    });
}

// Not run through call(), so waiting for edges is not journaled and the board lock is held only
// for short steps.
std::optional<RecordedEdge> GpioCore::next_edge(EdgeRecording& recording, Clock::time_point deadline) {
    for (;;) {
        // Looked at before the deadline, so an edge already queued is returned even when the
        // deadline has passed.
        if (auto edge = recording.take()) return edge;
        if (Clock::now() >= deadline) return std::nullopt;
        bool moved = false;
        {
            // The lock covers only this one step; other threads can use the board between rounds
            // and during the wait below.
            BoardLock lock(mutex_);
            moved = driver_ && driver_->pass_time(deadline.time_since_epoch().count());
        }
        // If time moved, an edge may have been produced, so the loop looks again at once. If not,
        // it sleeps until the recording wakes it or the deadline comes, then checks both again.
        if (moved)
            std::this_thread::yield();
        else
            recording.wait_until(std::chrono::steady_clock::time_point(deadline.time_since_epoch()));
    }
}

void GpioCore::stop_recording(EdgeRecording& recording) noexcept {
    try {
        BoardLock lock(mutex_);
        // After a release the pin may have been set up anew, and its watch then belongs to the new
        // use, so it must not be touched.
        if (recording.ended()) return;  // its pin was released
        recordings_.remove(recording);
        const int pin = recording.pin();
        // Tested after the removal, so only other users count: with two recordings on a pin,
        // stopping the first keeps the watch and stopping the second ends it, unless a detection
        // remains.
        if (!recordings_.recorded(pin) && !pins_[pin].edge) driver_->unwatch(pin);
    } catch (...) {
        // Only a hook that holds the board lock can get here; the pin's release ends it.
    }
}

void GpioCore::release_pwm_locked(PwmState& pwm) noexcept {
    // Makes a second release harmless: a channel ended by cleanup() can still be passed to
    // pwm_destroy() later.
    if (pwm.released) return;
    try {
        if (pwm.params.running) {
            // Cleared before apply(), so the parameters handed to the output already describe a
            // stopped channel.
            pwm.params.running = false;
            pwm.out->apply(pwm.params, PwmChange::Stop);
        }
    } catch (...) {
        // A driver that cannot stop cleanly still loses the channel below.
    }
    pwm.out.reset();
    pwm.released = true;
    Pin& p = pins_[pwm.pin];
    // Has to be the last use of pwm: the table may hold the last reference, and dropping it
    // destroys the state.
    if (p.pwm.get() == &pwm) p.pwm.reset();
}

// The caller must hold the board lock, and must give it up before waiting for the returned id.
std::uint64_t GpioCore::release_locked(int pin) noexcept {
    Pin& p = pins_[pin];
    // A free pin never reaches the driver and is not marked as released, so used_pin() goes on
    // reporting it as not set up.
    if (p.use == Pin::Use::Free) return 0;
    std::uint64_t id = 0;
    if (p.edge) {
        driver_->unwatch(pin);
        dispatcher_.remove(p.detection);
        id = p.detection;
    }
    if (recordings_.recorded(pin)) {
        // With a detection the watch was already ended above; this covers a pin that was only
        // recorded.
        if (!p.edge) driver_->unwatch(pin);
        // Marks the recordings as ended, which is what stop_recording() tests before it touches
        // the pin.
        recordings_.end_pin(pin);
    }
    // The PWM output is stopped and destroyed before the driver releases the pin under it.
    if (p.pwm) release_pwm_locked(*p.pwm);
    driver_->release(pin);
    // Clears use, pull, level and detection together; only the released flag is set again, for the
    // message in used_pin().
    p = Pin{};
    p.released = true;
    return id;
}

// Must be called without the board lock, since the callbacks waited for may need it. Zeros stand
// for pins that had no detection.
void GpioCore::wait_detections(const std::vector<std::uint64_t>& ids) {
    for (std::uint64_t id : ids)
        if (id) dispatcher_.wait_idle(id);
}

void GpioCore::cleanup() {
    const auto ids = call("cleanup", {}, [] { return std::string("cleanup()"); }, [&] {
        std::vector<std::uint64_t> waits;
        // Free pins add a 0, so the list has one entry per pin whatever is in use.
        for (int pin = 0; pin < kPins; ++pin) waits.push_back(release_locked(pin));
        return waits;
    });
    wait_detections(ids);
}

void GpioCore::cleanup(int channel) {
    const std::uint64_t id = call("cleanup", {channel}, [&] { return "cleanup(" + std::to_string(channel) + ")"; },
                                  [&] { return release_locked(resolve(channel)); });
    wait_detections({id});
}

void GpioCore::cleanup(const std::vector<int>& channels) {
    const auto ids = call("cleanup", std::span<const int>(channels), [&] { return "cleanup(" + text_of(channels) + ")"; }, [&] {
        std::vector<int> pins;
        for (int c : channels) pins.push_back(resolve(c));  // all checked before any is released
        std::vector<std::uint64_t> waits;
        // A channel listed twice does no harm: for {4, 4} the second pass finds the pin free and
        // returns 0.
        for (int pin : pins) waits.push_back(release_locked(pin));
        return waits;
    });
    wait_detections(ids);
}

void GpioCore::check_duty(double duty) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. 0.0 and 100.0 are accepted.
    if (!(duty >= 0.0 && duty <= 100.0))
        throw std::invalid_argument("PWM duty cycle must be between 0.0 and 100.0 (got " + number_text(duty) + ")");
}

void GpioCore::check_frequency(double frequency) {
    // The negated comparison catches zero, negatives and NaN; isfinite() adds positive infinity.
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        throw std::invalid_argument("PWM frequency must be a finite number greater than 0 Hz (got " +
                                    number_text(frequency) + ")");
}

std::shared_ptr<PwmState> GpioCore::pwm_create(int channel, double frequency) {
    return call("PWM", {channel}, [&] { return "PWM(" + std::to_string(channel) + ", " + number_text(frequency) + ")"; },
                [&] {
                    const int pin = resolve(channel);
                    check_frequency(frequency);
                    Pin& p = used_pin(pin, channel, "PWM");
                    const std::string who = channel_name(mode_, channel);
                    if (p.use != Pin::Use::Output)
                        throw std::runtime_error("PWM: " + who + " is not set up as an output");
                    if (p.pwm) throw std::runtime_error("PWM: " + who + " already has a PWM channel");
                    auto state = std::make_shared<PwmState>();
                    state->core = this;
                    state->channel = channel;
                    state->pin = pin;
                    state->params.frequency = frequency;
                    state->out = driver_->make_pwm(pin, state->params);
                    // The table and the caller share the state, and the slot is filled only once
                    // the output exists. If make_pwm() throws, the pin stays without a channel and
                    // PWM can be tried again.
                    p.pwm = state;
                    return state;
                });
}

namespace {
std::string pwm_text(const PwmState& pwm, const char* op, const std::string& arg) {
    return "PWM(" + std::to_string(pwm.channel) + ")." + op + "(" + arg + ")";
}
// Needed before each use of pwm.out, which is null once the channel has been released.
void need_live(const PwmState& pwm, const char* op) {
    if (pwm.released)
        throw std::runtime_error(std::string(op) + ": the PWM channel on pin " + std::to_string(pwm.channel) +
                                 " was released; set the pin up and make a new PWM");
}
} // namespace

void GpioCore::pwm_start(PwmState& pwm, double duty) {
    call("start", {pwm.channel}, [&] { return pwm_text(pwm, "start", number_text(duty)); }, [&] {
        need_live(pwm, "start");
        check_duty(duty);
        pwm.params.duty = duty;
        // Duty and running are both stored before apply(), which receives the whole parameter set
        // plus the kind of change.
        pwm.params.running = true;
        pwm.out->apply(pwm.params, PwmChange::Start);
    });
}

void GpioCore::pwm_duty(PwmState& pwm, double duty) {
    call("ChangeDutyCycle", {pwm.channel}, [&] { return pwm_text(pwm, "ChangeDutyCycle", number_text(duty)); }, [&] {
        need_live(pwm, "ChangeDutyCycle");
        check_duty(duty);
        // The running flag is left alone, so changing the duty does not by itself start a stopped
        // channel; pwm_frequency() works the same way.
        pwm.params.duty = duty;
        pwm.out->apply(pwm.params, PwmChange::DutyCycle);
    });
}

void GpioCore::pwm_frequency(PwmState& pwm, double frequency) {
    call("ChangeFrequency", {pwm.channel}, [&] { return pwm_text(pwm, "ChangeFrequency", number_text(frequency)); },
         [&] {
             need_live(pwm, "ChangeFrequency");
             check_frequency(frequency);
             pwm.params.frequency = frequency;
             pwm.out->apply(pwm.params, PwmChange::Frequency);
         });
}

void GpioCore::pwm_stop(PwmState& pwm) {
    call("stop", {pwm.channel}, [&] { return pwm_text(pwm, "stop", ""); }, [&] {
        if (pwm.released) return;  // stopping a released channel is harmless
        // Duty, frequency and the output object are kept, so the channel can be started again.
        pwm.params.running = false;
        pwm.out->apply(pwm.params, PwmChange::Stop);
    });
}

// Bypasses call(), so dropping a PWM object is neither journaled nor open to injected failures.
void GpioCore::pwm_destroy(PwmState& pwm) noexcept {
    try {
        BoardLock lock(mutex_);
        release_pwm_locked(pwm);
    } catch (...) {
        // Only a hook that holds the board lock can get here; the channel stays until cleanup.
    }
}

void GpioCore::flush(std::chrono::milliseconds timeout) {
    // Takes no board lock, so callbacks still in the queue can make GPIO calls and finish.
    if (!dispatcher_.flush(timeout))
        throw std::runtime_error("flush: the GPIO event thread is still busy after " +
                                 std::to_string(timeout.count()) + " ms");
}

void GpioCore::reset() {
    // Done before locking, because a callback under way may be waiting for the board lock.
    dispatcher_.clear();
    dispatcher_.set_limits({});
    BoardLock lock(mutex_);
    for (int pin = 0; pin < kPins; ++pin)
        if (driver_) release_locked(pin);
    // Also forgets which pins were released, so the error for an unused pin is again the one for a
    // pin never set up.
    pins_ = {};
    mode_.reset();
    warnings_ = true;
    if (driver_) driver_->reset();
}

void GpioCore::shutdown() noexcept {
    try {
        // Comes before the lock for the same reason as in reset(): a running callback may need it
        // to finish.
        dispatcher_.shutdown();
    } catch (...) {
        // exit() from inside an edge callback: the event thread ends with the process.
    }
    if (!driver_) return;
    try {
        BoardLock lock(mutex_);
        // Only PWM channels are released here; the pins keep their table entries and stay usable
        // by later calls.
        for (Pin& p : pins_)
            if (p.pwm) release_pwm_locked(*p.pwm);
    } catch (...) {
    }
    // Called after the lock is given up, as the driver was handed this mutex and its threads may
    // need it to end.
    driver_->shutdown();
}

namespace {
// Lets end_board() tell whether a core exists without calling core(), which would create one just
// to stop it.
std::atomic<bool> g_core_made{false};
std::atomic<bool> g_board_ended{false};
} // namespace

void end_board() noexcept {
    // exchange() lets a single caller through, so an explicit shutdown followed by the
    // process-exit handler runs the hooks once.
    if (g_board_ended.exchange(true)) return;
    run_exit_hooks();
    // Read after the hooks, so a core first made by a hook is shut down as well.
    if (g_core_made.load()) core().shutdown();
}

GpioCore& core() {
    // Initialisation of a local static is thread-safe, so concurrent first calls build one core.
    // If the lambda throws, the pointer stays unset and the next call tries again.
    static GpioCore* instance = [] {
        std::unique_ptr<Driver> driver;
        switch (backend()) {
        case Backend::Sim: driver = make_sim_driver(); break;
        case Backend::Linux: driver = make_linux_driver(); break;
        case Backend::None: break;
        }
        auto* c = new GpioCore(std::move(driver));
        // The process-exit hooks run first, while the board still works: they may release pins.
        std::atexit([] { end_board(); });
        // Set only once the core is complete, so end_board() never acts on a half-built one.
        g_core_made.store(true);
        return c;
    }();
    return *instance;
}

} // namespace tavix::platform::detail
