#include "support/test_support.h"

#include "tavix/shared/print.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <vector>

namespace tavix::test {

namespace {
struct Hook {
    const char* name;
    std::function<void()> fn;
    int stage;
};
std::vector<Hook>& hooks() {
    static std::vector<Hook> h;
    return h;
}
} // namespace

ResetHook::ResetHook(const char* name, std::function<void()> fn, int stage) {
    auto& h = hooks();
    h.push_back({name, std::move(fn), stage});
    std::stable_sort(h.begin(), h.end(), [](const Hook& a, const Hook& b) { return a.stage < b.stage; });
}

void run_reset_hooks() {
    for (auto& hook : hooks()) hook.fn();
}

CaptureOutput::CaptureOutput() {
    previous_ = tavix::detail::set_print_sink([this](const QString& line) {
        std::lock_guard lock(mutex_);
        lines_ << line;
    });
}

CaptureOutput::~CaptureOutput() { tavix::detail::set_print_sink(std::move(previous_)); }

QStringList CaptureOutput::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

QString CaptureOutput::text() const { return lines().join(u'\n'); }

void CaptureOutput::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout.count()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

void process_events() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

ChildOutcome finish_child(QProcess& p, const QByteArray& seen) {
    ChildOutcome o;
    o.finished = p.waitForFinished(60000);
    if (!o.finished) {
        p.kill();
        p.waitForFinished();
    }
    o.status = p.exitCode();
    o.exit = p.exitStatus();
    for (const QByteArray& l : (seen + p.readAllStandardOutput()).split('\n'))
        if (!l.isEmpty()) o.lines << QString::fromUtf8(l);
    for (const QByteArray& l : p.readAllStandardError().split('\n'))
        if (!l.isEmpty()) o.error_lines << QString::fromUtf8(l);
    return o;
}

std::string last_lines(const QStringList& out, const QStringList& err) {
    auto tail = [](const QStringList& lines) {
        return lines.mid(std::max(0, int(lines.size()) - 30)).join('\n').toStdString();
    };
    return "stdout, last lines:\n" + tail(out) + "\nstderr, last lines:\n" + tail(err);
}

QStringList complaints(const QStringList& out, const QStringList& err) {
    QStringList found;
    for (const QString& line : out + err)
        if (line.contains("rror") || line.contains("Sanitizer") || line.contains("terminate") ||
            line.contains("QThread: Destroyed"))
            found << line;
    return found;
}

} // namespace tavix::test
