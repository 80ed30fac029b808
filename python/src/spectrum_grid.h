// The spectrum of a line list on a uniform grid, for the Python module.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/spin_system.h"

namespace quib::python {

// The sum of the lines' Lorentzians (full width at half height
// line_width_hz, each of area equal to its line's intensity, per Hz) at the
// points first_hz + k*step_hz, k = 0..points-1, line positions in Hz: the
// full line shape of the programs' further outputs, with no cut-off and no
// line left out.
std::vector<double> spectrum_on_grid(std::span<const Line> lines_hz, double line_width_hz, double first_hz,
                                     double step_hz, std::size_t points);

}  // namespace quib::python
