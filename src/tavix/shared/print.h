#pragma once
// One place for lines on standard output: each line, its line break included, leaves in one
// write() call, so lines of several threads never interleave, also not with the logger's
// lines when standard output and standard error are one file; and tests can capture them.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>

namespace tavix {

void print_line(const QString& line);

namespace detail {
// While a sink is set, lines go to it instead of standard output. Returns the previous sink.
using PrintSink = std::function<void(const QString&)>;
PrintSink set_print_sink(PrintSink sink);

// Writes text and a line break to stream's file in one write() call (more only when the file
// takes part of it), after what stream itself still buffers. Errors are ignored.
void write_line(std::FILE* stream, QByteArray text);
} // namespace detail

} // namespace tavix
