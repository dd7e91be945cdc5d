#pragma once
// What the application core expects of a hardware component. Every component derives from
// HardwareComponent; the optional operations are capability interfaces that the window's
// binder and the registry find with dynamic_cast.
//
// While the program's handlers are held (handlers_held: a registry clean-up in progress, or
// the application ending), a component emits none of its own signals and calls none of the
// callbacks registered with it, whatever reports the event: its clean-up, close, destructor or
// exit hook, one of its threads being stopped, a timer or an edge. Qt's own
// QObject::destroyed still fires when a component is deleted. What the component does and
// reads meanwhile still changes its state (a relay switched off by its close is off, the
// encoder's count and the joystick's last direction follow the knob and the stick), with
// three exceptions, whose polls are skipped whole while held, so that their last values stay
// as they were and the first poll after a hold reports what changed meanwhile: the threshold
// probes (the seven comparator-and-converter ones) and LightProbe take no reading, and a DHT
// poll that ends while held is dropped with its reading (get_last_temperature_c and
// get_last_humidity keep the values of the last newData or direct read). Outside the hold it
// reports as its header says.
#include "tavix/shared/interrupt.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace tavix {

class HardwareComponent : public QObject {
    Q_OBJECT
public:
    explicit HardwareComponent(QObject* parent = nullptr);
    ~HardwareComponent() override;

protected:
    // For a component that may be deleted on another thread than the one that releases the
    // registry's components: its constructor calls guard_leaving(), and its most-derived
    // destructor calls leave() first thing. leave() waits while the registry releases the
    // component; from then on the registry passes over it. Any thread.
    void guard_leaving();
    void leave() noexcept;
};

namespace detail {
// The registry's release of one component: runs `release` on the live object unless it is a
// guarded component whose destructor has called leave(); the destructor of a guarded component
// waits until `release` returns. False when there was nothing to release or it was passed over.
bool release_unless_leaving(const QPointer<QObject>& component, const std::function<void(QObject*)>& release);
} // namespace detail

// Called with the channel (the pin's BCM number), on whatever thread detected the edge.
using EdgeCallback = std::function<void(int channel)>;
// Threshold events carry nothing.
using ThresholdCallback = std::function<void()>;

// An edge callback that belongs to an owner, as the window's binder makes them: once the owner
// has expired the callback does nothing, and a component that keeps a list of listeners drops
// it (see edge_callback_expired) when it files the next one, so owners that come and go leave
// nothing behind in the components.
EdgeCallback owned_edge_callback(std::weak_ptr<const void> owner, EdgeCallback callback);
// True for a callback made by owned_edge_callback whose owner has expired.
bool edge_callback_expired(const EdgeCallback& callback);

// add_event_listener(edge, bounce_time, callback): edge is gpio::RISING, FALLING or BOTH,
// bounce time in milliseconds. The binder always uses this three-argument form.
class EdgeListener {
public:
    virtual ~EdgeListener();
    virtual void add_event_listener(int edge, int bounce_time, EdgeCallback callback) = 0;
};

class ThresholdListener {
public:
    virtual ~ThresholdListener();
    virtual void set_threshold_callback(ThresholdCallback callback) = 0;
};

// The registry calls cleanup() when a component has it, else close().
class Cleanable {
public:
    virtual ~Cleanable();
    virtual void cleanup() = 0;
};

class Closable {
public:
    virtual ~Closable();
    virtual void close() = 0;
};

} // namespace tavix
