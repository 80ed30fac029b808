#include "spectrum_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quib::python {

namespace {

// Height, relative to the strongest line's peak, below which a tail is left out.
constexpr double tail_cut = 1.0e-8;
// A tail is never cut nearer than this many line widths from its line.
constexpr double shortest_reach = 50.0;
// Grid points one thread sums at a time.
constexpr std::size_t piece = 4096;

}  // namespace

std::vector<double> spectrum_on_grid(std::span<const Line> lines_hz, double line_width_hz, double first_hz,
                                     double step_hz, std::size_t points) {
    std::vector<double> out(points, 0.0);
    if (lines_hz.empty() || points == 0) return out;

    // Lines by position, each with the distance its tail reaches: where
    // I (w/2)^2 / d^2 falls to tail_cut of the strongest I.
    std::vector<Line> lines(lines_hz.begin(), lines_hz.end());
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.position < b.position; });
    double strongest = 0.0;
    for (const Line& l : lines) strongest = std::max(strongest, std::fabs(l.intensity));
    if (!(strongest > 0.0)) return out;
    const double half = 0.5 * line_width_hz;
    std::vector<double> reach(lines.size());
    double widest = 0.0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const double r = half * std::sqrt(std::fabs(lines[k].intensity) / (tail_cut * strongest));
        reach[k] = std::max(r, shortest_reach * line_width_hz);
        widest = std::max(widest, reach[k]);
    }

    const double scale = half / std::numbers::pi;  // Lorentzian of unit area
    const double half2 = half * half;
    const auto pieces = static_cast<std::int64_t>((points + piece - 1) / piece);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t p = 0; p < pieces; ++p) {
        const std::size_t lo = static_cast<std::size_t>(p) * piece;
        const std::size_t hi = std::min(points, lo + piece);
        const double lo_hz = first_hz + static_cast<double>(lo) * step_hz;
        const double hi_hz = first_hz + static_cast<double>(hi - 1) * step_hz;
        // The lines whose tails may reach this piece, in position order.
        const auto begin = std::lower_bound(lines.begin(), lines.end(), lo_hz - widest,
                                            [](const Line& l, double x) { return l.position < x; });
        const auto end = std::upper_bound(lines.begin(), lines.end(), hi_hz + widest,
                                          [](double x, const Line& l) { return x < l.position; });
        for (auto it = begin; it != end; ++it) {
            const std::size_t k = static_cast<std::size_t>(it - lines.begin());
            const double x0 = it->position, r = reach[k];
            if (x0 + r < lo_hz || x0 - r > hi_hz) continue;
            // Grid points within x0 +- r, clipped to this piece.
            const double from = std::max(std::ceil((x0 - r - first_hz) / step_hz), static_cast<double>(lo));
            const double to = std::min(std::floor((x0 + r - first_hz) / step_hz), static_cast<double>(hi - 1));
            if (!(from <= to)) continue;
            const auto a = static_cast<std::size_t>(from), b = static_cast<std::size_t>(to);
            const double weight = it->intensity * scale;
            for (std::size_t j = a; j <= b; ++j) {
                const double d = first_hz + static_cast<double>(j) * step_hz - x0;
                out[j] += weight / (d * d + half2);
            }
        }
    }
    return out;
}

}  // namespace quib::python
