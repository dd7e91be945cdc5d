#include "tavix/shared/print.h"

#include <cstdio>
#include <mutex>

namespace tavix {
namespace {
std::mutex& print_mutex() {
    static std::mutex m;
    return m;
}
detail::PrintSink& sink() {
    static detail::PrintSink s;
    return s;
}
} // namespace

void print_line(const QString& line) {
    std::lock_guard lock(print_mutex());
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace detail {
PrintSink set_print_sink(PrintSink s) {
    std::lock_guard lock(print_mutex());
    PrintSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}
} // namespace detail

} // namespace tavix
