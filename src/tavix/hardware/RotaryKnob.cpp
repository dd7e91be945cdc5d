#include "tavix/hardware/RotaryKnob.h"

#include "tavix/shared/call_gate_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavix::hardware {

namespace {

void print_failure(const char* what) {
    print_line(QLatin1String(what) + QStringLiteral(" Ky040Sensor ") +
               QString::fromStdString(error_text(std::current_exception())));
}

int read_pin(int pin) {
    try {
        return gpio::input(pin);
    } catch (...) {
        return -1;
    }
}

} // namespace

RotaryKnob::RotaryKnob(int clk_pin_, int dt_pin_, int button_pin_, int pull_up_down, QObject* parent)
    : HardwareComponent(parent),
      clk_pin(clk_pin_),
      dt_pin(dt_pin_),
      button_pin(button_pin_),
      _gate(std::make_shared<tavix::detail::CallGate>()) {
    if (!gpio::available())
        throw std::runtime_error("RotaryKnob needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
    try {
        gpio::setup(clk_pin, gpio::IN, {.pull_up_down = gpio::PUD_UP});
        gpio::setup(dt_pin, gpio::IN, {.pull_up_down = gpio::PUD_UP});
        gpio::setup(button_pin, gpio::IN, {.pull_up_down = pull_up_down});
    } catch (...) {
        print_failure("Error while initializing");
    }
}

RotaryKnob::~RotaryKnob() {
    _gate->close();
    remove_own_detections();
}

void RotaryKnob::remove_own_detections() noexcept {
    // Only detections the library still holds for this encoder: after a release of the pins
    // another component may have registered its own on the same pin.
    for (auto [pin, listener] : {std::pair{clk_pin, &_turn}, {button_pin, &_button}}) {
        if (listener->registration.expired()) continue;
        try {
            gpio::remove_event_detect(pin);
        } catch (...) {
            // The closed gate already keeps every edge away.
        }
    }
}

void RotaryKnob::cleanup() {
    // A handler in flight still reads CLK and DT: it ends before the pins go.
    _gate->close();
    remove_own_detections();
    try {
        gpio::cleanup(std::vector<int>{clk_pin, dt_pin, button_pin});
    } catch (...) {
        print_failure("Error while cleaning up");
    }
}

void RotaryKnob::listen(Listener& listener, int pin, void (RotaryKnob::*handler)(int), const char* failure, int edge,
                        int bounce_time, Callback callback) {
    {
        std::lock_guard lock(_callback_mutex);
        listener.callback = std::move(callback);
    }
    try {
        auto token = std::make_shared<const int>(0);
        std::weak_ptr<const void> made = token;
        // The encoder is reached only through the open gate, that is while it lives. The
        // handlers catch everything: no error reaches the library.
        gpio::add_event_detect(
            pin, edge,
            [gate = _gate, token = std::move(token), knob = this, handler](int channel) {
                (void)token;
                gate->run([&] { (knob->*handler)(channel); });
            },
            bounce_time);
        // Only now: a refused registration leaves the one in force on record.
        listener.registration = std::move(made);
    } catch (...) {
        print_failure(failure);
    }
}

void RotaryKnob::add_event_listener_direction(int edge, int bounce_time, Callback callback) {
    listen(_turn, clk_pin, &RotaryKnob::event_direction, "Error while adding direction event detection", edge,
           bounce_time, std::move(callback));
}

void RotaryKnob::add_event_listener_button(int edge, int bounce_time, Callback callback) {
    listen(_button, button_pin, &RotaryKnob::event_button, "Error while adding button event detection", edge,
           bounce_time, std::move(callback));
}

RotaryKnob::Callback RotaryKnob::callback_of(const Listener& listener) const {
    std::lock_guard lock(_callback_mutex);
    return listener.callback;
}

RotaryKnob::Callback RotaryKnob::direction_callback() const { return callback_of(_turn); }

RotaryKnob::Callback RotaryKnob::button_callback() const { return callback_of(_button); }

void RotaryKnob::event_direction(int event) {
    try {
        const int clk = gpio::input(clk_pin);
        PIN_CLK_CURRENT = clk;
        if (clk != PIN_CLK_LAST) {
            const bool clockwise = gpio::input(dt_pin) != clk;
            if (clockwise) {
                ++counter;
                direction = true;
            } else {
                direction = false;
                --counter;
            }
            print_line(QStringLiteral("Rotation detected: "));
            print_line(clockwise ? QStringLiteral("direction of rotation: Clockwise")
                                 : QStringLiteral("direction of rotation: counterclockwise"));
        }
        // The edge in flight while clean-up closes the gate reaches no one once the program ends.
        if (handlers_held()) return;
        // Looked up at every event: a later listener call replaces it.
        const Callback callback = direction_callback();
        if (!callback) throw std::runtime_error("no direction callback: add_event_listener_direction was not called");
        callback(event);
    } catch (...) {
        print_failure("Error while reading direction");
    }
}

void RotaryKnob::event_button(int event) {
    try {
        counter = 0;
        if (handlers_held()) return;
        const Callback callback = button_callback();
        if (!callback) throw std::runtime_error("no button callback: add_event_listener_button was not called");
        callback(event);
    } catch (...) {
        print_failure("Error while calling button callback");
    }
}

int RotaryKnob::read_raw_dt_input_signal() const { return read_pin(dt_pin); }
int RotaryKnob::read_raw_clk_input_signal() const { return read_pin(clk_pin); }
int RotaryKnob::read_raw_button_input_signal() const { return read_pin(button_pin); }

} // namespace tavix::hardware
