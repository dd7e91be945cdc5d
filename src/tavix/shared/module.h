#pragma once
// Module-level objects: a process-wide table of named QObjects per module name, the way a
// generated program publishes its components ("main") and the library its own ("screen").
// The table does not own its objects; an object that is destroyed reads as "no value".
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace tavix {

class Module {
public:
    // The table of the module of that name, made on first use and kept for the process.
    static Module& named(const QString& name);

    // Stores (or replaces, keeping its place) the object under name. nullptr is a valid
    // entry: the name exists but holds no value.
    void set(const QString& name, QObject* object);
    // The object under name, or nullptr when the name is absent or holds no value.
    QObject* get(const QString& name) const;
    bool contains(const QString& name) const;
    bool remove(const QString& name);
    QStringList names() const;
    void clear();

    QString module_name() const { return name_; }

private:
    explicit Module(QString name) : name_(std::move(name)) {}
    struct Entry {
        QString name;
        QPointer<QObject> object;
    };
    QString name_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace tavix
