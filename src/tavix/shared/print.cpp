#include "tavix/shared/print.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <unistd.h>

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
    detail::write_line(stdout, line.toUtf8());
}

namespace detail {
void write_line(std::FILE* stream, QByteArray text) {
    text += '\n';
    // What the program printed through stdio comes first.
    std::fflush(stream);
    const int fd = ::fileno(stream);
    if (fd < 0) return;
    const char* at = text.constData();
    auto left = static_cast<size_t>(text.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
}

PrintSink set_print_sink(PrintSink s) {
    std::lock_guard lock(print_mutex());
    PrintSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}
} // namespace detail

} // namespace tavix
