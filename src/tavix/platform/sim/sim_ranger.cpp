#include "tavix/platform/sim/sim_ranger.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace tavix::platform::sim {

Ranger::Ranger(int trigger_pin, int echo_pin) : trigger_(trigger_pin), echo_(echo_pin) {
    if (trigger_pin == echo_pin) throw std::invalid_argument("sim::Ranger: the trigger and echo pins must differ");
}

void Ranger::set_distance_cm(double cm) {
    if (!(cm >= 0) || !std::isfinite(cm)) throw std::invalid_argument("sim::Ranger: the distance must be >= 0");
    set_echo_width(Clock::duration(std::llround(cm * 2.0 / kSpeedOfSoundCmPerS * 1e9)));
}

void Ranger::set_echo_width(Clock::duration width) {
    if (width <= Clock::duration::zero()) throw std::invalid_argument("sim::Ranger: the echo must last > 0");
    std::lock_guard lock(mutex_);
    width_ = width;
}

void Ranger::set_echo_delay(Clock::duration delay) {
    if (delay < Clock::duration::zero()) throw std::invalid_argument("sim::Ranger: the echo delay must be >= 0");
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void Ranger::set_mode(Mode mode) {
    bool was_stuck = false;
    {
        std::lock_guard lock(mutex_);
        was_stuck = mode_ == Mode::StuckHigh;
        mode_ = mode;
    }
    if (mode == Mode::StuckHigh)
        set_input(echo_, 1);
    else if (was_stuck)
        release_input(echo_);
}

int Ranger::triggers() const {
    std::lock_guard lock(mutex_);
    return triggers_;
}

void Ranger::on_output(Wires& wires, int pin, int level) {
    if (pin != trigger_) return;
    std::lock_guard lock(mutex_);
    if (level) {
        if (!trigger_high_) trigger_rise_ = wires.now();
        trigger_high_ = true;
        return;
    }
    const bool was_high = std::exchange(trigger_high_, false);
    if (!was_high || wires.now() - trigger_rise_ < kMinTrigger) return;  // no trigger pulse
    ++triggers_;
    if (mode_ == Mode::Silent || mode_ == Mode::StuckHigh) return;
    wires.cancel(echo_);
    const Clock::time_point rise = wires.now() + delay_;
    wires.drive_at(rise, echo_, 1);
    if (mode_ == Mode::Echo) wires.drive_at(rise + width_, echo_, 0);
}

std::shared_ptr<Ranger> attach_ranger(int trigger_pin, int echo_pin) {
    auto ranger = std::make_shared<Ranger>(trigger_pin, echo_pin);
    attach(ranger, {trigger_pin, echo_pin});
    return ranger;
}

} // namespace tavix::platform::sim
