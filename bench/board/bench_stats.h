#pragma once
// Percentiles of a sample and the process's CPU time, for the timing benchmarks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bench {

struct Stats {
    double p50 = 0, p99 = 0, max = 0;
};

inline Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// CPU time of the whole process (every thread), ns.
inline std::int64_t cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A percentile stands on the samples beyond it: the p99 of 247 samples is the third largest.
// rank() is the index stats() reads for quantile q in a sorted sample of n.
inline std::size_t rank(std::size_t n, double q) {
    return n == 0 ? 0 : std::min(n - 1, static_cast<std::size_t>(q * static_cast<double>(n)));
}
// How many of n samples lie beyond quantile q.
inline std::size_t beyond(std::size_t n, double q) { return n == 0 ? 0 : n - 1 - rank(n, q); }
// The highest of p99, p90 and p50 that has at least `min_beyond` samples beyond it.
inline double tail_quantile(std::size_t n, std::size_t min_beyond = 10) {
    for (double q : {0.99, 0.90})
        if (beyond(n, q) >= min_beyond) return q;
    return 0.50;
}
// Quantile q of a sample, read as stats() reads it.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(rank(v.size(), q));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}
// "p99" for 0.99.
inline int percent(double q) { return static_cast<int>(q * 100.0 + 0.5); }

} // namespace bench
