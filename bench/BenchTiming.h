#pragma once

// Wall-clock timing shared by the benchmarks.

#include <algorithm>
#include <chrono>
#include <functional>

namespace vantrel::bench {

// Seconds AAction takes.
inline double Seconds(const std::function<void()>& AAction) {
    const auto start = std::chrono::steady_clock::now();
    AAction();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of ARuns runs.
inline double BestOf(int ARuns, const std::function<void()>& AAction) {
    double best = 1e300;
    for (int i = 0; i < ARuns; ++i)
        best = std::min(best, Seconds(AAction));
    return best;
}

} // namespace vantrel::bench
