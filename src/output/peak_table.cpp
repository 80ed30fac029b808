#include "output/peak_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "spectrum/broaden.h"
#include "textio/fortran_format.h"

namespace quib {

namespace {

// The steps that profile ends leave in the spectrum: at grid point b the
// value differs from that at b-1 by `jump` more than the smooth sum of the
// Lorentzians would. Sorted by point, one entry per point.
struct Step {
    std::int64_t at;
    double jump;
};

std::vector<Step> profile_steps(const BroadenedSpectrum& sp, std::span<const Line> lines) {
    std::vector<Step> steps;
    if (!(sp.profile_edge > 0.0) || !(sp.normalisation > 0.0)) return steps;
    const std::int64_t span = 2 * static_cast<std::int64_t>(sp.half_width) + 1;
    for (const Line& l : lines) {
        const std::int64_t first = profile_start(l, sp.imax, sp.grid, sp.half_width);
        if (first < 0) continue;
        const double s = l.intensity * sp.profile_edge * sp.normalisation;
        steps.push_back({first, s});          // the profile starts: a step up
        steps.push_back({first + span, -s});  // it ends: a step down
    }
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    std::vector<Step> merged;
    for (const Step& s : steps) {
        if (!merged.empty() && merged.back().at == s.at) {
            merged.back().jump += s.jump;
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

// Steps at points in (from, to].
double steps_between(const std::vector<Step>& steps, std::int64_t from, std::int64_t to) {
    auto it =
        std::upper_bound(steps.begin(), steps.end(), from, [](std::int64_t v, const Step& s) { return v < s.at; });
    double sum = 0.0;
    for (; it != steps.end() && it->at <= to; ++it) sum += it->jump;
    return sum;
}

// True when no point within +-w of k is higher than k once the steps
// between them are taken out, nor as high on its left (of a flat top made
// by rounding, the leftmost point counts).
bool highest_around(const std::vector<float>& v, const std::vector<Step>& steps, std::int64_t k, std::int64_t w) {
    const auto n = static_cast<std::int64_t>(v.size());
    const double top = v[static_cast<std::size_t>(k)];
    // Walking outward, the correction collects the steps passed.
    auto it_right =
        std::upper_bound(steps.begin(), steps.end(), k, [](std::int64_t x, const Step& s) { return x < s.at; });
    double correction = 0.0;
    for (std::int64_t m = k + 1; m <= std::min(n - 1, k + w); ++m) {
        while (it_right != steps.end() && it_right->at <= m) correction += (it_right++)->jump;
        if (static_cast<double>(v[static_cast<std::size_t>(m)]) - correction > top) return false;
    }
    auto it_left =
        std::upper_bound(steps.begin(), steps.end(), k, [](std::int64_t x, const Step& s) { return x < s.at; });
    correction = 0.0;
    for (std::int64_t m = k - 1; m >= std::max<std::int64_t>(0, k - w); --m) {
        // Stepping from m+1 to m passes the step at m+1.
        while (it_left != steps.begin() && std::prev(it_left)->at > m) correction -= (--it_left)->jump;
        if (static_cast<double>(v[static_cast<std::size_t>(m)]) - correction >= top) return false;
    }
    return true;
}

double ppm_at(const BroadenedSpectrum& sp, std::int64_t k) {
    return (sp.grid.lowest_hz + static_cast<double>(k) * sp.grid.step) / sp.frequency_mhz;
}

std::string trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

}  // namespace

std::vector<SpectrumMaximum> spectrum_maxima(const BroadenedSpectrum& sp, std::span<const Line> lines) {
    std::vector<SpectrumMaximum> found;
    const std::vector<float>& v = sp.values;
    const auto n = static_cast<std::int64_t>(v.size());
    if (n < 3) return found;
    const double tallest = *std::max_element(v.begin(), v.end());
    if (!(tallest > 0.0)) return found;
    const double cut = maximum_cut * tallest;
    const std::vector<Step> steps = profile_steps(sp, lines);
    // A real maximum is the highest point within an eighth of a line width.
    const auto window = std::max<std::int64_t>(2, static_cast<std::int64_t>(sp.line_width / sp.grid.step / 8.0));

    std::size_t next_step = 0;
    auto jump_at = [&](std::int64_t k) {
        while (next_step < steps.size() && steps[next_step].at < k) ++next_step;
        return next_step < steps.size() && steps[next_step].at == k ? steps[next_step].jump : 0.0;
    };
    auto value = [&](std::int64_t k) { return static_cast<double>(v[static_cast<std::size_t>(k)]); };
    // Differences to the previous point without the steps.
    double rise_before = value(1) - value(0) - jump_at(1);
    for (std::int64_t k = 1; k + 1 < n; ++k) {
        const double rise_after = value(k + 1) - value(k) - jump_at(k + 1);
        if (rise_before > 0.0 && rise_after <= 0.0 && value(k) >= cut) {
            bool top = true;
            if (rise_after == 0.0) {
                // A flat top (its first point stands for it): a maximum when
                // the next change is a fall.
                std::int64_t e = k + 1;
                double d = 0.0;
                while (e + 1 < n && (d = value(e + 1) - value(e) - steps_between(steps, e, e + 1)) == 0.0) ++e;
                top = d < 0.0;
            }
            if (top && highest_around(v, steps, k, window))
                found.push_back({static_cast<std::size_t>(k), ppm_at(sp, k),
                                 sp.grid.lowest_hz + static_cast<double>(k) * sp.grid.step, value(k)});
        }
        rise_before = rise_after;
    }
    std::reverse(found.begin(), found.end());  // high ppm first
    return found;
}

double nuclei_per_area(const BroadenedSpectrum& sp, std::span<const Line> lines, double own_nuclei) {
    double placed = 0.0, all = 0.0;
    for (const Line& l : lines) {
        all += l.intensity;
        if (profile_start(l, sp.imax, sp.grid, sp.half_width) >= 0) placed += l.intensity;
    }
    if (!(all > 0.0) || !(placed > 0.0)) return 0.0;
    return own_nuclei * placed / all / 100.0;
}

std::vector<IntegralRange> integration_ranges(const BroadenedSpectrum& sp, double nuclei_per_area) {
    std::vector<IntegralRange> ranges;
    const std::vector<float>& v = sp.values;
    const auto n = static_cast<std::int64_t>(v.size());
    if (n == 0) return ranges;
    const double tallest = *std::max_element(v.begin(), v.end());
    if (!(tallest > 0.0)) return ranges;
    const double cut = baseline_cut * tallest;

    // Runs above the baseline, joined when closer than a line width. A run
    // that never reaches a reported maximum's height is no range of its own:
    // its area goes to a neighbour.
    const auto join = std::max<std::int64_t>(1, static_cast<std::int64_t>(sp.line_width / sp.grid.step));
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // first, last point
    std::vector<double> run_top;
    for (std::int64_t k = 0; k < n; ++k) {
        if (!(v[static_cast<std::size_t>(k)] > cut)) continue;
        std::int64_t e = k;
        double top = v[static_cast<std::size_t>(k)];
        while (e + 1 < n && v[static_cast<std::size_t>(e + 1)] > cut) top = std::max<double>(top, v[++e]);
        if (!runs.empty() && k - runs.back().second <= join) {
            runs.back().second = e;
            run_top.back() = std::max(run_top.back(), top);
        } else {
            runs.emplace_back(k, e);
            run_top.push_back(top);
        }
        k = e;
    }
    std::size_t kept = 0;
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (run_top[r] >= maximum_cut * tallest) runs[kept++] = runs[r];
    runs.resize(kept);

    // Each run's share of the area: from the lowest point before it to the
    // lowest point after it.
    std::vector<std::int64_t> cuts{0};
    for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
        auto lowest = runs[r].second + 1;
        for (std::int64_t k = lowest; k < runs[r + 1].first; ++k)
            if (v[static_cast<std::size_t>(k)] < v[static_cast<std::size_t>(lowest)]) lowest = k;
        cuts.push_back(lowest);
    }
    cuts.push_back(n);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        double area = 0.0;
        for (std::int64_t k = cuts[r]; k < cuts[r + 1]; ++k)
            area += static_cast<double>(v[static_cast<std::size_t>(k)]);
        ranges.push_back(
            {ppm_at(sp, runs[r].second), ppm_at(sp, runs[r].first), area * sp.grid.step * nuclei_per_area});
    }
    std::reverse(ranges.begin(), ranges.end());  // high ppm first
    return ranges;
}

std::string peak_table_text(const BroadenedSpectrum& sp, std::span<const Line> lines, const PeakTableInput& in) {
    std::string out = "# quib.peaks: maxima, integrals and multiplets of the simulated spectrum\n";
    out += "# " + (in.nucleus.empty() ? std::string("NMR") : in.nucleus) + ", " + trimmed(ff::f(in.frequency, 14, 3)) +
           " MHz, line width " + trimmed(ff::f(sp.line_width, 12, 2)) + " Hz; Hz = ppm * " +
           trimmed(ff::f(sp.frequency_mhz, 14, 3)) + " (as in quib.dat and quib.lines)\n";

    out += "#\n# maxima of the spectrum above 0.5 % of the tallest; height in the units of quib.dat\n";
    out += "#        ppm              Hz        height\n";
    for (const SpectrumMaximum& m : spectrum_maxima(sp, lines)) {
        ff::append_f(out, m.ppm, 12, 4);
        ff::append_f(out, m.hz, 16, 3);
        ff::append_e(out, m.height, 14, 6);
        out += '\n';
    }

    const double scale = nuclei_per_area(sp, lines, static_cast<double>(in.own_nuclei));
    out += "#\n# integration ranges: where the spectrum rises above 0.1 % of its tallest maximum, from high to low\n";
    out += "# ppm; integral: the area from the lowest point before the range to the lowest point after it, in\n";
    out += "# nuclei (the whole area stands for the " + std::to_string(in.own_nuclei) +
           " own nuclei of the spin systems)\n";
    out += "#       from          to    integral\n";
    for (const IntegralRange& r : integration_ranges(sp, scale)) {
        ff::append_f(out, r.high_ppm, 12, 4);
        ff::append_f(out, r.low_ppm, 12, 4);
        ff::append_f(out, r.nuclei, 12, 2);
        out += '\n';
    }

    out +=
        "#\n# multiplets, first order, of the own spin groups of <" + in.groups_source + ">, from high to low shift\n";
    for (const GroupDescription& g : in.groups) out += journal_style(g, in.element) + '\n';
    return out;
}

}  // namespace quib
