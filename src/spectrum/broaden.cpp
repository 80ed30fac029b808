#include "spectrum/broaden.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "spectrum/exact_fp.h"  // last: applies to the code below

namespace quib {

namespace {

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

std::vector<PlacedLine> place_lines(std::span<const Line> lines, double imax, const SpectrumGrid& grid, int h) {
    std::vector<PlacedLine> placed;
    placed.reserve(lines.size());
    for (const Line& line : lines) {
        const std::int64_t first = profile_start(line, imax, grid, h);
        if (first != line_left_out) placed.push_back({first, line.intensity});
    }
    return placed;
}

void add_placed_lines(std::span<const PlacedLine> placed, std::span<const float> profile, std::int64_t first_point,
                      std::span<float> part) {
    // Each piece is cleared by the thread that adds its lines, just before:
    // the part's memory may be fresh (its pages are then first touched by
    // the threads side by side) and the piece is in that core's cache.
    const auto span = static_cast<std::int64_t>(profile.size());
    const auto end_point = first_point + static_cast<std::int64_t>(part.size());
    // The profile widened once to double (exactly the float values).
    const std::vector<double> prof(profile.begin(), profile.end());
    float* const s = part.data();
    const std::int64_t npieces = (end_point - first_point + broadening_piece - 1) / broadening_piece;

#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t piece = 0; piece < npieces; ++piece) {
        const std::int64_t lo = first_point + piece * broadening_piece;
        const std::int64_t hi = std::min(end_point, lo + broadening_piece);
        std::fill(s + (lo - first_point), s + (hi - first_point), 0.0f);
        for (const PlacedLine& line : placed) {
            const std::int64_t a = std::max(lo, line.first);
            const std::int64_t b = std::min(hi, line.first + span);
            if (a < b) add_profile(s + (a - first_point), prof.data() + (a - line.first), b - a, line.intensity);
        }
    }
}

std::vector<std::int64_t> balanced_grid_split(std::span<const PlacedLine> placed, int h, int parts) {
    const std::int64_t npts = spectrum_points;
    const std::int64_t npieces = (npts + broadening_piece - 1) / broadening_piece;
    const std::int64_t span = 2 * static_cast<std::int64_t>(h) + 1;
    // Work per piece: the points of every line's profile that fall in it,
    // and one for the piece itself (so that empty stretches are dealt too).
    std::vector<double> work(static_cast<std::size_t>(npieces), 1.0);
    for (const PlacedLine& line : placed) {
        const std::int64_t a = std::max<std::int64_t>(0, line.first);
        const std::int64_t b = std::min(npts, line.first + span);
        for (std::int64_t p = a / broadening_piece; a < b && p * broadening_piece < b; ++p) {
            const std::int64_t lo = std::max(a, p * broadening_piece);
            const std::int64_t hi = std::min(b, (p + 1) * broadening_piece);
            work[static_cast<std::size_t>(p)] += static_cast<double>(hi - lo);
        }
    }
    double total = 0.0;
    for (const double w : work) total += w;
    parts = std::max(parts, 1);
    std::vector<std::int64_t> bounds{0};
    double done = 0.0;
    for (std::int64_t p = 0; p < npieces && static_cast<int>(bounds.size()) < parts; ++p) {
        done += work[static_cast<std::size_t>(p)];
        // Cut after this piece once the parts so far hold their share.
        if (done >= total * static_cast<double>(bounds.size()) / static_cast<double>(parts))
            bounds.push_back(std::min(npts, (p + 1) * broadening_piece));
    }
    while (static_cast<int>(bounds.size()) < parts) bounds.push_back(npts);
    bounds.push_back(npts);
    return bounds;
}

std::size_t broaden(std::span<const Line> lines, double imax, const SpectrumGrid& grid, std::span<const float> profile,
                    int h, std::span<float> spec) {
    if (profile.empty() || spec.size() != static_cast<std::size_t>(spectrum_points)) return 0;
    const std::vector<PlacedLine> placed = place_lines(lines, imax, grid, h);
    add_placed_lines(placed, profile, 0, spec);
    return placed.size();
}

}  // namespace quib
