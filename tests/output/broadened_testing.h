// Broadened spectra for the tests of the written files: plot run on a line
// list with its spectrum kept (the spectrum file goes to /dev/null).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "spectrum/plot.h"

namespace quib::testing_support {

struct Broadened {
    BroadenedSpectrum spectrum;
    std::vector<Line> lines;  // in Hz, as plot leaves them
};

// Lines in ppm; the plot range as -r gives it (equal values: the lines' range).
inline Broadened broadened(std::vector<Line> lines_ppm, double frequency_mhz = 400.0, double line_width = 1.0,
                           int profile_points = 35001, double range_min = 0.0, double range_max = 0.0) {
    Broadened b;
    b.lines = std::move(lines_ppm);
    testing::internal::CaptureStdout();
    plot(range_min, range_max, b.lines, frequency_mhz, line_width, "/dev/null", 1.0, 0.0, profile_points, &b.spectrum);
    testing::internal::GetCapturedStdout();
    return b;
}

// Parses a decimal into integer units of 1e-9 ("-40.527343750" -> -40527343750).
inline long long nano_units(const std::string& text) {
    const bool negative = text[0] == '-';
    const std::string body = negative ? text.substr(1) : text;
    const std::size_t dot = body.find('.');
    std::string fraction = dot == std::string::npos ? "" : body.substr(dot + 1);
    fraction.resize(9, '0');
    const long long value = std::stoll(body.substr(0, dot)) * 1000000000LL + std::stoll(fraction);
    return negative ? -value : value;
}

}  // namespace quib::testing_support
