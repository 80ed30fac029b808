// What a chemist reads off the spectrum (quib.peaks): its maxima, its
// integration ranges with their integrals in nuclei, and one line per own
// spin group in journal style.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "output/multiplets.h"
#include "spectrum/plot.h"

namespace quib {

// Maxima are reported from this fraction of the tallest one.
inline constexpr double maximum_cut = 0.005;
// The spectrum counts as risen above its baseline from this fraction of its
// tallest maximum.
inline constexpr double baseline_cut = 0.001;

struct SpectrumMaximum {
    std::size_t index;  // grid point (0-based)
    double ppm;
    double hz;
    double height;  // in the units of the spectrum file (area 100)
};

// Local maxima of the spectrum at or above maximum_cut of its tallest value,
// from high to low ppm. A profile cut off at +-h points leaves a step where
// it ends; the maxima such steps make on a flank are no maxima of the
// spectrum and are left out: each comparison of neighbours is made with the
// steps of the lines (positions in Hz) taken out.
std::vector<SpectrumMaximum> spectrum_maxima(const BroadenedSpectrum& spectrum, std::span<const Line> lines);

struct IntegralRange {
    double high_ppm;  // where the spectrum rises above its baseline ...
    double low_ppm;   // ... and where it falls back
    double nuclei;    // its integral
};

// Runs of grid points above baseline_cut of the tallest value (runs closer
// than a line width joined), from high to low ppm. Each range's integral is
// the spectrum's area from the lowest point between it and its neighbour to
// the lowest point on its other side (the outer ranges to the ends of the
// grid), so that the integrals add up to the whole area; `nuclei_per_area`
// scales area to nuclei.
std::vector<IntegralRange> integration_ranges(const BroadenedSpectrum& spectrum, double nuclei_per_area);

// Nuclei per unit of area: the area (100) stands for the lines that made it
// onto the grid, and all lines together for `own_nuclei`.
double nuclei_per_area(const BroadenedSpectrum& spectrum, std::span<const Line> lines, double own_nuclei);

struct PeakTableInput {
    std::string nucleus;  // "1H", or empty
    std::string element;  // "H", or empty
    double frequency;     // MHz of the observed nucleus
    long long own_nuclei;
    std::string groups_source;  // the file the groups were described from
    std::vector<GroupDescription> groups;
};

// The whole file.
std::string peak_table_text(const BroadenedSpectrum& spectrum, std::span<const Line> lines,
                            const PeakTableInput& input);

}  // namespace quib
