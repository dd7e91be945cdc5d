#pragma once
// RotaryKnob: the KY-040 rotary encoder module. Its quadrature outputs CLK and DT and its push
// button each sit on a GPIO pin (BCM numbers). It counts turn steps (+1 clockwise, -1
// counterclockwise), remembers the direction of the last counted step, sets the count to 0 on
// every button edge, and hands each turn edge and each button edge to a callback of the
// application.
//
// Counting: the turn handler reads CLK when it runs. When CLK differs from PIN_CLK_LAST (0
// unless the application writes it, so: when CLK reads high) it counts one step, clockwise
// when DT differs from CLK. With detection on rising CLK edges each detent counts once; on
// both edges the falling edge counts nothing but still reaches the callback.
//
// Threads: the handlers run on the GPIO library's event thread and call the application's
// callbacks there, before they return. Such a callback must not touch widgets: it hands the
// work to the GUI thread itself (a queued signal, QMetaObject::invokeMethod). The
// constructor, the listener methods and the readers run on the caller's thread. The count,
// the direction and the CLK levels are atomics; the callbacks are guarded by a mutex.
//
// Lifetime: cleanup(), which the registry's clean-up calls, ends the encoder's events: no
// handler starts any more, one in flight is waited for (one running on the cleaning thread
// itself, a callback that cleans up its encoder, is not), then the edge detections it
// registered are removed and its three pins released, so no handler reads a released pin.
// The window binds nothing to it. Destroying the encoder ends its events the same way but
// leaves the pins set up, so no edge reaches a destroyed encoder.
#include "tavix/platform/gpio.h"
#include "tavix/shared/hardware_component.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tavix::detail {
class CallGate;
}

namespace tavix::hardware {

// PUD_UP, PUD_DOWN, RISING, FALLING and BOTH are the GPIO library's own constants.
class RotaryKnob : public HardwareComponent, public Cleanable, public gpio::InputConstants {
    Q_OBJECT
public:
    // Called with the channel (the pin's number) on the GPIO event thread.
    using Callback = std::function<void(int channel)>;

    // Settles the numbering mode first (BCM unless one is in force): without the GPIO library
    // that is std::runtime_error and there is no encoder. Then sets CLK and DT up as inputs
    // with pull-up and the button with pull_up_down (PUD_UP or PUD_DOWN), in that order. A
    // refused set-up is printed ("Error while initializing Ky040Sensor <error>") and skips the
    // later ones; the encoder is made all the same. No edge detection yet.
    RotaryKnob(int clk_pin, int dt_pin, int button_pin, int pull_up_down, QObject* parent = nullptr);
    ~RotaryKnob() override;
    RotaryKnob(const RotaryKnob&) = delete;
    RotaryKnob& operator=(const RotaryKnob&) = delete;

    const int clk_pin;
    const int dt_pin;
    const int button_pin;
    // Net count of steps; written by the handlers, set to 0 by every button event.
    std::atomic<qint64> counter{0};
    // Direction of the last counted step: true clockwise.
    std::atomic<bool> direction{true};
    // The level each CLK reading is compared with; no operation of the class changes it.
    std::atomic<int> PIN_CLK_LAST{0};
    // CLK as the last turn event read it.
    std::atomic<int> PIN_CLK_CURRENT{0};
    // Kept for programs that read it; nothing in the class uses it.
    double delayTime = 0.01;

    // Stores callback as the turn callback, then registers edge detection on CLK with
    // event_direction. Failures are printed ("Error while adding direction event detection
    // Ky040Sensor <error>"), never raised; the callback stays stored either way and replaces
    // the one an earlier registration calls.
    void add_event_listener_direction(int edge, int bounce_time, Callback callback);
    // The same for the button pin, with event_button ("Error while adding button event
    // detection Ky040Sensor <error>").
    void add_event_listener_button(int edge, int bounce_time, Callback callback);

    // Turn handler: counts a step when CLK (read now) differs from PIN_CLK_LAST, prints
    // "Rotation detected: " and "direction of rotation: Clockwise" / "... counterclockwise",
    // then calls the turn callback with event, on every event. Any failure (a pin read, no
    // callback, the callback's own error) is printed as "Error while reading direction
    // Ky040Sensor <error>"; what was done before it stays done.
    void event_direction(int event);
    // Button handler: the count becomes 0, then the button callback gets event. A failure is
    // printed as "Error while calling button callback Ky040Sensor <error>".
    void event_button(int event);

    // Never fail (atomics).
    bool read_direction() const { return direction.load(); }
    qint64 read_counter() const { return counter.load(); }
    // The pin's level now, 0 or 1; -1 when it cannot be read (nothing printed).
    int read_raw_dt_input_signal() const;
    int read_raw_clk_input_signal() const;
    int read_raw_button_input_signal() const;

    // No handler runs from now on (one in flight has ended), the edge detections of its own
    // are removed and CLK, DT and the button are released. A failure is printed ("Error while
    // cleaning up Ky040Sensor <error>"); pins already released are no error. For good: edges
    // registered afterwards reach nothing.
    void cleanup() override;

    // The callbacks stored by the listener methods (empty until then).
    Callback direction_callback() const;
    Callback button_callback() const;

private:
    // One listener method's callback and the edge detection it registered.
    struct Listener {
        Callback callback;
        // Alive while the library holds the registration (it lives in the library's
        // callback), so the destructor removes only a detection of its own.
        std::weak_ptr<const void> registration;
    };
    void listen(Listener& listener, int pin, void (RotaryKnob::*handler)(int), const char* failure, int edge,
                int bounce_time, Callback callback);
    Callback callback_of(const Listener& listener) const;
    void remove_own_detections() noexcept;

    // Between the callbacks registered with the GPIO library and this object; closed by the
    // destructor.
    const std::shared_ptr<tavix::detail::CallGate> _gate;
    mutable std::mutex _callback_mutex;
    Listener _turn;
    Listener _button;
};

} // namespace tavix::hardware
