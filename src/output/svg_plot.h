// The spectrum drawn as a chemist draws it (quib.svg): a plain SVG picture
// of 1200 x 500 with the shift axis running from high to low ppm, ticks and
// labels, the broadened spectrum as a curve, the line positions as short
// sticks beneath it and the integrals under the axis.
#pragma once

#include <span>
#include <string>

#include "core/spin_system.h"
#include "spectrum/plot.h"

namespace quib {

// The shown range in ppm: the -r range as it is, or the range of the lines
// with a margin (5 % of it, at least 0.1 ppm, at most the 1 ppm by which the
// grid is wider).
struct PpmRange {
    double low;
    double high;
};
PpmRange shown_range(const BroadenedSpectrum& spectrum);

// The page of quib's pictures (quib.svg and quib-compare's overlay), in
// pixels: its size, the left and right ends of the plot, and the curve
// samples (a column's minimum and maximum) per pixel.
inline constexpr int svg_page_width = 1200;
inline constexpr int svg_page_height = 500;
inline constexpr double svg_plot_left = 50.0;
inline constexpr double svg_plot_right = 1150.0;
inline constexpr int svg_columns_per_pixel = 2;

// Starts a picture on that page: the XML declaration, the svg element with
// the pictures' font, `title` (escaped) as its title, a white background.
void append_svg_page_start(std::string& out, const std::string& title);

// A text element at (x, y) (anchor "start", "middle" or "end"), its body
// escaped for XML.
void append_svg_text(std::string& out, double x, double y, const char* anchor, int size, const std::string& body,
                     const char* colour = "#222");

// The shift axis at height y: a line from the plot's left to its right end,
// ticks from `high` ppm (left) to `low` ppm (right), the major ones labelled
// (tick_spacing); the caller adds the axis title.
void append_svg_shift_axis(std::string& out, double low, double high, double y);

// A coordinate or label of an SVG picture: fixed point with `decimals`
// decimals, a value that rounds to zero without its sign.
void append_svg_number(std::string& out, double v, int decimals);
std::string svg_number(double v, int decimals);

// Major tick spacing (1, 2 or 5 times a power of ten) for about ten labels
// over `width` ppm, and the number of minor intervals between two majors.
struct TickSpacing {
    double major;
    int minor_per_major;
    int decimals;  // of the labels
};
TickSpacing tick_spacing(double width);

// The picture. `lines` are in Hz (as plot leaves them); `active_element` as
// for the JCAMP-DX file names the nucleus in the title and on the axis. With
// nuclei_per_intensity > 0 and a proton spectrum (active_element 1) the
// integration ranges of the peak table are drawn under the axis with their
// integrals in nuclei; labels that would
// overlap go to a second row, and where that is taken too, join their
// neighbour's label (one value for the ranges together).
// `multiplet_centres_ppm` part the ranges as in the peak table.
std::string svg_spectrum(const BroadenedSpectrum& spectrum, std::span<const Line> lines, int active_element,
                         double nuclei_per_intensity = 0.0, std::span<const double> multiplet_centres_ppm = {});

}  // namespace quib
