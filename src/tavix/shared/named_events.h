#pragma once
// Handlers registered by event name, for components that report through on("NAME", handler)
// instead of Qt signals. The component fixes its event names when it makes the table; a
// handler takes no arguments.
//
//     NamedEvents events({"ON_COLOR_CHANGE", "ON_FADE_COMPLETE"});
//     auto id = events.on("ON_FADE_COMPLETE", [] { ... });
//     events.emit("ON_FADE_COMPLETE");
//     events.remove(id);
//
// Names are compared exactly, letter case included. A table is used by one thread, the one
// its component belongs to: it takes no lock. A handler must not destroy the table (or its
// component) while it runs.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tavix {

class NamedEvents {
public:
    using Handler = std::function<void()>;
    // Unique within its table, never 0.
    using HandlerId = std::uint64_t;

    // The event names the table accepts, each once.
    explicit NamedEvents(QStringList names);
    NamedEvents(std::initializer_list<QString> names);

    // Appends handler to the list of event_name and returns its id. The same function may be
    // added more than once; each addition runs. std::invalid_argument "Unknown event: " +
    // event_name for a name the table does not hold (nothing is added); std::invalid_argument
    // for an empty handler.
    HandlerId on(const QString& event_name, Handler handler);
    // Removes the handler added under id; false when no handler has that id (any more).
    bool remove(HandlerId id);

    // Calls the handlers of event_name in the order they were added. A name the table does
    // not hold calls nothing. A handler that throws is skipped without a word and the next
    // one runs. A handler added while its event is being emitted runs in that same emission;
    // one removed during it does not run any more. Nothing runs while the program's handlers
    // are held (handlers_held in tavix/shared/interrupt.h).
    void emit(const QString& event_name);

    bool has_event(const QString& event_name) const;
    QStringList names() const;
    // Handlers registered for event_name (0 for an unknown name).
    int handler_count(const QString& event_name) const;

private:
    struct Entry {
        HandlerId id;
        std::shared_ptr<const Handler> handler;  // null once removed during an emission
    };
    struct Event {
        QString name;
        std::vector<Entry> entries;
    };

    Event* find(const QString& event_name);
    const Event* find(const QString& event_name) const;
    void compact();

    std::vector<Event> _events;
    HandlerId _last_id = 0;
    int _emitting = 0;          // depth of emissions in progress
    bool _removed_while_emitting = false;
};

} // namespace tavix
