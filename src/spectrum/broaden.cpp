#include "spectrum/broaden.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "spectrum/exact_fp.h"  // last: applies to the code below

namespace quib {

namespace {

// A line that made it onto the grid: its profile starts at grid index
// `first` (0-based, negative when it starts before the grid) and covers
// 2h + 1 points, of which those on the grid are added.
struct PlacedLine {
    std::int64_t first;
    double intensity;
};

// Grid points per piece of work: a piece of the spectrum and the matching
// part of the profile stay in the core's cache while all lines are added.
constexpr std::int64_t piece_points = 16384;

// One line's contribution to n consecutive points: each sum in double,
// stored as float.
QUIB_VECTOR_CLONES void add_profile(float* __restrict spec, const double* __restrict prof, std::int64_t n,
                                    double inten) {
    for (std::int64_t j = 0; j < n; ++j) spec[j] = static_cast<float>(static_cast<double>(spec[j]) + inten * prof[j]);
}

}  // namespace

std::vector<float> lorentz_profile(double q, int h) {
    if (h < 0 || 2 * static_cast<std::int64_t>(h) + 1 > spectrum_points) return {};
    std::vector<float> prof(2 * static_cast<std::size_t>(h) + 1);
    const double q2 = q * q;
    for (int x = -h; x <= h; ++x) {
        const double xd = x;
        prof[static_cast<std::size_t>(x + h)] = static_cast<float>(q2 / (q2 + 4.0 * xd * xd));
    }
    return prof;
}

std::int64_t profile_start(const Line& line, double imax, const SpectrumGrid& grid, int h) {
    // The centre index is that of the grid point at or below the line (on
    // the grid: truncated toward zero); the test on the double keeps NaN and
    // huge positions out before any conversion to an integer.
    const auto npts = static_cast<std::int64_t>(spectrum_points);
    if (line.intensity / imax < relative_intensity_cut) return line_left_out;
    const double c = std::floor((line.position - grid.lowest_hz) / grid.width * static_cast<double>(npts));
    if (!(c >= -static_cast<double>(h) && c <= static_cast<double>(npts - 1 + h))) return line_left_out;
    return static_cast<std::int64_t>(c) - h;
}

std::size_t broaden(std::span<const Line> lines, double imax, const SpectrumGrid& grid, std::span<const float> profile,
                    int h, std::span<float> spec) {
    if (profile.empty() || spec.size() != static_cast<std::size_t>(spectrum_points)) return 0;
    const std::int64_t npts = spectrum_points;
    const std::int64_t span = 2 * static_cast<std::int64_t>(h) + 1;

    // Which lines land on the grid, in list order.
    std::vector<PlacedLine> placed;
    placed.reserve(lines.size());
    for (const Line& line : lines) {
        const std::int64_t first = profile_start(line, imax, grid, h);
        if (first != line_left_out) placed.push_back({first, line.intensity});
    }

    // The profile widened once to double (exactly the float values).
    const std::vector<double> prof(profile.begin(), profile.end());
    float* const s = spec.data();
    const std::int64_t npieces = (npts + piece_points - 1) / piece_points;

#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t piece = 0; piece < npieces; ++piece) {
        const std::int64_t lo = piece * piece_points;
        const std::int64_t hi = std::min(npts, lo + piece_points);
        for (const PlacedLine& line : placed) {
            const std::int64_t a = std::max(lo, line.first);
            const std::int64_t b = std::min(hi, line.first + span);
            if (a < b) add_profile(s + a, prof.data() + (a - line.first), b - a, line.intensity);
        }
    }
    return placed.size();
}

}  // namespace quib
