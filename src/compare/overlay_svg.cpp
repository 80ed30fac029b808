#include "compare/overlay_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "output/svg_plot.h"

namespace quib {

namespace {

// Page layout in pixels: the size and margins of quib.svg.
constexpr int page_width = 1200;
constexpr int page_height = 500;
constexpr double plot_left = 50.0;
constexpr double plot_right = 1150.0;
constexpr double baseline_y = 200.0;      // zero of both spectra
constexpr double half_height = 140.0;     // the tallest value of either spectrum
constexpr double difference_y = 380.0;    // zero of the difference
constexpr double difference_half = 35.0;  // the tallest value of either spectrum, in the difference strip
constexpr double axis_y = 430.0;
constexpr int columns_per_pixel = 2;

const char* const font = "DejaVu Sans, Liberation Sans, Arial, Helvetica, sans-serif";

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

void text(std::string& out, double x, double y, const char* anchor, int size, const std::string& body,
          const char* colour = "#222") {
    out += "<text x=\"" + svg_number(x, 1) + "\" y=\"" + svg_number(y, 1) + "\" text-anchor=\"" + anchor +
           "\" font-size=\"" + std::to_string(size) + "\" fill=\"" + colour + "\">" + escaped(body) + "</text>\n";
}

// A curve through per-column minima and maxima (no narrow peak loses its
// top), `sign` +1 drawn upwards from `zero`, -1 downwards.
std::string curve(const ComparisonGrid& grid, std::span<const double> v, double zero, double scale,
                  const char* colour) {
    const double plot_width = plot_right - plot_left;
    const int ncol = static_cast<int>(plot_width) * columns_per_pixel;
    const auto n = static_cast<std::int64_t>(v.size());
    std::string out = "<path fill=\"none\" stroke=\"" + std::string(colour) +
                      "\" stroke-width=\"1.1\" stroke-linejoin=\"round\" d=\"M";
    bool first = true;
    for (int c = 0; c < ncol; ++c) {
        // Column c runs from high to low shift: grid indices from n-1 down.
        auto to = static_cast<std::int64_t>(std::floor(static_cast<double>(n) * (ncol - c) / ncol)) - 1;
        auto from = static_cast<std::int64_t>(std::floor(static_cast<double>(n) * (ncol - c - 1) / ncol));
        to = std::clamp<std::int64_t>(to, 0, n - 1);
        from = std::clamp<std::int64_t>(from, 0, to);
        double lo = v[static_cast<std::size_t>(to)], hi = lo;
        for (std::int64_t k = from; k <= to; ++k) {
            if (!grid.counted[static_cast<std::size_t>(k)]) continue;
            lo = std::min(lo, v[static_cast<std::size_t>(k)]);
            hi = std::max(hi, v[static_cast<std::size_t>(k)]);
        }
        const double x = plot_left + (c + 0.5) / columns_per_pixel;
        for (const double value : {lo, hi}) {
            if (!first) out += ' ';
            first = false;
            append_svg_number(out, x, 1);
            out += ',';
            append_svg_number(out, zero - value * scale, 1);
            if (lo == hi) break;
        }
    }
    out += "\"/>\n";
    return out;
}

}  // namespace

std::string overlay_svg(const ComparisonGrid& grid, std::span<const double> computed, const std::string& title,
                        const std::string& subtitle) {
    const std::size_t n = grid.points();
    const double low = grid.first_ppm, high = grid.ppm(n - 1);
    const double width_ppm = high - low;
    const double plot_width = plot_right - plot_left;
    auto x_of = [&](double ppm) { return plot_left + (high - ppm) / width_ppm * plot_width; };

    double tallest = 0.0;
    std::vector<double> difference(n);
    for (std::size_t k = 0; k < n; ++k) {
        difference[k] = grid.measured[k] - computed[k];
        if (!grid.counted[k]) continue;
        tallest = std::max({tallest, std::fabs(grid.measured[k]), std::fabs(computed[k])});
    }
    const double scale = tallest > 0.0 ? half_height / tallest : 0.0;
    const double difference_scale = tallest > 0.0 ? difference_half / tallest : 0.0;

    std::string out;
    out.reserve(120000);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(page_width) + "\" height=\"" +
           std::to_string(page_height) + "\" viewBox=\"0 0 " + std::to_string(page_width) + " " +
           std::to_string(page_height) + "\" font-family=\"" + font + "\">\n";
    out += "<title>quib-compare: " + escaped(title) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    text(out, plot_left, 30.0, "start", 16, title);
    text(out, plot_right, 30.0, "end", 13, subtitle, "#666");
    text(out, plot_left + 4.0, baseline_y - half_height - 4.0, "start", 13, "measured", "#1a1a1a");
    text(out, plot_left + 4.0, baseline_y + 16.0, "start", 13, "computed", "#b22222");
    text(out, plot_left + 4.0, difference_y - difference_half + 2.0, "start", 13, "measured \u2212 computed",
         "#1f4e9a");

    // Excluded ranges shaded.
    for (std::size_t k = 0; k < n;) {
        if (grid.counted[k]) {
            ++k;
            continue;
        }
        std::size_t e = k;
        while (e + 1 < n && !grid.counted[e + 1]) ++e;
        const double left = x_of(grid.ppm(e)), right = x_of(grid.ppm(k));
        out += "<rect x=\"" + svg_number(left, 1) + "\" y=\"" + svg_number(baseline_y - half_height - 10.0, 1) +
               "\" width=\"" + svg_number(std::max(right - left, 1.0), 1) + "\" height=\"" +
               svg_number(difference_y + difference_half - (baseline_y - half_height - 10.0), 1) +
               "\" fill=\"#eeeeee\"/>\n";
        k = e + 1;
    }
    // Zero lines, then the curves.
    out += "<path fill=\"none\" stroke=\"#bbbbbb\" stroke-width=\"0.6\" d=\"M" + svg_number(plot_left, 1) + "," +
           svg_number(baseline_y, 1) + "H" + svg_number(plot_right, 1) + "M" + svg_number(plot_left, 1) + "," +
           svg_number(difference_y, 1) + "H" + svg_number(plot_right, 1) + "\"/>\n";
    out += curve(grid, grid.measured, baseline_y, scale, "#1a1a1a");
    out += curve(grid, computed, baseline_y, -scale, "#b22222");
    out += curve(grid, difference, difference_y, difference_scale, "#1f4e9a");

    // The shift axis, as quib.svg draws it.
    out += "<path fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"1\" d=\"M" + svg_number(plot_left, 1) + "," +
           svg_number(axis_y, 1) + "H" + svg_number(plot_right, 1);
    const TickSpacing ticks = tick_spacing(width_ppm);
    const double minor = ticks.major / ticks.minor_per_major;
    const auto kfirst = static_cast<std::int64_t>(std::ceil(low / minor - 1e-9));
    const auto klast = static_cast<std::int64_t>(std::floor(high / minor + 1e-9));
    std::string labels;
    for (std::int64_t k = klast; k >= kfirst && klast - kfirst < 10000; --k) {
        const bool major = k % ticks.minor_per_major == 0;
        const double ppm = static_cast<double>(k) * minor;
        out += 'M';
        append_svg_number(out, x_of(ppm), 1);
        out += ',';
        append_svg_number(out, axis_y, 1);
        out += major ? "v7" : "v4";
        if (major) text(labels, x_of(ppm), axis_y + 24.0, "middle", 14, svg_number(ppm, ticks.decimals));
    }
    out += "\"/>\n";
    out += labels;
    text(out, 0.5 * (plot_left + plot_right), 488.0, "middle", 15, "\u03b4 / ppm");
    out += "</svg>\n";
    return out;
}

}  // namespace quib
