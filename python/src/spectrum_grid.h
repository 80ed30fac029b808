// The spectrum of a line list on a uniform grid, for the Python module.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/spin_system.h"

namespace quib::python {

// The sum of the lines' Lorentzians (full width at half height
// line_width_hz, each of area equal to its line's intensity, per Hz) at the
// points first_hz + k*step_hz, k = 0..points-1. Line positions are in Hz.
//
// Lines on the grid are summed exactly over the whole grid (a convolution
// by FFT of a Taylor expansion in each line's offset from its grid point,
// accurate to about 1e-13), when the grid resolves the line width (a step of
// at most half the line width). Lines off the grid, and every line of a
// coarser grid, are summed directly, out to where a tail has fallen below
// 1e-8 of the strongest line's peak height (at least 50 line widths).
std::vector<double> spectrum_on_grid(std::span<const Line> lines_hz, double line_width_hz, double first_hz,
                                     double step_hz, std::size_t points);

}  // namespace quib::python
