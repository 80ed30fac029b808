// The ranges quib accepts for the values of a working directory and its
// command line. quib checks them where it reads a value; quib-prepare checks
// the values it is about to write against the same ranges, so that every
// directory it writes is one quib can read. Each range keeps the value finite
// and within the fixed-width fields and conversions that use it.
#pragma once

#include <string>
#include <string_view>

namespace quib {

struct ValueRange {
    double low;
    double high;
    std::string_view unit;  // with its leading blank, e.g. " MHz"; empty for pure numbers
};

// 1H frequency of the spectrometer (the Hz/ppm conversion).
inline constexpr ValueRange frequency_range{1.0e-3, 1.0e5, " MHz"};
// Line width (the line-shape table).
inline constexpr ValueRange line_width_range{1.0e-4, 1.0e5, " Hz"};
// Reference shielding of an element: wide enough for the heaviest nuclei,
// narrow enough for the shielding field of .quibrc.
inline constexpr ValueRange reference_shielding_range{-1.0e5, 1.0e5, " ppm"};
// Reference shift: every shift must stay within the spin-system files' field.
inline constexpr ValueRange reference_shift_range{-9999.0, 9999.0, " ppm"};
// Energies of the ensemble list (electronic, solvation, thermal terms):
// far beyond any molecule's energy, within the energy field of quib_pelk.
inline constexpr ValueRange energy_range{-1.0e7, 1.0e7, " Eh"};

// True when value is finite and lies in the range (bounds included).
bool within(double value, const ValueRange& range);

// Stops the run unless `within`: "<what>: <value> is outside <low> to <high><unit>".
void check_within(double value, const ValueRange& range, const std::string& what);

}  // namespace quib
