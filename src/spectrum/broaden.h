// Lorentzian broadening of a line list on the fixed spectrum grid.
//
// The spectrum and the profile table are single precision; every addition is
// done in double and stored back to float, line by line in list order. The
// grid is split into pieces that threads take in turn; each piece adds every
// line that touches it in list order, so every grid point sees exactly the
// additions of a one-thread run, in the same order: the spectrum is
// bit-identical whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/spin_system.h"

namespace quib {

inline constexpr int spectrum_points = 3'000'000;

// Lines whose intensity relative to the strongest line is below this (the
// single-precision value of 1.0e-5) are left out.
inline constexpr double relative_intensity_cut = static_cast<double>(1.0e-5f);

// The grid of the spectrum: point k (1-based) lies at lowest_hz + (k-1)*step Hz.
struct SpectrumGrid {
    double lowest_hz = 0.0;  // Hz
    double width = 0.0;      // Hz, highest_hz - lowest_hz
    double step = 0.0;       // Hz per grid point, width / spectrum_points
};

// Half width h of the profile table for profile_points points: profile_points/2 (2h+1 points).
inline int profile_half_width(int profile_points) {
    return profile_points / 2;
}

// Lorentzian of full width at half height q grid points, sampled at the
// offsets x = -h..h (stored at index x + h): q^2 / (q^2 + 4 x^2), computed in
// double and stored as float. Empty when no line could fit the grid (2h + 1 >
// spectrum_points), since then nothing would ever be added.
std::vector<float> lorentz_profile(double q, int h);

// profile_start of a line that adds nothing to the grid.
inline constexpr std::int64_t line_left_out = std::numeric_limits<std::int64_t>::min();

// The 0-based grid index where the profile of a line (position in Hz)
// starts (negative when it starts before the grid), or line_left_out: below
// the relative cut against `imax`, or with no point of its profile on the
// grid. The centre is the grid point at or below the line.
std::int64_t profile_start(const Line& line, double imax, const SpectrumGrid& grid, int h);

// A line that made it onto the grid: its profile starts at grid index
// `first` (0-based, negative when it starts before the grid) and covers
// 2h + 1 points, of which those on the grid are added.
struct PlacedLine {
    std::int64_t first;
    double intensity;
};

// Grid points per piece of work: a piece of the spectrum and the matching
// part of the profile stay in the core's cache while all lines are added.
inline constexpr std::int64_t broadening_piece = 16384;

// The lines (positions in Hz) that add something to the grid, in list order.
std::vector<PlacedLine> place_lines(std::span<const Line> lines, double imax, const SpectrumGrid& grid, int h);

// Sets the grid points first_point .. first_point + part.size() - 1, held
// in `part` (its values on entry do not matter), to the sum of the placed
// lines, added in list order, each sum in double stored as float. Every point sees the additions of the whole-grid
// run in the same order, so the parts of a grid split anywhere join into the
// same values.
void add_placed_lines(std::span<const PlacedLine> placed, std::span<const float> profile, std::int64_t first_point,
                      std::span<float> part);

// Splits the grid into `parts` ranges of consecutive points with about equal
// broadening work, cut at piece boundaries: part k is bounds[k] ..
// bounds[k+1] - 1 (bounds has parts + 1 entries, from 0 to
// spectrum_points; a part may be empty).
std::vector<std::int64_t> balanced_grid_split(std::span<const PlacedLine> placed, int h, int parts);

// Sets `spec` (spectrum_points values, whatever they hold on entry) to the
// broadened lines (positions in Hz). Lines below the relative cut against `imax` are left out; a line near the
// ends of the grid (or beyond them) adds the part of its profile that lies
// on the grid. Returns the number of lines that added something.
std::size_t broaden(std::span<const Line> lines, double imax, const SpectrumGrid& grid, std::span<const float> profile,
                    int h, std::span<float> spec);

}  // namespace quib
