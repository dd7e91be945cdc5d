#pragma once
// What every class of the digital-input family is made of: one pin set up as an input, the
// digital-input dispatcher on it, and the two printed failure lines. Each sensor class
// derives from its own instantiation, DigitalInputComponent<Sensor>, names itself with
// `static constexpr const char* sensor_name` and gives its level query its own name, so no
// class of the family derives from another and each module carries its own copy.
//
// The family has no cleanup, close or remove_event_listener: a component keeps its pin and
// its edge detection until the process releases all pins. Destroying it only cuts its
// listeners off from the edge detection (see DigitalInputDispatcher::detach).
#include "tavix/hardware/digital_input_dispatcher.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/print.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace tavix::hardware {

template <class Sensor>
class DigitalInputComponent : public HardwareComponent, public EdgeListener {
public:
    // The GPIO library's own constants.
    static constexpr int PUD_UP = gpio::PUD_UP;
    static constexpr int PUD_DOWN = gpio::PUD_DOWN;
    static constexpr int RISING = gpio::RISING;
    static constexpr int FALLING = gpio::FALLING;
    static constexpr int BOTH = gpio::BOTH;

    // edge: RISING, FALLING or BOTH; bounce_time in ms. The first call whose registration the
    // library accepts registers the one edge detection (BOTH edges) with its bounce time;
    // every call stores its bounce time. Failures are printed, never raised.
    void add_event_listener(int edge, int bounce_time, EdgeCallback callback) override {
        try {
            dispatcher_.add(edge, bounce_time, std::move(callback), [this](int channel) { _master_callback(channel); });
        } catch (...) {
            print_failure("Error while adding event detection ");
        }
    }

    // What the library calls on each edge (on its event thread); a direct call dispatches the
    // same way.
    void _master_callback(int channel) { dispatcher_.dispatch(channel); }

    // The input pin; no value when its set-up failed (the component is then unconfigured).
    std::optional<int> pin_number() const { return dispatcher_.pin(); }
    bool _event_added() const { return dispatcher_.event_added(); }
    // The bounce time of the latest add_event_listener that got past its edge; no value before.
    std::optional<int> _bounce_time() const { return dispatcher_.bounce_time(); }

protected:
    // The numbering mode is settled first, as loading the module would: BCM unless a mode is
    // in force. A failure there (no GPIO library) is raised: the class cannot be used at all.
    // A failing pin set-up is printed and leaves the component unconfigured.
    DigitalInputComponent(int pin_number, int pull_up_down, QObject* parent)
        : HardwareComponent(parent), dispatcher_(QString::fromLatin1(Sensor::sensor_name)) {
        if (!gpio::getmode()) gpio::setmode(gpio::BCM);
        try {
            gpio::setup(pin_number, gpio::IN, {.pull_up_down = pull_up_down});
            dispatcher_.configure(pin_number);
        } catch (...) {
            print_failure("Error while initializing ");
        }
    }
    ~DigitalInputComponent() override { dispatcher_.detach(); }

    // 1 (high), 0 (low), or -1 when the pin cannot be read; prints nothing.
    int read_level() const { return dispatcher_.read_level(); }
    // The level as a truth value: 1 (true) for high, 0 (false) for any other level, -1 when
    // the pin cannot be read.
    int obstacle_level() const {
        const int level = read_level();
        return level < 0 ? -1 : level == 1 ? 1 : 0;
    }

private:
    // "<what><sensor name> <error text>", for the exception being handled.
    static void print_failure(const char* what) {
        QString text;
        try {
            throw;
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = QStringLiteral("unknown error");
        }
        print_line(QString::fromLatin1(what) + QString::fromLatin1(Sensor::sensor_name) + u' ' + text);
    }

    DigitalInputDispatcher dispatcher_;
};

} // namespace tavix::hardware
