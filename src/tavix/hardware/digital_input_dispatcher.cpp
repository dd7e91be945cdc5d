#include "tavix/hardware/digital_input_dispatcher_p.h"

#include "tavix/shared/call_gate_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavix::hardware {

struct DigitalInputDispatcher::State {
    State(QString name, OnListenerFailure on_failure) : sensor_name(std::move(name)), policy(on_failure) {}

    // What the library calls: runs the master unless the owner has detached.
    static void call_master(State& s, int channel) {
        s.gate.run([&] {
            gpio::Callback master;
            {
                std::lock_guard lock(s.mutex);
                master = s.master;
            }
            if (master) master(channel);
        });
    }

    const QString sensor_name;
    const OnListenerFailure policy;
    std::mutex mutex;
    tavix::detail::CallGate gate;  // closed by detach()
    bool configured = false;
    std::optional<int> pin;
    std::vector<EdgeCallback> rising;
    std::vector<EdgeCallback> falling;
    int detection_edge = gpio::BOTH;  // of the registration in force
    int walking = 0;                  // dispatches walking the lists: they must not shrink
    gpio::Callback master;
};

DigitalInputDispatcher::DigitalInputDispatcher(QString sensor_name, OnListenerFailure policy)
    : state_(std::make_shared<State>(std::move(sensor_name), policy)) {}

DigitalInputDispatcher::~DigitalInputDispatcher() { detach(); }

void DigitalInputDispatcher::configure(int pin) {
    std::lock_guard lock(state_->mutex);
    state_->pin = pin;
    state_->configured = true;
}

bool DigitalInputDispatcher::configured() const {
    std::lock_guard lock(state_->mutex);
    return state_->configured;
}

std::optional<int> DigitalInputDispatcher::pin() const {
    std::lock_guard lock(state_->mutex);
    return state_->pin;
}

void DigitalInputDispatcher::add(int edge, int bounce_time, EdgeCallback callback) {
    file(edge, std::move(callback));
    bounce_time_ = bounce_time;
    if (!event_added_) register_detection(gpio::BOTH, bounce_time);
}

void DigitalInputDispatcher::file(int edge, EdgeCallback callback) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.configured) throw std::runtime_error("the listener table is missing: the pin was never set up");
    if (edge != gpio::BOTH && edge != gpio::RISING && edge != gpio::FALLING) throw KeyError(std::to_string(edge));
    // Listeners of owners that are gone (windows destroyed since) leave; never under a walk,
    // which goes by position.
    if (s.walking == 0) {
        std::erase_if(s.rising, edge_callback_expired);
        std::erase_if(s.falling, edge_callback_expired);
    }
    if (edge == gpio::BOTH) {
        s.rising.push_back(callback);
        s.falling.push_back(std::move(callback));
    } else if (edge == gpio::RISING) {
        s.rising.push_back(std::move(callback));
    } else {
        s.falling.push_back(std::move(callback));
    }
}

std::optional<int> DigitalInputDispatcher::filed_edges() const {
    std::lock_guard lock(state_->mutex);
    const bool rising = !state_->rising.empty();
    const bool falling = !state_->falling.empty();
    if (rising && falling) return gpio::BOTH;
    if (rising) return gpio::RISING;
    if (falling) return gpio::FALLING;
    return std::nullopt;
}

void DigitalInputDispatcher::register_detection(int edge, int bounce_time) {
    State& s = *state_;
    int pin = 0;
    {
        std::lock_guard lock(s.mutex);
        if (!s.pin) throw std::runtime_error("the listener table is missing: the pin was never set up");
        pin = *s.pin;
        s.detection_edge = edge;
        // The dispatcher, not its component: a listener may destroy the component mid-walk.
        s.master = [this](int channel) { dispatch(channel); };
    }
    gpio::add_event_detect(
        pin, edge, [state = state_](int channel) { State::call_master(*state, channel); }, bounce_time);
    event_added_ = true;
}

void DigitalInputDispatcher::dispatch(int channel) const {
    // Only the state from here on: the dispatcher may be destroyed by a listener.
    const std::shared_ptr<State> state = state_;
    std::optional<int> pin;
    int edge = gpio::BOTH;
    {
        std::lock_guard lock(state->mutex);
        pin = state->pin;
        edge = state->detection_edge;
    }
    if (!pin) return;
    bool rising = edge == gpio::RISING;
    if (edge == gpio::BOTH) {
        try {
            rising = gpio::input(*pin) == 1;
        } catch (const std::exception& e) {
            // An edge already on its way when its pin was released (a shutdown's clean-up) is
            // dropped: the read failed because the detection is gone, not the sensor.
            if (gpio::edge_detection_removed()) return;
            print_line(QStringLiteral("Error while reading ") + state->sensor_name + u' ' + QString::fromUtf8(e.what()));
            return;
        }
    }
    struct Walk {
        State& s;
        explicit Walk(State& st) : s(st) {
            std::lock_guard lock(s.mutex);
            ++s.walking;
        }
        ~Walk() {
            std::lock_guard lock(s.mutex);
            --s.walking;
        }
    } walk(*state);
    for (std::size_t i = 0;; ++i) {
        // An edge in flight while the registry releases the pins, or after, reaches no listener.
        if (handlers_held()) return;
        EdgeCallback listener;
        {
            std::lock_guard lock(state->mutex);
            const auto& list = rising ? state->rising : state->falling;
            if (i >= list.size()) break;
            listener = list[i];
        }
        try {
            if (listener) listener(channel);
        } catch (...) {
            print_line(QStringLiteral("Error in event listener ") + state->sensor_name + u' ' +
                       QString::fromStdString(error_text(std::current_exception())));
            if (state->policy == OnListenerFailure::EndDispatch) return;
        }
    }
}

int DigitalInputDispatcher::read_level() const {
    const std::optional<int> p = pin();
    if (!p) return -1;
    try {
        return gpio::input(*p);
    } catch (...) {
        return -1;
    }
}

void DigitalInputDispatcher::clear_listeners() {
    std::lock_guard lock(state_->mutex);
    state_->rising.clear();
    state_->falling.clear();
}

std::size_t DigitalInputDispatcher::listener_count(int edge) const {
    std::lock_guard lock(state_->mutex);
    return edge == gpio::RISING ? state_->rising.size() : edge == gpio::FALLING ? state_->falling.size() : 0;
}

void DigitalInputDispatcher::detach() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.master = nullptr;
    }
    s.gate.close();
}

} // namespace tavix::hardware
