#pragma once
// The process-wide logger: records with a level and a message, each written as one line
//     <local time> - <LEVEL> - <message>      2024-05-01 14:03:07,512 - INFO - Polling started
// to standard error, or handed to a sink. A record about a caught failure is followed by the
// failure's type and text on a line of its own. Thread-safe: a record leaves in one write()
// call, so the records of several threads never interleave on standard error, nor with the
// lines of print_line when both streams go to one file.
//
// The first basic_config() of the process sets the minimum level and the destination; later
// calls change nothing unless they force it. Until then only warnings and errors are
// written, as the bare message. It never installs a Qt message handler: the application
// keeps its own.
#include <QString>

#include <exception>
#include <functional>

namespace tavix::logging {

enum Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// Receives each record's whole text: its line, then "\n" and the details when the record
// carries a failure. Called on the thread that logs, without the logger's lock, so it may
// run on several threads at once. An error it throws reaches the caller of the log call.
using Sink = std::function<void(const QString& record)>;

struct Config {
    int level = Warning;
    Sink sink{};         // none: standard error
    bool force = false;  // replaces an earlier set-up
};

// Sets the logger up; true when this call did so.
bool basic_config(const Config& config);
bool is_configured();
// The minimum level in force; Warning before any set-up.
int level();
bool is_enabled_for(int level);
// "DEBUG", "INFO", "WARNING", "ERROR"; "Level <n>" for any other number.
QString level_name(int level);

void log(int level, const QString& message);
// details: the failure the record is about; its type and text follow the line.
void log(int level, const QString& message, const std::exception_ptr& details);
void debug(const QString& message);
void info(const QString& message);
void warning(const QString& message);
void error(const QString& message);
// An error record about the failure being handled (std::current_exception()).
void exception(const QString& message);

// "std::runtime_error: text": the details line of a failure.
QString failure_details(const std::exception_ptr& failure);

} // namespace tavix::logging
