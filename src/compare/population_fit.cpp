/*
 * Fits conformer populations, and a shift correction with them, so that the spectrum of the
 * averaged spin system resembles a measured one. read_conformer_systems loads the spin systems and
 * their starting weights; AveragedSpectrum averages them for a trial set of weights, solves the
 * result and returns corrected lines. fit_populations puts those lines on the grid, scores them
 * and drives a simplex search from two starting points; write_fitted_ensemble then copies the
 * ensemble list with the new populations. Conformer numbers, reference weights, systems and fitted
 * populations all share one index, so their order must stay the same throughout.
 */
#include "compare/population_fit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>

#include "core/stop.h"
#include "input/ensemble.h"
#include "solver/solve.h"
#include "spins/conformer_spins.h"
#include "spins/fragmentation.h"
#include "spins/spin_file.h"
#include "textio/atomic_write.h"
#include "textio/fields.h"
#include "textio/log.h"
#include "textio/number_scan.h"
#include "textio/text_file.h"

namespace quib {

namespace {

// Systems up to this size are solved whole (quib's default largest size).
constexpr int largest_whole_system = 14;
// Conformers below this population take no part in quib's average.
constexpr double population_threshold = 1.0e-5;

// Accepts the value joined to the key or as the next field, "T=310" or "T= 310", and ignores text
// after '#'. The first value that reads as one positive number wins; anything else is passed over
// and the search goes on.
double temperature_of(const std::string& dir) {
    TextFile file;
    if (!file.open(path_in(dir, ".quibrc"))) return 298.15;
    std::string line;
    while (getline(file, line) == 0) {
        const std::vector<std::string> f = parse(compact(line.substr(0, line.find('#'))));
        for (std::size_t i = 0; i < f.size(); ++i) {
            std::string value;
            if (f[i] == "T=" && i + 1 < f.size())
                value = f[i + 1];
            else if (f[i].rfind("T=", 0) == 0 && f[i].size() > 2)
                value = f[i].substr(2);
            if (value.empty()) continue;
            const std::vector<double> v = read_numbers(value);
            if (v.size() == 1 && v[0] > 0.0) return v[0];
        }
    }
    return 298.15;
}

// Runs `work` with the log of the steps it calls kept out of the output.
template <typename Work>
void quietly(Work&& work) {
    // The captured text is dropped. The earlier pointer must be put back on both the normal and
    // the throwing path, since it would otherwise point at this local string after it is gone;
    // putting back the earlier value also lets calls nest.
    std::string kept;
    std::string* before = log::capture;
    log::capture = &kept;
    try {
        work();
    } catch (...) {
        log::capture = before;
        throw;
    }
    log::capture = before;
}

// Nelder-Mead minimisation of f from x0 with initial steps `step`.
std::vector<double> nelder_mead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x0,
                                const std::vector<double>& step, int max_evaluations) {
    // Keeps n + 1 trial points p with their values v, and replaces the worst one until the values
    // agree or the budget is spent. n must be at least 1.
    const std::size_t n = x0.size();
    std::vector<std::vector<double>> p(n + 1, x0);
    std::vector<double> v(n + 1);
    // Point 0 stays at x0 and each other point is moved along one axis: (0.5, 0.5) with steps 0.15
    // adds (0.65, 0.5) and (0.5, 0.65). A zero step would leave the search without that direction.
    for (std::size_t i = 0; i < n; ++i) p[i + 1][i] += step[i];
    int evaluations = 0;
    for (std::size_t i = 0; i <= n; ++i) v[i] = f(p[i]), ++evaluations;
    // The budget is checked between rounds only. A round that ends in a shrink costs n + 2
    // evaluations, so the total can pass the limit by up to n + 1.
    while (evaluations < max_evaluations) {
        std::vector<std::size_t> order(n + 1);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
        const std::size_t best = order.front(), worst = order.back(), second = order[n - 1];
        // An absolute tolerance on the function value, not on the distance between the points.
        if (std::fabs(v[worst] - v[best]) < 1e-7) break;
        std::vector<double> centre(n, 0.0);
        for (std::size_t i = 0; i <= n; ++i)
            if (i != worst)
                for (std::size_t j = 0; j < n; ++j) centre[j] += p[i][j] / static_cast<double>(n);
        // Walks the line through the worst point (t = 1) and the centre of the others (t = 0). In
        // one dimension, with the worst at 1 and the centre at 3, t = -1 gives 5, -2 gives 7, -0.5
        // gives 4 and 0.5 gives 2.
        auto along = [&](double t) {
            std::vector<double> x(n);
            for (std::size_t j = 0; j < n; ++j) x[j] = centre[j] + t * (p[worst][j] - centre[j]);
            return x;
        };
        const std::vector<double> reflected = along(-1.0);
        const double fr = f(reflected);
        ++evaluations;
        if (fr < v[best]) {
            const std::vector<double> expanded = along(-2.0);
            const double fe = f(expanded);
            ++evaluations;
            if (fe < fr)
                p[worst] = expanded, v[worst] = fe;
            else
                p[worst] = reflected, v[worst] = fr;
        } else if (fr < v[second]) {
            p[worst] = reflected, v[worst] = fr;
        } else {
            // Contracts on the reflected side if the reflection at least beat the worst point,
            // otherwise on the worst point's own side.
            const std::vector<double> contracted = along(fr < v[worst] ? -0.5 : 0.5);
            const double fc = f(contracted);
            ++evaluations;
            if (fc < std::min(fr, v[worst])) {
                p[worst] = contracted, v[worst] = fc;
            } else {
                // No point on the line helped, so the others move halfway towards the best one,
                // which keeps its place and its value.
                for (std::size_t i = 0; i <= n; ++i) {
                    if (i == best) continue;
                    for (std::size_t j = 0; j < n; ++j) p[i][j] = p[best][j] + 0.5 * (p[i][j] - p[best][j]);
                    v[i] = f(p[i]), ++evaluations;
                }
            }
        }
    }
    // Searched afresh, because the last round may have replaced points since the order was sorted.
    return p[static_cast<std::size_t>(std::min_element(v.begin(), v.end()) - v.begin())];
}

// Trial parameters to populations: the first n of |x| normalised.
std::vector<double> populations_of(const std::vector<double>& x, std::size_t n) {
    // Taking absolute values and normalising lets the minimiser move without constraints: (-0.2,
    // 0.6) becomes (0.25, 0.75). Only the ratios of the weights matter. Entries of x after the
    // first n, the correction's parameters, are left alone.
    std::vector<double> p(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i] = std::fabs(x[i]);
    // Weights that are all zero become equal populations instead of a division by zero.
    for (double& v : p) v = sum > 0.0 ? v / sum : 1.0 / static_cast<double>(p.size());
    return p;
}

}  // namespace

ConformerSystems read_conformer_systems(const std::string& dir) {
    Ensemble ens;
    const std::string pelk = path_in(dir, "quib_pelk");
    quietly([&] {
        count_conformers(pelk, ens);
        read_ensemble(pelk, temperature_of(dir), ens);
    });
    ConformerSystems out;
    for (int i = 1; i <= ens.conformer_count; ++i) {
        // The list position i gives the conformer number n, and it is n that indexes the
        // population and names the spin file.
        const int n = ens.conformer_number[i];
        const double p = ens.population[n];
        // Tested before the file is opened, so a negligible conformer needs no spin file.
        if (p < population_threshold) continue;
        const std::string path = path_in(dir, conformer_spin_file(n));
        TextFile file;
        if (!file.open(path))
            stop_error("the population fit needs the conformer spin file <" + path + "> of conformer " +
                       std::to_string(n) + " (run quib in <" + dir + "> first)");
        SpinSystem sys;
        read_spin_block(file, 1, 1 << 20, sys, 80);
        // average() adds spin m of one system to spin m of the next, so the counts must agree and
        // the spins must stand in the same order.
        if (!out.systems.empty() && sys.n != out.systems.front().n)
            stop_error("the conformer spin files of <" + dir + "> hold different numbers of spins (" +
                       std::to_string(sys.n) + " in <" + path + ">, " + std::to_string(out.systems.front().n) +
                       " before): they are not from one run");
        // The three vectors grow together. The weights are stored as read; after negligible
        // conformers are left out their sum can be below 1.
        out.conformer.push_back(n);
        out.reference.push_back(p);
        out.systems.push_back(std::move(sys));
    }
    if (out.systems.empty()) stop_error("no conformer of <" + pelk + "> to fit");
    if (out.systems.size() > static_cast<std::size_t>(max_fitted_conformers))
        stop_error("the population fit takes at most " + std::to_string(max_fitted_conformers) + " conformers, <" +
                   pelk + "> uses " + std::to_string(out.systems.size()));
    if (out.systems.front().n < 1) stop_error("the conformer spin files of <" + dir + "> hold no spin");
    return out;
}

// The division into parts is made once, from the reference populations, and reused for each trial;
// a new division per trial could differ from the last and make the score jump. Only a reference to
// the conformers is kept, so they must outlive this object.
AveragedSpectrum::AveragedSpectrum(const ConformerSystems& conformers, double frequency_mhz)
    : conformers_(conformers), frequency_mhz_(frequency_mhz) {
    const SpinSystem first = average(conformers.reference);
    if (first.n <= largest_whole_system) {
        // Up to 14 spins form one part in which every spin is its own, so lines() needs no special
        // case.
        std::vector<int> all(static_cast<std::size_t>(first.n));
        std::iota(all.begin(), all.end(), 1);
        parts_.push_back(all);
        own_count_.push_back(first.n);
        return;
    }
    Fragments fr;
    quietly([&] { fr = fragment_molecule(first.n, largest_whole_system, 0, first.couplings); });
    for (int k = 1; k <= fr.system_count; ++k) {
        // Own spins go first so that one count tells them from dummies: own {3, 4} with dummy {7}
        // is stored as {3, 4, 7} with count 2.
        std::vector<int> spins(fr.own[k].begin(), fr.own[k].end());
        spins.insert(spins.end(), fr.dummies[k].begin(), fr.dummies[k].end());
        parts_.push_back(spins);
        own_count_.push_back(static_cast<int>(fr.own[k].size()));
    }
}

// Divides by the sum of the weights, so they need not add up to 1 but must not all be zero: shifts
// 1.0 and 2.0 with weights 1 and 3 average to 1.75. Nuclei and nuclear spins come from the first
// system.
SpinSystem AveragedSpectrum::average(const std::vector<double>& populations) const {
    const SpinSystem& first = conformers_.systems.front();
    SpinSystem avg = SpinSystem::make(first.n);
    double total = 0.0;
    for (std::size_t c = 0; c < conformers_.systems.size(); ++c) {
        const double p = populations[c];
        const SpinSystem& s = conformers_.systems[c];
        total += p;
        for (int m = 1; m <= s.n; ++m) avg.shifts[m] += p * s.shifts[m];
        for (std::int64_t k = 1; k <= s.couplings.size() && k <= avg.couplings.size(); ++k)
            avg.couplings[k] += p * s.couplings[k];
    }
    for (int m = 1; m <= avg.n; ++m) {
        avg.shifts[m] /= total;
        avg.nuclei[m] = first.nuclei[m];
        avg.nuclear_spin[m] = first.nuclear_spin[m];
    }
    for (double& j : avg.couplings) j /= total;
    return avg;
}

// Averages the whole molecule first and then cuts out each part, passing the same list to every
// solve call so that the parts end up in one spectrum.
ComputedLines AveragedSpectrum::lines(const std::vector<double>& populations, const Correction& correction) const {
    const SpinSystem full = average(populations);
    LineList list;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        const std::vector<int>& spins = parts_[k];
        const auto n = static_cast<int>(spins.size());
        SpinSystem b = SpinSystem::make(n);
        for (int a = 1; a <= n; ++a) {
            // a numbers the spin within the part, g within the molecule; both start at 1, while
            // the vector starts at 0.
            const int g = spins[static_cast<std::size_t>(a - 1)];
            b.nuclei[a] = full.nuclei[g];
            b.nuclear_spin[a] = full.nuclear_spin[g];
            b.shifts[a] = full.shifts[g];
            b.dummy[a] = a > own_count_[k] ? 1 : 0;
            // Visits each pair once. A dummy may have a lower molecule number than an own spin
            // before it, so lin has to take its two numbers in either order.
            for (int c = 1; c < a; ++c)
                b.couplings[lin(a, c)] = full.couplings[lin(g, spins[static_cast<std::size_t>(c - 1)])];
        }
        quietly([&] { solve(b, frequency_mhz_, list); });
    }
    ComputedLines out;
    out.frequency_mhz = frequency_mhz_;
    for (const Line& l : list.lines) {
        // Dividing by the frequency gives ppm before the correction is applied: position 2000 at
        // 400 MHz is 5 ppm, and a = 1.01 with b = -0.02 moves it to 5.03.
        out.ppm.push_back(correction.a * (l.position / frequency_mhz_) + correction.b);
        out.intensity.push_back(l.intensity);
    }
    return out;
}

PopulationFit fit_populations(const ConformerSystems& conformers, const ComparisonGrid& grid, double frequency_mhz,
                              const Correction& correction, const CompareSettings& settings) {
    const AveragedSpectrum spectrum(conformers, frequency_mhz);
    const std::size_t n = conformers.systems.size();
    // The linear correction includes the offset, so x[n] exists whenever x[n + 1] does; x has n, n
    // + 1 or n + 2 entries.
    const bool offset = settings.correction != CorrectionKind::none;
    const bool linear = settings.correction == CorrectionKind::linear;
    // Parameters: n population weights, then (when fitted) the offset d in ppm
    // about the grid's centre and ten times a - 1; the correction is fitted
    // with the populations, since one can stand in for the other.
    const double centre = grid.ppm(grid.points() / 2);
    // Writing b through the centre keeps the two parameters apart: with centre 5, d = 0.02 and a =
    // 1.01, b is -0.03 and a line at 5 ppm still moves by just 0.02. Values past the limits are
    // clamped, so the score is flat there and the reported correction stays within them.
    auto unpack = [&](const std::vector<double>& x, std::vector<double>& p, Correction& c) {
        p = populations_of(x, n);
        const double a =
            linear ? std::clamp(1.0 + 0.1 * x[n + 1], 1.0 - settings.max_scale_change, 1.0 + settings.max_scale_change)
                   : 1.0;
        const double d = offset ? std::clamp(x[n], -settings.max_offset_ppm, settings.max_offset_ppm) : 0.0;
        c = {a, centre * (1.0 - a) + d};
    };
    // Each call solves every part again, so the number of evaluations governs the run time.
    auto spectrum_of = [&](const std::vector<double>& x) {
        std::vector<double> p;
        Correction c;
        unpack(x, p, c);
        // The correction is in the lines already: a = 1, b = 0 here. Trial
        // spectra cut the lines' far tails; the kept one does not.
        return computed_on_grid(spectrum.lines(p, c), 1.0, 0.0, settings.line_width_hz, grid);
    };
    // The inverse of unpack, and it must append in the same order: a = 1.01 and b = -0.03 about
    // centre 5 give back 0.02 and 0.1.
    auto start = [&](std::vector<double> populations) {
        if (offset) populations.push_back(correction.b - centre * (1.0 - correction.a));
        if (linear) populations.push_back(10.0 * (correction.a - 1.0));
        return populations;
    };

    PopulationFit fit;
    fit.conformer = conformers.conformer;
    fit.reference = conformers.reference;
    const double sum = std::accumulate(fit.reference.begin(), fit.reference.end(), 0.0);
    for (double& p : fit.reference) p /= sum;
    // Scored before any fitting, with the caller's correction as unpack limits it.
    fit.reference_scores = similarity(grid, spectrum_of(start(fit.reference)), settings.tolerance_ppm);

    // The shift-tolerant score with the tolerance halved stage by stage down
    // to the line width, then the Pearson correlation: a smooth landscape
    // first, the sharp one near the optimum.
    const double line_width_ppm = settings.line_width_hz / frequency_mhz;
    // For a tolerance of 0.08 ppm, a line width of 0.002 and a grid step of 0.001, the stages are
    // 0.08, 0.04, 0.02, 0.01 and 0.005. A tolerance that starts at or below the bound leaves only
    // the Pearson stage.
    std::vector<double> tolerances;
    for (double t = std::max(settings.tolerance_ppm, 2.0 * grid.step_ppm);
         t > 2.0 * std::max(line_width_ppm, grid.step_ppm); t *= 0.5)
        tolerances.push_back(t);
    tolerances.push_back(0.0);  // Pearson
    // Each stage starts a new simplex at the previous stage's result, so a search that had shrunk
    // can move again.
    auto staged = [&](std::vector<double> x) {
        for (const double t : tolerances) {
            auto cost = [&](const std::vector<double>& y) {
                const Scores s = similarity(grid, spectrum_of(y), t > 0.0 ? t : settings.tolerance_ppm);
                // Negated because nelder_mead minimises while a better match scores higher.
                return -(t > 0.0 ? s.tolerant : s.pearson);
            };
            std::vector<double> steps(x.size(), 0.15);
            // The offset's first step follows the stage, 0.04 ppm at tolerance 0.08 and half a
            // line width in the Pearson stage. The scale's step of 0.05 is a change of 0.005 in a,
            // as that parameter is ten times a - 1.
            if (offset) steps[n] = 0.5 * std::max(t, line_width_ppm);
            if (linear) steps[n + 1] = 0.05;
            const int dimensions = static_cast<int>(x.size());
            // Three conformers with a linear correction make 5 dimensions and so about 120
            // evaluations per stage.
            x = nelder_mead(cost, x, steps, 20 * dimensions + 20);
        }
        return x;
    };
    // A local search can settle in different optima, hence the two starts. A single conformer has
    // only one possible population, so its second search is skipped.
    const std::vector<double> from_reference = staged(start(fit.reference));
    const std::vector<double> from_equal =
        n > 1 ? staged(start(std::vector<double>(n, 1.0 / static_cast<double>(n)))) : from_reference;
    const Scores score_reference = similarity(grid, spectrum_of(from_reference), settings.tolerance_ppm);
    const Scores score_equal = similarity(grid, spectrum_of(from_equal), settings.tolerance_ppm);
    // Compared by the Pearson score that the last stage optimised; a tie goes to the start from
    // the reference populations.
    const std::vector<double>& best = score_reference.pearson >= score_equal.pearson ? from_reference : from_equal;
    unpack(best, fit.fitted, fit.correction);
    std::vector<double> p_reference, p_equal;
    Correction unused;
    unpack(from_reference, p_reference, unused);
    unpack(from_equal, p_equal, unused);
    fit.spread.resize(n);
    // Populations of 0.62 and 0.55 from the two starts give a spread of 0.07; a large value means
    // the result depends on where the search began.
    for (std::size_t i = 0; i < n; ++i) fit.spread[i] = std::fabs(p_reference[i] - p_equal[i]);
    fit.computed = spectrum_of(best);
    fit.fitted_scores = similarity(grid, fit.computed, settings.tolerance_ppm);
    return fit;
}

// Builds the whole text in memory and writes it once at the end, so a failure while reading leaves
// out_path untouched.
void write_fitted_ensemble(const std::string& pelk_path, const std::string& out_path, const PopulationFit& fit) {
    TextFile file;
    if (!file.open(pelk_path)) stop_error("cannot read <" + pelk_path + ">");
    std::string out, line;
    bool header = true;  // the first line: a header quib does not read
    while (getline(file, line) == 0) {
        std::vector<std::string> f = parse(compact(line.substr(0, line.find('#'))));
        // The first line is copied as it stands even if it has enough fields to look like an
        // entry, and so are lines with fewer than four fields.
        if (header || f.size() < 4) {
            header = false;
            out += line + "\n";
            continue;
        }
        const std::vector<double> sw = read_numbers(f[0]), number = read_numbers(f[1]);
        const auto it = number.size() == 1
                            ? std::find(fit.conformer.begin(), fit.conformer.end(), static_cast<int>(number[0]))
                            : fit.conformer.end();
        // Only lines whose first field is 1 and whose number was fitted are changed; the others
        // keep their old population.
        if (sw.size() == 1 && sw[0] == 1.0 && it != fit.conformer.end()) {
            char value[32];
            // Four decimals, so a population below 0.00005 is written as 0.0000 and the written
            // values may not sum to exactly 1.
            std::snprintf(value, sizeof value, "%.4f",
                          fit.fitted[static_cast<std::size_t>(it - fit.conformer.begin())]);
            f[3] = value;
            std::string rebuilt;
            // Fields are joined again with two spaces, so a changed line loses its column spacing;
            // its comment is taken back from the original line.
            for (const std::string& field : f) rebuilt += (rebuilt.empty() ? "" : "  ") + field;
            const auto comment = line.find('#');
            if (comment != std::string::npos) rebuilt += "  " + line.substr(comment);
            out += rebuilt + "\n";
        } else {
            out += line + "\n";
        }
    }
    write_file_atomically(out_path, out, "the fitted ensemble list");
}

}  // namespace quib
