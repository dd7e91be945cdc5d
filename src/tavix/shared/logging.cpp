#include "tavix/shared/logging.h"

#include "tavix/shared/print.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tavix::logging {

namespace {

struct State {
    std::mutex mutex;  // configured and sink
    bool configured = false;
    Sink sink;
    std::atomic<int> level{Warning};
    std::mutex write_mutex;  // one record at a time on standard error
};

// Never destroyed: worker threads may still log while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

// Local time with milliseconds, "2024-05-01 14:03:07,512", without the locale.
QString timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d,%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
    return QString::fromLatin1(text);
}

QString type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

void write(int record_level, const QString& message, const std::exception_ptr& details) {
    State& s = state();
    Sink sink;
    bool bare = false;
    {
        std::lock_guard lock(s.mutex);
        if (record_level < s.level.load()) return;
        sink = s.sink;
        bare = !s.configured;
    }
    QString record = bare ? message : timestamp() + QStringLiteral(" - ") + level_name(record_level) +
                                          QStringLiteral(" - ") + message;
    if (details) record += u'\n' + failure_details(details);
    if (sink) {
        sink(record);
        return;
    }
    const QByteArray bytes = record.toUtf8();
    std::lock_guard lock(s.write_mutex);
    tavix::detail::write_line(stderr, bytes);
}

} // namespace

bool basic_config(const Config& config) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.configured && !config.force) return false;
    s.configured = true;
    s.sink = config.sink;
    s.level = config.level;
    return true;
}

bool is_configured() {
    std::lock_guard lock(state().mutex);
    return state().configured;
}

int level() { return state().level.load(); }

bool is_enabled_for(int record_level) { return record_level >= level(); }

QString level_name(int l) {
    switch (l) {
    case Debug: return QStringLiteral("DEBUG");
    case Info: return QStringLiteral("INFO");
    case Warning: return QStringLiteral("WARNING");
    case Error: return QStringLiteral("ERROR");
    default: break;
    }
    return QStringLiteral("Level ") + QString::fromLatin1(std::to_string(l).c_str());
}

QString failure_details(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void log(int record_level, const QString& message) { write(record_level, message, nullptr); }
void log(int record_level, const QString& message, const std::exception_ptr& details) {
    write(record_level, message, details);
}
void debug(const QString& message) { write(Debug, message, nullptr); }
void info(const QString& message) { write(Info, message, nullptr); }
void warning(const QString& message) { write(Warning, message, nullptr); }
void error(const QString& message) { write(Error, message, nullptr); }
void exception(const QString& message) { write(Error, message, std::current_exception()); }

} // namespace tavix::logging
