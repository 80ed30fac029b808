// The measured spectrum a computed one is compared with: JCAMP-DX files as
// NMR instruments and viewers export them, or two-column text (ppm,
// intensity).
#pragma once

#include <string>
#include <vector>

namespace quib {

// One-dimensional data as a JCAMP-DX file gives them: abscissas in the
// file's X units (factors applied), ordinates with their factor applied.
struct JcampData {
    std::vector<double> x;
    std::vector<double> y;
    std::string x_units;               // upper case as written: "HZ", "PPM", "1/CM", "SECONDS", ...
    std::string data_type;             // ##DATA TYPE, upper case
    double observe_frequency = 0.0;    // ##.OBSERVE FREQUENCY in MHz; 0 when absent
    long shift_reference_point = 0;    // ##.SHIFT REFERENCE: the (1-based) point ...
    double shift_reference_ppm = 0.0;  // ... and its shift; point 0 when absent
};

// Reads the first one-dimensional data table of a JCAMP-DX file: an XYDATA
// table (X++(Y..Y)) with FIRSTX, LASTX and NPOINTS, an XYPOINTS table
// (XY..XY), or the real page (X++(R..R)) of an NTUPLES block. Ordinates may
// be AFFN or compressed (ASDF: SQZ, DIF with its Y check, DUP); the
// abscissas written at the start of data lines are not used, the points lie
// evenly from the first to the last abscissa. Stops with a message naming the
// file (and the line) when the file holds no such table, a data line does not
// decode, a Y check fails or the number of ordinates differs from the one
// declared.
JcampData read_jcamp(const std::string& path);

// Points in ascending order of shift.
struct MeasuredSpectrum {
    std::vector<double> ppm;
    std::vector<double> intensity;
};

// The shift axis of JCAMP-DX data: PPM as it stands, HZ divided by the
// observe frequency; a shift reference (point and shift) then sets the
// offset. Stops on other units, an FID and a missing frequency.
MeasuredSpectrum measured_from_jcamp(const JcampData& data, const std::string& path);

// A measured spectrum from `path`: JCAMP-DX when its first non-blank line
// starts with "##", else two-column text: per line the shift in ppm and the
// intensity (blanks, tabs, commas or semicolons between them; further
// columns are ignored; lines starting with '#' and blank lines are passed
// over). Stops naming the file and line on a line that does not read, and
// when fewer than 16 points remain or the shifts are not all distinct.
MeasuredSpectrum read_measured_spectrum(const std::string& path);

}  // namespace quib
