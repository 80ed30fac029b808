#include "spins/conformer_average.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/stop.h"
#include "spins/conformer_spins.h"
#include "spins/spin_file.h"
#include "spins/spin_report.h"
#include "spins/spin_system.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

int average_conformers(int atom_count, int conformer_count, std::span<const double> population,
                       std::span<double> shifts, std::span<double> couplings, const std::string& full_path,
                       std::span<const int> conformer_number, double population_threshold,
                       std::span<const int> spin_atom, const std::string& conf_dir) {
    const std::size_t npair_all = npair(static_cast<std::size_t>(std::max(atom_count, 0)));
    if (atom_count < 0 || shifts.size() < static_cast<std::size_t>(atom_count) + 1 ||
        couplings.size() < npair_all + 1 || conformer_count < 0 ||
        conformer_number.size() < static_cast<std::size_t>(conformer_count) + 1)
        stop_error("wravspin: SIG needs nat + 1 entries, JAB npair(nat) + 1, NMRCONF nconf + 1");

    const std::string rule(53, '=');
    log::line(rule);
    log::line("            average over conformers");
    log::line(rule);

    std::fill(shifts.begin(), shifts.begin() + atom_count + 1, 0.0);
    std::fill(couplings.begin(), couplings.begin() + static_cast<std::ptrdiff_t>(npair_all) + 1, 0.0);
    double total = 0.0;

    int spin_count = 0;
    double nuclear_spin = 0.5;
    std::vector<int> mult;
    struct Used {
        double pop;
        std::vector<double> shift;  // [1..spin_count]
    };
    std::vector<Used> used;
    std::string first_file;

    for (int e = 1; e <= conformer_count; ++e) {
        const int w = conformer_number[static_cast<std::size_t>(e)];
        if (w < 1 || static_cast<std::size_t>(w) >= population.size())
            stop_error("conformer number " + std::to_string(w) + " outside the population table 1.." +
                       std::to_string(population.size() - 1));
        const double p = population[static_cast<std::size_t>(w)];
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
        if (!used.empty() && sys.n != spin_count)
            stop_error("read error: conformer spin file <" + path + "> holds " + std::to_string(sys.n) + " spins, <" +
                       first_file + "> holds " + std::to_string(spin_count) +
                       "; the conformer spin files are not from the same run");
        if (used.empty()) first_file = path;
        spin_count = sys.n;
        mult = sys.nuclei;
        if (spin_count > 0) nuclear_spin = sys.nuclear_spin[static_cast<std::size_t>(spin_count)];
        Used u{p, std::vector<double>(static_cast<std::size_t>(spin_count) + 1, 0.0)};
        for (int m = 1; m <= spin_count; ++m) {
            u.shift[static_cast<std::size_t>(m)] = sys.shifts[static_cast<std::size_t>(m)];
            shifts[static_cast<std::size_t>(m)] += p * sys.shifts[static_cast<std::size_t>(m)];
        }
        for (std::size_t k = 1; k < sys.couplings.size(); ++k) couplings[k] += p * sys.couplings[k];
        used.push_back(std::move(u));
    }
    if (!(total > 0.0))
        stop_error("no conformer reaches the population threshold pthr = " + ff::general(population_threshold) +
                   " (total weight 0): nothing to average");

    for (std::size_t k = 0; k <= npair_all; ++k) couplings[k] /= total;
    for (int m = 0; m <= atom_count; ++m) shifts[static_cast<std::size_t>(m)] /= total;

    std::vector<double> spread(static_cast<std::size_t>(spin_count) + 1, 0.0);
    for (int m = 1; m <= spin_count; ++m) {
        double s = 0.0, q = 0.0;
        for (const Used& u : used) {
            s += u.pop;
            const double dev = shifts[static_cast<std::size_t>(m)] - u.shift[static_cast<std::size_t>(m)];
            q += u.pop * dev * dev;
        }
        if (s > 1e-6) spread[static_cast<std::size_t>(m)] = std::sqrt(q / conformer_count / s);
    }

    log::line();
    spin_table_header();
    for (int m = 1; m <= spin_count; ++m) {
        const auto k = static_cast<std::size_t>(m);
        std::string row = spin_table_row(m, k < spin_atom.size() ? spin_atom[k] : 0, mult[k], shifts[k]);
        row += "  +/-";
        ff::append_f(row, spread[static_cast<std::size_t>(m)], 10, 2);
        log::line(row);
    }
    print_packed_matrix(couplings, spin_count, "conformer average J (Hz) matrix");

    SpinSystem avg = SpinSystem::make(spin_count);
    for (int m = 1; m <= spin_count; ++m) {
        avg.nuclei[static_cast<std::size_t>(m)] = mult[static_cast<std::size_t>(m)];
        avg.nuclear_spin[static_cast<std::size_t>(m)] = nuclear_spin;
        avg.shifts[static_cast<std::size_t>(m)] = shifts[static_cast<std::size_t>(m)];
    }
    for (std::size_t k = 1; k < avg.couplings.size(); ++k) avg.couplings[k] = couplings[k];
    write_spin_file(full_path, std::span<const SpinSystem>(&avg, 1), PairChoice::all);
    return spin_count;
}

}  // namespace quib
