#include "tavix/shared/named_events.h"

#include "tavix/shared/interrupt.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavix {

NamedEvents::NamedEvents(QStringList names) {
    _events.reserve(static_cast<std::size_t>(names.size()));
    for (QString& name : names) {
        if (find(name)) throw std::invalid_argument("NamedEvents: event name given twice: " + name.toStdString());
        _events.push_back({std::move(name), {}});
    }
}

NamedEvents::NamedEvents(std::initializer_list<QString> names) : NamedEvents(QStringList(names)) {}

NamedEvents::Event* NamedEvents::find(const QString& event_name) {
    for (Event& e : _events)
        if (e.name == event_name) return &e;
    return nullptr;
}

const NamedEvents::Event* NamedEvents::find(const QString& event_name) const {
    return const_cast<NamedEvents*>(this)->find(event_name);
}

NamedEvents::HandlerId NamedEvents::on(const QString& event_name, Handler handler) {
    Event* event = find(event_name);
    if (!event) throw std::invalid_argument("Unknown event: " + event_name.toStdString());
    if (!handler) throw std::invalid_argument("NamedEvents: the handler for " + event_name.toStdString() + " is empty");
    const HandlerId id = ++_last_id;
    event->entries.push_back({id, std::make_shared<const Handler>(std::move(handler))});
    return id;
}

bool NamedEvents::remove(HandlerId id) {
    for (Event& event : _events) {
        auto it = std::find_if(event.entries.begin(), event.entries.end(),
                               [&](const Entry& e) { return e.id == id && e.handler; });
        if (it == event.entries.end()) continue;
        // An emission walks the list by position: erasing would shift the entries it has not
        // reached yet, so the entry is only emptied until the outermost emission ends.
        if (_emitting > 0) {
            it->handler.reset();
            _removed_while_emitting = true;
        } else {
            event.entries.erase(it);
        }
        return true;
    }
    return false;
}

void NamedEvents::emit(const QString& event_name) {
    // The program's handlers: none runs once the application is releasing its components.
    if (handlers_held()) return;
    const Event* event = find(event_name);
    if (!event) return;
    const std::size_t index = static_cast<std::size_t>(event - _events.data());
    ++_emitting;
    // By position, re-reading the size: handlers added meanwhile run too. The handler is held
    // by its own reference while it runs, since it may remove itself.
    for (std::size_t i = 0; i < _events[index].entries.size(); ++i) {
        const std::shared_ptr<const Handler> handler = _events[index].entries[i].handler;
        if (!handler) continue;
        try {
            (*handler)();
        } catch (...) {
            // A failing handler must not keep the others from running, nor fail the operation
            // that reported the event.
        }
    }
    if (--_emitting == 0 && _removed_while_emitting) compact();
}

void NamedEvents::compact() {
    for (Event& event : _events)
        std::erase_if(event.entries, [](const Entry& e) { return !e.handler; });
    _removed_while_emitting = false;
}

bool NamedEvents::has_event(const QString& event_name) const { return find(event_name) != nullptr; }

QStringList NamedEvents::names() const {
    QStringList out;
    for (const Event& e : _events) out << e.name;
    return out;
}

int NamedEvents::handler_count(const QString& event_name) const {
    const Event* event = find(event_name);
    if (!event) return 0;
    return static_cast<int>(std::count_if(event->entries.begin(), event->entries.end(),
                                          [](const Entry& e) { return bool(e.handler); }));
}

} // namespace tavix
