// The broadened spectrum and the spectrum file.
#pragma once

#include <string>
#include <vector>

#include "core/spin_system.h"

namespace quib {

// Broadens the lines with Lorentzians of full width at half height line_width (Hz)
// on a grid of 3,000,000 points and writes the spectrum file at `path`: one
// record (F12.6,E14.6) per point, the shift in ppm and the intensity
// (normalised to an area of 100) times `scale` plus `intensity_offset`.
//
// The range runs from the lower to the higher of range_min and range_max (ppm), or over
// the lines themselves when they differ by less than 1.0e-6, widened by 1 ppm
// on each side. `profile_points` sets the points of the profile table (2*(profile_points/2) + 1).
// Line positions are in ppm on entry and are converted to Hz in place.
//
// Stops with "internal error in plot" when there is no line, and with a
// message on a frequency, width or profile size that cannot make a spectrum.
void plot(double range_min, double range_max, std::vector<Line>& lines, double frequency_mhz, double line_width,
          const std::string& path, double scale, double intensity_offset, int profile_points);

}  // namespace quib
