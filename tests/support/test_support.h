#pragma once
// Test fixtures: reset hooks, stdout capture, waiting on the Qt event loop.
#include "support/child_process.h"
#include "tavix/shared/values.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>

// Readable failure messages for Qt texts and values of any kind.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QVariant& v, std::ostream* os) { *os << tavix::repr(v).toStdString(); }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (const QString& t : list) *os << '"' << t.toStdString() << "\", ";
    *os << ']';
}
QT_END_NAMESPACE

namespace tavix::test {

// A function run before every test (and after it), to reset process-wide state: the
// simulated board, the bus broker, module tables. Define one as a static object in a
// support file: static ResetHook hook("board", [] { ... });
// Hooks run by ascending stage, so that what components release (registry clean-up, stage
// 0) happens before the board and buses are wiped (stage 1).
class ResetHook {
public:
    ResetHook(const char* name, std::function<void()> fn, int stage = 0);
};
void run_reset_hooks();

// Captures the lines written through tavix::print_line while alive.
class CaptureOutput {
public:
    CaptureOutput();
    ~CaptureOutput();
    QStringList lines() const;
    QString text() const;  // lines joined with "\n"
    void clear();

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    std::function<void(const QString&)> previous_;
};

// Processes Qt events until pred() holds or the real-time timeout passes. Returns pred().
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Processes pending Qt events (queued signals, deferred deletes).
void process_events();

// A program started by a test: how it ended and its lines on standard output.
struct ChildOutcome {
    bool finished = false;  // within the minute
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QStringList lines;
    QStringList error_lines;  // standard error's, when the child's was read apart
};
// Waits (up to a minute, killing it then) for p to end and collects its non-empty lines, those
// of the standard output it already read (seen) first.
ChildOutcome finish_child(QProcess& p, const QByteArray& seen = {});

// A child's last lines on both streams, to show with a failure.
std::string last_lines(const QStringList& out, const QStringList& err);
// The lines on either stream that report a fault, a sanitizer's report among them.
QStringList complaints(const QStringList& out, const QStringList& err);

// The what() of the E that f throws, or a text saying what happened instead.
template <class E, class F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind: ") + e.what();
    }
    return "no error";
}

} // namespace tavix::test
