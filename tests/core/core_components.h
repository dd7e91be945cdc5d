#pragma once
// Small components for the core's tests: each implements some of the capability interfaces
// and writes what is done to it into a journal.
#include "tavix/shared/hardware_component.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavix::test {

// What the components were asked to do, in order ("cleanup a", "close b", "listen a 31 50").
class Journal {
public:
    static void add(const QString& line);
    static QStringList lines();
    static void clear();
};

// Has cleanup() and close(); cleanup may be told to fail.
class CleanAndClose : public HardwareComponent, public Cleanable, public Closable {
    Q_OBJECT
public:
    explicit CleanAndClose(QString name, bool fail = false) : name_(std::move(name)), fail_(fail) {}
    void cleanup() override;
    void close() override;

private:
    QString name_;
    bool fail_;
};

class CloseOnly : public HardwareComponent, public Closable {
    Q_OBJECT
public:
    explicit CloseOnly(QString name) : name_(std::move(name)) {}
    void close() override;

private:
    QString name_;
};

// Neither listener nor clean-up.
class Plain : public HardwareComponent {
    Q_OBJECT
};

// Keeps the edge callbacks it is given; fire() calls them as a GPIO event thread would.
class EdgeProbe : public HardwareComponent, public EdgeListener {
    Q_OBJECT
public:
    struct Call {
        int edge;
        int bounce_ms;
    };
    explicit EdgeProbe(QString name = {}) : name_(std::move(name)) {}
    void add_event_listener(int edge, int bounce_time, EdgeCallback callback) override;
    void fire(int channel);  // any thread
    std::vector<Call> calls() const;

    bool fire_on_listen = false;  // calls the new callback at once, inside add_event_listener
    bool fail_on_listen = false;

private:
    QString name_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<EdgeCallback> callbacks_;
};

class ThresholdProbe : public HardwareComponent, public ThresholdListener {
    Q_OBJECT
public:
    void set_threshold_callback(ThresholdCallback callback) override;
    void fire();
    bool fail_on_set = false;
    int sets = 0;

private:
    ThresholdCallback callback_;
};

} // namespace tavix::test
