#include "tavix/shared/hardware_component.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace tavix {

namespace {
// The guarded components by address, and whether their destructor has begun. A mark goes when
// the component's QObject part is destroyed, after Qt has cleared the QPointers to it, so the
// registry never meets a dying guarded component without its mark.
// Re-entrant: a guarded component's release may make or destroy another component.
std::recursive_mutex& leaving_mutex() {
    static auto* m = new std::recursive_mutex;  // lives for the whole process
    return *m;
}
std::unordered_map<const QObject*, bool>& leaving_marks() {
    static auto* marks = new std::unordered_map<const QObject*, bool>;
    return *marks;
}
} // namespace

HardwareComponent::HardwareComponent(QObject* parent) : QObject(parent) {
    // A mark left behind (the program disconnected everything from a guarded component) is
    // not this component's.
    const std::lock_guard lock(leaving_mutex());
    leaving_marks().erase(static_cast<const QObject*>(this));
}
HardwareComponent::~HardwareComponent() = default;

void HardwareComponent::guard_leaving() {
    const QObject* key = this;
    {
        const std::lock_guard lock(leaving_mutex());
        leaving_marks()[key] = false;
    }
    connect(this, &QObject::destroyed, [key] {
        const std::lock_guard lock(leaving_mutex());
        leaving_marks().erase(key);
    });
}

void HardwareComponent::leave() noexcept {
    const std::lock_guard lock(leaving_mutex());
    if (auto it = leaving_marks().find(this); it != leaving_marks().end()) it->second = true;
}

namespace detail {
bool release_unless_leaving(const QPointer<QObject>& component, const std::function<void(QObject*)>& release) {
    std::unique_lock lock(leaving_mutex());
    QObject* object = component.data();
    if (!object) return false;
    const auto it = leaving_marks().find(object);
    if (it != leaving_marks().end() && it->second) return false;
    // A component that guards nothing is released as before, without holding up the others.
    if (it == leaving_marks().end()) lock.unlock();
    release(object);
    return true;
}
} // namespace detail

EdgeListener::~EdgeListener() = default;
ThresholdListener::~ThresholdListener() = default;
Cleanable::~Cleanable() = default;
Closable::~Closable() = default;

namespace {
struct OwnedEdgeCallback {
    std::weak_ptr<const void> owner;
    EdgeCallback callback;

    void operator()(int channel) const {
        if (!owner.expired()) callback(channel);
    }
};
} // namespace

EdgeCallback owned_edge_callback(std::weak_ptr<const void> owner, EdgeCallback callback) {
    return OwnedEdgeCallback{std::move(owner), std::move(callback)};
}

bool edge_callback_expired(const EdgeCallback& callback) {
    const auto* owned = callback.target<OwnedEdgeCallback>();
    return owned && owned->owner.expired();
}

} // namespace tavix
