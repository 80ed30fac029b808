/*
 * Turns the spin files of single conformers into one population-weighted spin system. One pass
 * over the listed conformers adds each file's shifts and couplings, times the population, into the
 * caller's arrays; the total weight is divided out afterwards. The shifts of each conformer used
 * are kept as well, because their spread can only be worked out once the mean is known. The result
 * goes to the log and to the output file.
 */
#include "spins/conformer_average.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/spin_system.h"
#include "core/stop.h"
#include "spins/conformer_spins.h"
#include "spins/spin_file.h"
#include "spins/spin_report.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

// The largest averaged system whose coupling matrix goes into the log.
constexpr int largest_printed_matrix = 50;

}  // namespace

// The caller's arrays serve as accumulators and hold unnormalised sums until the divisions by
// total. For example, populations 0.6, 0.3 and 0.1 with threshold 0.2 leave total 0.9, and shifts
// 1.0 and 4.0 of the first two average to (0.6 + 1.2) / 0.9 = 2.0.
int average_conformers(int atom_count, int conformer_count, const OneBased<double>& population,
                       OneBased<double>& shifts, OneBased<double>& couplings, const std::string& full_path,
                       const OneBased<int>& conformer_number, double population_threshold,
                       const OneBased<int>& spin_atom, const std::string& conf_dir) {
    if (atom_count < 0 || shifts.size() < atom_count || couplings.size() < npair(atom_count) || conformer_count < 0 ||
        conformer_number.size() < conformer_count)
        stop_error(
            "average_conformers: shifts need atom_count entries, couplings npair(atom_count), conformer numbers "
            "conformer_count");

    const std::string rule(53, '=');
    log::line(rule);
    log::line("            average over conformers");
    log::line(rule);

    // The loop below adds into these arrays, so they must start at zero; clearing the full atom
    // range also leaves 0 beyond the last spin.
    std::fill(shifts.begin(), shifts.begin() + atom_count, 0.0);
    std::fill(couplings.begin(), couplings.begin() + npair(atom_count), 0.0);
    double total = 0.0;

    int spin_count = 0;
    double nuclear_spin = 0.5;
    OneBased<int> mult;
    OneBased<int> flags;  // per spin: 0 or passive_spin
    struct Used {
        double pop;
        OneBased<double> shift;  // one per spin
    };
    std::vector<Used> used;
    std::string first_file;

    for (int e = 1; e <= conformer_count; ++e) {
        const int w = conformer_number[e];
        // Checked before w indexes the population table. A conformer listed twice is read and
        // weighted twice.
        if (w < 1 || w > population.size())
            stop_error("conformer number " + std::to_string(w) + " outside the population table 1.." +
                       std::to_string(population.size()));
        const double p = population[w];
        // A population equal to the threshold is still used. Skipped conformers add nothing to
        // total, so the remaining weights are renormalised among themselves.
        if (p < population_threshold) continue;
        total += p;
        std::string line = "conformer ";
        ff::append_i(line, w, 0);
        line += " (normalized) population :";
        ff::append_f(line, p, 8, 3);
        log::line(line);

        const std::string path = path_in(conf_dir, conformer_spin_file(w));
        TextFile file;
        if (!file.open(path))
            stop_error("read error: conformer spin file <" + path + "> of conformer " + std::to_string(w) +
                       " is missing");
        SpinSystem sys;
        read_spin_block(file, 1, atom_count, sys, 80);
        // Spins are matched by index alone, so the counts have to agree; the first file used has
        // nothing to be compared with.
        if (!used.empty() && sys.n != spin_count)
            stop_error("read error: conformer spin file <" + path + "> holds " + std::to_string(sys.n) + " spins, <" +
                       first_file + "> holds " + std::to_string(spin_count) +
                       "; the conformer spin files are not from the same run");
        if (used.empty()) first_file = path;
        spin_count = sys.n;
        mult = sys.nuclei;
        flags = sys.dummy;
        // One spin quantum number serves the whole averaged system: that of the last spin in the
        // last file read.
        if (spin_count > 0) nuclear_spin = sys.nuclear_spin[spin_count];
        Used u{p, OneBased<double>(spin_count, 0.0)};
        for (int m = 1; m <= spin_count; ++m) {
            u.shift[m] = sys.shifts[m];
            shifts[m] += p * sys.shifts[m];
        }
        for (std::int64_t k = 1; k <= sys.couplings.size(); ++k) couplings[k] += p * sys.couplings[k];
        used.push_back(std::move(u));
    }
    // The negated comparison also holds for NaN, so a NaN total stops here, before the divisions.
    if (!(total > 0.0))
        stop_error("no conformer reaches the population threshold pthr = " + ff::general(population_threshold) +
                   " (total weight 0): nothing to average");

    for (std::int64_t k = 1; k <= npair(atom_count); ++k) couplings[k] /= total;
    for (int m = 1; m <= atom_count; ++m) shifts[m] /= total;

    OneBased<double> spread(spin_count, 0.0);
    for (int m = 1; m <= spin_count; ++m) {
        double s = 0.0, q = 0.0;
        for (const Used& u : used) {
            s += u.pop;
            const double dev = shifts[m] - u.shift[m];
            q += u.pop * dev * dev;
        }
        // With three listed conformers in the example at the top of the function, q = 0.6 * 1 +
        // 0.3 * 4 = 1.8 and the spread is sqrt(1.8 / 3 / 0.9) = 0.82. A weight sum of 1e-6 or less
        // leaves it at 0.
        if (s > 1e-6) spread[m] = std::sqrt(q / conformer_count / s);
    }

    log::line();
    spin_table_header();
    for (int m = 1; m <= spin_count; ++m) {
        std::string row = spin_table_row(m, m <= spin_atom.size() ? spin_atom[m] : 0, mult[m], shifts[m]);
        row += "  +/-";
        ff::append_f(row, spread[m], 10, 2);
        log::line(row);
    }
    // Beyond a size a person reads, the matrix would only swell the log (10 MB
    // for 1,300 spins); the averaged couplings are in the spin file anyway.
    if (spin_count <= largest_printed_matrix)
        print_packed_matrix(couplings, spin_count, "conformer average J (Hz) matrix");
    else
        log::line(" conformer average J (Hz) matrix of " + std::to_string(spin_count) +
                  " spins left out (printed up to " + std::to_string(largest_printed_matrix) +
                  " spins; the couplings are in <" + full_path + ">)");

    SpinSystem avg = SpinSystem::make(spin_count);
    for (int m = 1; m <= spin_count; ++m) {
        avg.nuclei[m] = mult[m];
        avg.nuclear_spin[m] = nuclear_spin;
        avg.shifts[m] = shifts[m];
        // A flag other than passive_spin is written as 0.
        avg.dummy[m] = flags[m] == passive_spin ? passive_spin : 0;
    }
    for (std::int64_t k = 1; k <= avg.couplings.size(); ++k) avg.couplings[k] = couplings[k];
    write_spin_file(full_path, std::span<const SpinSystem>(&avg, 1), PairChoice::all);
    return spin_count;
}

}  // namespace quib
