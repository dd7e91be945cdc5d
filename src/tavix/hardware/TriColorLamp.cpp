#include "tavix/hardware/TriColorLamp.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

namespace {
const QString kColorChange = QStringLiteral("ON_COLOR_CHANGE");
const QString kFadeComplete = QStringLiteral("ON_FADE_COMPLETE");

int round_to_even(double x) { return static_cast<int>(round_half_even(x, 0)); }
} // namespace

TriColorLamp::TriColorLamp(int red_pin, int green_pin, int blue_pin, Options options)
    : common_anode(options.common_anode),
      frequency(options.frequency),
      _gb(_clamp01(options.global_brightness)),
      _event_handlers({kColorChange, kFadeComplete}) {
    if (!gpio::available())
        throw std::runtime_error("TriColorLamp needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    connect(&_fade_timer, &QTimer::timeout, this, &TriColorLamp::_fade_step);

    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
    gpio::setwarnings(false);
    try {
        for (int pin : {red_pin, green_pin, blue_pin}) {
            gpio::setup(pin, gpio::OUT);
            auto pwm = std::make_unique<gpio::PWM>(pin, frequency);
            pwm->start(dark_duty());
            _channels.push_back({pin, std::move(pwm)});
        }
        const std::vector<double>& c = options.initial_color;
        if (c.size() < 3)
            throw std::out_of_range("initial_color needs three values (red, green, blue), got " +
                                    std::to_string(c.size()));
        _color = {_as_8bit(c[0]), _as_8bit(c[1]), _as_8bit(c[2])};
    } catch (...) {
        // No destructor runs for a constructor that fails: give back the channels made so far.
        close();
        throw;
    }
}

TriColorLamp::~TriColorLamp() {
    try {
        close();
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

double TriColorLamp::_clamp01(double x) {
    if (std::isnan(x)) return 0.0;
    return std::clamp(x, 0.0, 1.0);
}

int TriColorLamp::_as_8bit(double x) {
    // Limited before the conversion, so that no finite value is too large for a whole number.
    if (std::isfinite(x)) x = std::clamp(x, -1.0, 256.0);
    return static_cast<int>(std::clamp<qint64>(to_whole_number(QVariant(x)), 0, 255));
}

double TriColorLamp::_scale(int v8) const {
    const double scaled = (v8 / 255.0) * _gb;
    double duty = std::max(std::min(scaled * 100.0, 100.0), 0.0);
    if (common_anode) duty = 100.0 - duty;
    return duty;
}

void TriColorLamp::require_open(const char* operation) const {
    if (_closed)
        throw std::runtime_error(std::string("TriColorLamp.") + operation +
                                 ": the lamp is closed and its pins are released");
}

void TriColorLamp::_apply_color() {
    require_open("_apply_color");
    const double duties[3] = {_scale(_color[0]), _scale(_color[1]), _scale(_color[2])};
    for (std::size_t i = 0; i < _channels.size(); ++i) _channels[i].pwm->ChangeDutyCycle(duties[i]);
}

void TriColorLamp::_emit(const QString& event_name) { _event_handlers.emit(event_name); }

void TriColorLamp::stop_fade() {
    _fade_timer.stop();
    _is_fading = false;
    ++_fade_serial;
}

void TriColorLamp::set_color(double r, double g, double b) {
    require_open("set_color");
    const Color color{_as_8bit(r), _as_8bit(g), _as_8bit(b)};
    stop_fade();
    _color = color;
    if (_is_on) {
        _apply_color();
        _emit(kColorChange);
    }
}

void TriColorLamp::set_brightness(double global_brightness) {
    require_open("set_brightness");
    _gb = _clamp01(global_brightness);
    if (_is_on) _apply_color();
}

void TriColorLamp::turn_on() {
    require_open("turn_on");
    _is_on = true;
    _apply_color();
    _emit(kColorChange);
}

void TriColorLamp::turn_off() {
    require_open("turn_off");
    stop_fade();
    _is_on = false;
    for (PWMChannel& channel : _channels) channel.pwm->ChangeDutyCycle(dark_duty());
    _emit(kColorChange);
}

void TriColorLamp::off() { set_color(0, 0, 0); }

void TriColorLamp::close() {
    // The timer stops, but is_fading() keeps its value.
    _fade_timer.stop();
    ++_fade_serial;
    _closed = true;
    for (PWMChannel& channel : _channels) {
        try {
            channel.pwm->ChangeDutyCycle(dark_duty());
            channel.pwm->stop();
        } catch (...) {
            // Closing must go on: the other channels and the pins still need releasing.
        }
    }
    std::vector<int> pins;
    for (const PWMChannel& channel : _channels) pins.push_back(channel.pin);
    _channels.clear();
    // Only the pins this lamp set up, one by one: a second close finds none, so it never
    // releases pins that other components took meanwhile.
    for (int pin : pins) {
        try {
            gpio::cleanup(pin);
        } catch (...) {
        }
    }
}

void TriColorLamp::fade_to(double r, double g, double b, double duration, int steps) {
    require_open("fade_to");
    if (!std::isfinite(duration))
        throw std::invalid_argument("fade_to: duration must be a finite number of milliseconds, got " +
                                    float_text(duration).toStdString());
    const int n = std::max(1, steps);
    const double interval = std::max(1.0, std::trunc(duration / n));
    if (interval > INT_MAX)
        throw std::invalid_argument("fade_to: a step of " + float_text(interval).toStdString() +
                                    " ms is longer than the timer allows (2147483647 ms)");
    const Color target{_as_8bit(r), _as_8bit(g), _as_8bit(b)};

    if (_is_fading) _fade_timer.stop();
    _is_on = true;  // shown from the first step on
    _fade_start_color = _color;
    _fade_target_color = target;
    _fade_step_r = static_cast<double>(target[0] - _color[0]) / n;
    _fade_step_g = static_cast<double>(target[1] - _color[1]) / n;
    _fade_step_b = static_cast<double>(target[2] - _color[2]) / n;
    _fade_current_step = 0;
    _fade_total_steps = n;
    _is_fading = true;
    ++_fade_serial;
    _fade_timer.start(static_cast<int>(interval));
}

void TriColorLamp::_fade_step() {
    try {
        fade_step_unguarded();
    } catch (...) {
        stop_fade();
        print_line("TriColorLamp fade stopped: " + QString::fromStdString(error_text(std::current_exception())));
    }
}

void TriColorLamp::fade_step_unguarded() {
    if (!_is_fading) return;
    require_open("_fade_step");
    ++_fade_current_step;
    const bool last = _fade_current_step >= _fade_total_steps;
    if (last) {
        _color = _fade_target_color;
    } else {
        const double k = _fade_current_step;
        _color = {round_to_even(_fade_start_color[0] + _fade_step_r * k),
                  round_to_even(_fade_start_color[1] + _fade_step_g * k),
                  round_to_even(_fade_start_color[2] + _fade_step_b * k)};
    }
    if (_is_on) {
        const unsigned serial = _fade_serial;
        _apply_color();
        _emit(kColorChange);
        // A handler stopped this fade or started another: the step is no longer this fade's.
        if (serial != _fade_serial) return;
    }
    if (!last) return;
    stop_fade();
    _emit(kFadeComplete);
}

TriColorLamp::HandlerId TriColorLamp::on(const QString& event_name, Handler handler) {
    return _event_handlers.on(event_name, std::move(handler));
}

bool TriColorLamp::remove_handler(HandlerId id) { return _event_handlers.remove(id); }

} // namespace tavix::hardware
