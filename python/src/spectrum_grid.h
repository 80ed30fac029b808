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
// Every Lorentzian is summed directly, out to where its tail has fallen
// below 1e-8 of the strongest line's peak height (at least 50 line widths;
// the whole grid when that is nearer): the tails beyond add less than that
// per line. The result is the same whatever the number of threads.
std::vector<double> spectrum_on_grid(std::span<const Line> lines_hz, double line_width_hz, double first_hz,
                                     double step_hz, std::size_t points);

}  // namespace quib::python
