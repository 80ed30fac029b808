// The full line shape of a line list: the exact sum of the Lorentzians of
// all lines, with no cut-off and no line left out, on any uniform grid.
//
// Positions, line width and grid share one unit (Hz for quib's spectra; the
// code does not depend on which). The time grows with the grid, not with the
// number of lines: the lines are placed on a working grid of at most a 64th
// of the line width (the grid itself, refined, or every k-th of its points
// with four-point interpolation in between), each spread over its four
// nearest points so that its area and centre (and its second and third
// moments) stay exact, and convolved with the Lorentzian by FFT (FFTW in
// single precision, on the OpenMP threads; the Lorentzian's transform in
// closed form). The convolution is padded and what the periodic images of
// the lines add is taken out again, so nothing wraps around; lines far
// outside the grid add their smooth tails through a Chebyshev interpolant
// of their exact sum.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/spin_system.h"

namespace quib {

// A uniform grid: point k (0-based, k < points) lies at first + k*step.
struct UniformGrid {
    double first = 0.0;
    double step = 0.0;  // > 0 when points > 1
    std::size_t points = 0;
};

// The spectrum of the lines at every grid point:
//   value(x) = sum_i intensity_i * (w/2) / (pi * ((x - position_i)^2 + (w/2)^2)),
// w the line width (full width at half height): each line's profile has
// unit area, so a line's area is its intensity (values are intensity per
// unit of the axis). Accurate to about 1e-5 of the tallest value whatever
// the grid's step (a grid coarser than the line width is refined inside);
// values below about 1e-6 of the tallest carry the transforms' rounding.
//
// Stops with a message on a line width or step that is not positive and
// finite, or on a line whose position or intensity is not finite.
std::vector<double> full_line_shape(std::span<const Line> lines, double line_width, const UniformGrid& grid);

// One line's profile value at distance `offset` from its centre (unit area).
double lorentzian(double offset, double line_width);

}  // namespace quib
