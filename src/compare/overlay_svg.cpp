/*
 * Draws a measured spectrum, a computed one and their difference as the text of one SVG page.
 * overlay_svg takes the tallest counted value of both spectra, derives its two vertical scales
 * from it, and writes labels, shading, zero lines, three curves and the shift axis in that order.
 * SVG paints later elements over earlier ones, so the shading has to come before the curves. The
 * arrays share the grid's index, which rises with shift, while x on the page rises as shift falls,
 * so both functions turn the direction round.
 */
#include "compare/overlay_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "output/svg_plot.h"

namespace quib {

namespace {

// Page layout in pixels: the page and the plot's ends are quib.svg's
// (svg_plot.h).
constexpr double baseline_y = 200.0;      // zero of both spectra
// With the baseline at 200 the measured curve can rise to y = 60 and the mirrored one fall to y =
// 340, just above the difference strip, which spans 345 to 415.
constexpr double half_height = 140.0;     // the tallest value of either spectrum
constexpr double difference_y = 380.0;    // zero of the difference
constexpr double difference_half = 35.0;  // the tallest value of either spectrum, in the difference strip
constexpr double axis_y = 430.0;

// A curve through per-column minima and maxima (no narrow peak loses its
// top), `sign` +1 drawn upwards from `zero`, -1 downwards.
std::string curve(const ComparisonGrid& grid, std::span<const double> v, double zero, double scale,
                  const char* colour) {
    const double plot_width = svg_plot_right - svg_plot_left;
    const int ncol = static_cast<int>(plot_width) * svg_columns_per_pixel;
    const auto n = static_cast<std::int64_t>(v.size());
    // The path data open with a single M; SVG reads the coordinate pairs after the first as
    // line-to commands, so the loop only has to append pairs.
    std::string out = "<path fill=\"none\" stroke=\"" + std::string(colour) +
                      "\" stroke-width=\"1.1\" stroke-linejoin=\"round\" d=\"M";
    bool first = true;
    // Neighbouring columns share a rounded boundary, so no grid point is lost between them: 10
    // points in 4 columns give indices 9..7, 6..5, 4..2 and 1..0. With fewer points than columns a
    // range can come out empty or below 0, and the clamps then make it repeat a point. v must not
    // be empty.
    for (int c = 0; c < ncol; ++c) {
        // Column c runs from high to low shift: grid indices from n-1 down.
        auto to = static_cast<std::int64_t>(std::floor(static_cast<double>(n) * (ncol - c) / ncol)) - 1;
        auto from = static_cast<std::int64_t>(std::floor(static_cast<double>(n) * (ncol - c - 1) / ncol));
        to = std::clamp<std::int64_t>(to, 0, n - 1);
        from = std::clamp<std::int64_t>(from, 0, to);
        // The start value is taken whether or not the point is counted, so a column lying wholly
        // in an excluded range still adds one vertex and the line stays unbroken.
        double lo = v[static_cast<std::size_t>(to)], hi = lo;
        for (std::int64_t k = from; k <= to; ++k) {
            if (!grid.counted[static_cast<std::size_t>(k)]) continue;
            lo = std::min(lo, v[static_cast<std::size_t>(k)]);
            hi = std::max(hi, v[static_cast<std::size_t>(k)]);
        }
        const double x = svg_plot_left + (c + 0.5) / svg_columns_per_pixel;
        // Two vertices at the same x make a vertical stroke from minimum to maximum; a column with
        // a single value needs just one.
        for (const double value : {lo, hi}) {
            if (!first) out += ' ';
            first = false;
            append_svg_number(out, x, 1);
            out += ',';
            // SVG's y grows downwards, hence the subtraction; a negative scale mirrors the curve
            // below its zero line.
            append_svg_number(out, zero - value * scale, 1);
            if (lo == hi) break;
        }
    }
    out += "\"/>\n";
    return out;
}

}  // namespace

// Needs a computed value for each grid point and a grid of non-zero width, since x_of divides by
// that width.
std::string overlay_svg(const ComparisonGrid& grid, std::span<const double> computed, const std::string& title,
                        const std::string& subtitle) {
    const std::size_t n = grid.points();
    const double low = grid.first_ppm, high = grid.ppm(n - 1);
    const double width_ppm = high - low;
    const double plot_width = svg_plot_right - svg_plot_left;
    // The highest shift falls on the left edge: on a grid from 0 to 10 ppm, 7.5 ppm lies a quarter
    // of the way across.
    auto x_of = [&](double ppm) { return svg_plot_left + (high - ppm) / width_ppm * plot_width; };

    double tallest = 0.0;
    std::vector<double> difference(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Filled for excluded points too, because curve may read them; only counted points set the
        // scale.
        difference[k] = grid.measured[k] - computed[k];
        if (!grid.counted[k]) continue;
        tallest = std::max({tallest, std::fabs(grid.measured[k]), std::fabs(computed[k])});
    }
    // A tallest value of 7 gives 20 pixels per unit for the spectra and 5 for the difference. Two
    // flat spectra get scale 0 and lie on their zero lines, without a division by zero.
    const double scale = tallest > 0.0 ? half_height / tallest : 0.0;
    const double difference_scale = tallest > 0.0 ? difference_half / tallest : 0.0;

    std::string out;
    out.reserve(120000);
    append_svg_page_start(out, "quib-compare: " + title);
    append_svg_text(out, svg_plot_left, 30.0, "start", 16, title);
    append_svg_text(out, svg_plot_right, 30.0, "end", 13, subtitle, "#666");
    append_svg_text(out, svg_plot_left + 4.0, baseline_y - half_height - 4.0, "start", 13, "measured", "#1a1a1a");
    append_svg_text(out, svg_plot_left + 4.0, baseline_y + 16.0, "start", 13, "computed", "#b22222");
    append_svg_text(out, svg_plot_left + 4.0, difference_y - difference_half + 2.0, "start", 13,
                    "measured \u2212 computed", "#1f4e9a");

    // Excluded ranges shaded.
    for (std::size_t k = 0; k < n;) {
        if (grid.counted[k]) {
            ++k;
            continue;
        }
        std::size_t e = k;
        while (e + 1 < n && !grid.counted[e + 1]) ++e;
        // The run's last index has the highest shift and so gives the left edge. A run of one
        // point has no width, so the rectangle is drawn at least one pixel wide.
        const double left = x_of(grid.ppm(e)), right = x_of(grid.ppm(k));
        out += "<rect x=\"" + svg_number(left, 1) + "\" y=\"" + svg_number(baseline_y - half_height - 10.0, 1) +
               "\" width=\"" + svg_number(std::max(right - left, 1.0), 1) + "\" height=\"" +
               svg_number(difference_y + difference_half - (baseline_y - half_height - 10.0), 1) +
               "\" fill=\"#eeeeee\"/>\n";
        k = e + 1;
    }
    // Zero lines, then the curves.
    out += "<path fill=\"none\" stroke=\"#bbbbbb\" stroke-width=\"0.6\" d=\"M" + svg_number(svg_plot_left, 1) + "," +
           svg_number(baseline_y, 1) + "H" + svg_number(svg_plot_right, 1) + "M" + svg_number(svg_plot_left, 1) + "," +
           svg_number(difference_y, 1) + "H" + svg_number(svg_plot_right, 1) + "\"/>\n";
    out += curve(grid, grid.measured, baseline_y, scale, "#1a1a1a");
    out += curve(grid, computed, baseline_y, -scale, "#b22222");
    out += curve(grid, difference, difference_y, difference_scale, "#1f4e9a");

    // The shift axis, as quib.svg draws it.
    append_svg_shift_axis(out, low, high, axis_y);
    append_svg_text(out, 0.5 * (svg_plot_left + svg_plot_right), 488.0, "middle", 15, "\u03b4 / ppm");
    out += "</svg>\n";
    return out;
}

}  // namespace quib
