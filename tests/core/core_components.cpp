/*
 * Records what the test components are asked to do in one journal guarded by a mutex, and replays
 * stored callbacks on demand. Failure switches throw only after the request has been noted, so
 * tests can see refused calls.
 */
#include "core/core_components.h"

namespace tavix::test {

namespace {
std::mutex journal_mutex;
// Callers hold journal_mutex; the list is built on first use.
QStringList& journal() {
    static QStringList lines;
    return lines;
}
} // namespace

void Journal::add(const QString& line) {
    std::lock_guard lock(journal_mutex);
    journal() << line;
}

QStringList Journal::lines() {
    std::lock_guard lock(journal_mutex);
    return journal();
}

void Journal::clear() {
    std::lock_guard lock(journal_mutex);
    journal().clear();
}

void CleanAndClose::cleanup() {
    Journal::add("cleanup " + name_);
    if (fail_) throw std::runtime_error("cleanup failed");
}

void CleanAndClose::close() { Journal::add("close " + name_); }

void CloseOnly::close() { Journal::add("close " + name_); }

void EdgeProbe::add_event_listener(int edge, int bounce_time, EdgeCallback callback) {
    Journal::add(QStringLiteral("listen %1 %2 %3").arg(name_).arg(edge).arg(bounce_time));
    if (fail_on_listen) throw std::runtime_error("no edge detection on this pin");
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({edge, bounce_time});
        callbacks_.push_back(callback);
    }
    // Called outside the lock, since std::mutex isn't recursive and the callback may come back
    // into this probe.
    if (fire_on_listen) callback(4);
}

void EdgeProbe::fire(int channel) {
    // A copy lets callbacks run unlocked and register further ones without disturbing the loop.
    std::vector<EdgeCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        callbacks = callbacks_;
    }
    for (auto& cb : callbacks) cb(channel);
}

std::vector<EdgeProbe::Call> EdgeProbe::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void ThresholdProbe::set_threshold_callback(ThresholdCallback callback) {
    ++sets;
    if (fail_on_set) throw std::runtime_error("threshold refused");
    callback_ = std::move(callback);
}

void ThresholdProbe::fire() {
    if (callback_) callback_();
}

} // namespace tavix::test
