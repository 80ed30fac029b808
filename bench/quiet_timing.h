// Timing for the benchmarks of whole reads: the median wall time of repeated
// runs, with standard output (where the readers log) sent to /dev/null
// meanwhile so that the log neither costs time nor floods the report.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace quib::bench {

// Median wall time in seconds of `run` over `repeats` runs (at least one).
inline double quiet_median_seconds(const std::function<void()>& run, int repeats) {
    repeats = std::max(1, repeats);
    std::vector<double> times;
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ::dup2(::fileno(devnull), 1);
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(devnull);
    std::nth_element(times.begin(), times.begin() + repeats / 2, times.end());
    return times[static_cast<std::size_t>(repeats / 2)];
}

}  // namespace quib::bench
