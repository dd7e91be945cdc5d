#include "tavix/shared/module.h"

#include <map>
#include <memory>

namespace tavix {

Module& Module::named(const QString& name) {
    static std::mutex registry_mutex;
    // Never destroyed: the tables hold the program's components for the life of the process,
    // so that a component a program never deletes is still reachable when it exits (a leak
    // checker counts it as kept, not lost), and a table is never gone before a late reader.
    static auto* const modules = new std::map<QString, std::unique_ptr<Module>>;
    std::lock_guard lock(registry_mutex);
    auto it = modules->find(name);
    if (it == modules->end())
        it = modules->emplace(name, std::unique_ptr<Module>(new Module(name))).first;
    return *it->second;
}

void Module::set(const QString& name, QObject* object) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.name == name) {
            e.object = object;
            return;
        }
    }
    entries_.push_back({name, object});
}

QObject* Module::get(const QString& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.name == name)
            return e.object.data();
    return nullptr;
}

bool Module::contains(const QString& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.name == name)
            return true;
    return false;
}

bool Module::remove(const QString& name) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

QStringList Module::names() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto& e : entries_)
        out << e.name;
    return out;
}

void Module::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace tavix
