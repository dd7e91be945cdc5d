#pragma once
// One place for lines on standard output: one mutex and one flush per line, so lines of
// several threads never interleave, and tests can capture them.
#include <QString>
#include <functional>

namespace tavix {

void print_line(const QString& line);

namespace detail {
// While a sink is set, lines go to it instead of standard output. Returns the previous sink.
using PrintSink = std::function<void(const QString&)>;
PrintSink set_print_sink(PrintSink sink);
} // namespace detail

} // namespace tavix
