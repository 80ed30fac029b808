#include "spectrum/plot.h"

#include <algorithm>
#include <cmath>

#include "core/stop.h"
#include "spectrum/broaden.h"
#include "spectrum/spectrum_file.h"
#include "textio/log.h"

#include "spectrum/exact_fp.h"  // last: applies to the code below

namespace quib {

namespace {

void check_arguments(double mf, double lw, int nl) {
    if (!(mf > 0.0) || !std::isfinite(mf))
        stop_error("plot: the spectrometer frequency must be positive (-mf), not " + ff::general(mf));
    if (!(lw > 0.0) || !std::isfinite(lw))
        stop_error("plot: the line width must be positive (-lw), not " + ff::general(lw));
    if (nl < 0)
        stop_error("plot: the number of line-shape points must not be negative (-nl), not " + std::to_string(nl));
}

}  // namespace

void plot(double rmin, double rmax, std::vector<Line>& lines, double mf, double lw, const std::string& path,
          double scale, double poff, int nl) {
    if (lines.empty()) stop_error("internal error in plot");
    check_arguments(mf, lw, nl);

    // Range in ppm: the lines' own, or the one asked for, taken upward so
    // that a range given the way ppm axes are drawn ("-r 10 0") still gives
    // a grid that runs upward.
    double xmin = std::min(rmin, rmax), xmax = std::max(rmin, rmax);
    if (std::fabs(rmax - rmin) < 1.0e-6) {
        xmin = xmax = lines.front().pos;
        for (const Line& l : lines) {
            xmin = std::min(xmin, l.pos);
            xmax = std::max(xmax, l.pos);
        }
    }
    SpectrumGrid grid;
    grid.numin = (xmin - 1.0) * mf;
    const double numax = (xmax + 1.0) * mf;
    grid.width = numax - grid.numin;

    double imax = lines.front().inten;
    for (const Line& l : lines) imax = std::max(imax, l.inten);
    for (Line& l : lines) l.pos *= mf;

    log::free("Range (delta in ppm) ", grid.numin / mf, numax / mf);
    log::free("Range (delta in Hz)  ", grid.numin, numax);
    log::free("Min/max Int.      )  ", imax);
    log::free("computing spectrum ...");
    log::flush();

    grid.step = grid.width / static_cast<double>(spectrum_points);
    const double q = lw / grid.step;
    const int h = profile_half_width(nl);
    const std::vector<float> profile = lorentz_profile(q, h);

    std::vector<float> spec(static_cast<std::size_t>(spectrum_points), 0.0f);
    broaden(lines, imax, grid, profile, h, spec);

    // Area normalisation to 100. With no line on the grid the area is zero:
    // the spectrum stays zero (plus the offset) instead of dividing by it.
    double area = 0.0;
    for (const float v : spec) area += static_cast<double>(v) * grid.step;
    if (area == 0.0) {
        log::free("no line lies wholly on the spectrum grid: all intensities are written as zero");
    } else {
        const double factor = 100.0 / area;
        for (float& v : spec) v = static_cast<float>(static_cast<double>(v) * factor);
    }
    log::free("done.");
    log::free("writing output file ...");
    log::flush();

    write_spectrum_file(path, spec, grid.numin, grid.step, mf, scale, poff);
    log::free("done.");
}

}  // namespace quib
