#pragma once
// Percentiles of a sample, for the board benchmarks.
#include <algorithm>
#include <cstdio>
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

} // namespace bench
