// The profile-table broadening of quib.dat (nl 35001) against the full line
// shape (FFT), on the spectrum grid of 3,000,000 points, for line lists of
// 10,000, 140,000 and 6.7 million lines. Prints medians of repeated runs (the
// largest list: `big_repeats` runs, default 1) and their ratio.
//
//   bench_line_shape [repeats] [big_repeats]
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "quiet_timing.h"
#include "spectrum/broaden.h"
#include "spectrum/full_line_shape.h"

namespace {

// Lines like those of a 16-spin system at 400 MHz: clustered around 16
// shifts between 0.8 and 7.5 ppm (within some 40 Hz of each), intensities
// spread over six decades (the weakest below the profile table's cut).
std::vector<quib::Line> system_lines(std::size_t count) {
    std::mt19937_64 rng(16);
    std::uniform_int_distribution<int> spin(0, 15);
    std::normal_distribution<double> offset(0.0, 15.0);
    std::uniform_real_distribution<double> lg(-6.0, 0.0);
    std::vector<quib::Line> lines(count);
    for (auto& l : lines) {
        const double shift = 0.8 + 6.7 * spin(rng) / 15.0;
        l = {shift * 400.0 + offset(rng), std::pow(10.0, lg(rng))};
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int big_repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

    // The grid of an automatic range over 0.8..7.5 ppm at 400 MHz.
    quib::SpectrumGrid grid;
    grid.lowest_hz = (0.8 - 1.0) * 400.0;
    grid.width = (7.5 + 1.0) * 400.0 - grid.lowest_hz;
    grid.step = grid.width / quib::spectrum_points;
    const double line_width = 1.0;
    const int h = quib::profile_half_width(35001);
    const std::vector<float> profile = quib::lorentz_profile(line_width / grid.step, h);
    const quib::UniformGrid full_grid{grid.lowest_hz, grid.step, static_cast<std::size_t>(quib::spectrum_points)};

    std::printf("bench_line_shape: %d threads, %d repeats (%d for 6.7 million lines)\n", omp_get_max_threads(), repeats,
                big_repeats);
    std::printf("%12s %18s %18s %10s\n", "lines", "profile table s", "full shape s", "ratio");
    for (const std::size_t count : {std::size_t{10'000}, std::size_t{140'000}, std::size_t{6'700'000}}) {
        const std::vector<quib::Line> lines = system_lines(count);
        double imax = 0.0;
        for (const auto& l : lines) imax = std::max(imax, l.intensity);
        const int runs = count > 1'000'000 ? big_repeats : repeats;
        const double table = quib::bench::quiet_median_seconds(
            [&] {
                std::vector<float> spec(quib::spectrum_points, 0.0f);
                quib::broaden(lines, imax, grid, profile, h, spec);
            },
            runs);
        const double full =
            quib::bench::quiet_median_seconds([&] { quib::full_line_shape(lines, line_width, full_grid); }, runs);
        std::printf("%12zu %18.3f %18.3f %10.1f\n", count, table, full, table / full);
        std::fflush(stdout);
    }
    return 0;
}
