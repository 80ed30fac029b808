// The broadened spectrum and the spectrum file.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "spectrum/broaden.h"

namespace quib {

// The broadened spectrum for writers of further files: always the full line
// shape (the exact sum of the Lorentzians, see full_line_shape.h), whatever
// profile quib.dat was written with.
struct BroadenedSpectrum {
    std::vector<float> values;   // spectrum_points values, normalised to an area of 100
    SpectrumGrid grid;           // point k (0-based) at grid.lowest_hz + k*grid.step Hz
    double frequency_mhz = 0.0;  // MHz: ppm = Hz / frequency_mhz
    double line_width = 0.0;     // line width (full width at half height), Hz
    double xmin = 0.0;           // plot range in ppm before the 1 ppm widening
    double xmax = 0.0;
    bool range_of_lines = true;  // the range is that of the lines (no -r range)
    double imax = 0.0;           // strongest line
    double normalisation = 0.0;  // factor applied to the sum of Lorentzians (100 / area)
    // The values the spectrum file holds (area 100, before its scale and
    // offset) when it was written with the cut profile; empty when the file
    // holds the full line shape itself (then `values` are its values).
    std::vector<float> file_values;
};

// Fills `spec` (spectrum_points values, whatever they hold on entry) with the placed
// lines and the cut profile as add_placed_lines does on the whole grid, the
// work spread over processes.
using SpreadBroadening =
    std::function<void(std::span<const PlacedLine> placed, std::span<const float> profile, std::span<float> spec)>;

// Broadens the lines with Lorentzians of full width at half height line_width (Hz)
// on a grid of 3,000,000 points and writes the spectrum file at `path`: one
// record (F12.6,E14.6) per point, the shift in ppm and the intensity
// (normalised to an area of 100) times `scale` plus `intensity_offset`.
//
// The range runs from the lower to the higher of range_min and range_max (ppm), or over
// the lines themselves when they differ by less than 1.0e-6, widened by 1 ppm
// on each side. `profile_points` sets the points of the profile table (2*(profile_points/2) + 1);
// a line near the ends of the grid adds the part of its profile on the grid.
// With `full_shape` the file holds the full line shape instead (every line's
// whole Lorentzian, no table). Line positions are in ppm on entry and are
// converted to Hz in place.
//
// Stops with "internal error in plot" when there is no line, and with a
// message on a frequency, width or profile size that cannot make a spectrum.
//
// With `keep`, the full-shape spectrum on the same grid (without scale and
// offset) is left there after the file is written. With `spread`, the cut
// profile's broadening is done by it.
void plot(double range_min, double range_max, std::vector<Line>& lines, double frequency_mhz, double line_width,
          const std::string& path, double scale, double intensity_offset, int profile_points,
          BroadenedSpectrum* keep = nullptr, bool full_shape = false, const SpreadBroadening& spread = {});

}  // namespace quib
