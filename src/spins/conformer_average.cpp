#include "spins/conformer_average.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/stop.h"
#include "spins/conformer_spins.h"
#include "spins/prmat.h"
#include "spins/spin_file.h"
#include "spins/spin_system.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

int wravspin(int nat, int nconf, std::span<const double> POP, std::span<double> SIG, std::span<double> JAB,
             const std::string& full_path, std::span<const int> NMRCONF, double pthr, std::span<const int> MAPPING,
             const std::string& conf_dir) {
    const std::size_t npair_all = npair(static_cast<std::size_t>(std::max(nat, 0)));
    if (nat < 0 || SIG.size() < static_cast<std::size_t>(nat) + 1 || JAB.size() < npair_all + 1 || nconf < 0 ||
        NMRCONF.size() < static_cast<std::size_t>(nconf) + 1)
        stop_error("wravspin: SIG needs nat + 1 entries, JAB npair(nat) + 1, NMRCONF nconf + 1");

    const std::string rule(53, '=');
    log::line(rule);
    log::line("            average over conformers");
    log::line(rule);

    std::fill(SIG.begin(), SIG.begin() + nat + 1, 0.0);
    std::fill(JAB.begin(), JAB.begin() + static_cast<std::ptrdiff_t>(npair_all) + 1, 0.0);
    double total = 0.0;

    int nspins = 0;
    double ispin = 0.5;
    std::vector<int> mult;
    struct Used {
        double pop;
        std::vector<double> shift;  // [1..nspins]
    };
    std::vector<Used> used;
    std::string first_file;

    for (int e = 1; e <= nconf; ++e) {
        const int w = NMRCONF[static_cast<std::size_t>(e)];
        if (w < 1 || static_cast<std::size_t>(w) >= POP.size())
            stop_error("conformer number " + std::to_string(w) + " outside the population table 1.." +
                       std::to_string(POP.size() - 1));
        const double p = POP[static_cast<std::size_t>(w)];
        if (p < pthr) continue;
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
        read_spin_block(file, 1, nat, sys, 80);
        if (!used.empty() && sys.n != nspins)
            stop_error("read error: conformer spin file <" + path + "> holds " + std::to_string(sys.n) + " spins, <" +
                       first_file + "> holds " + std::to_string(nspins) +
                       "; the conformer spin files are not from the same run");
        if (used.empty()) first_file = path;
        nspins = sys.n;
        mult = sys.ncp;
        if (nspins > 0) ispin = sys.ispin[static_cast<std::size_t>(nspins)];
        Used u{p, std::vector<double>(static_cast<std::size_t>(nspins) + 1, 0.0)};
        for (int m = 1; m <= nspins; ++m) {
            u.shift[static_cast<std::size_t>(m)] = sys.sig[static_cast<std::size_t>(m)];
            SIG[static_cast<std::size_t>(m)] += p * sys.sig[static_cast<std::size_t>(m)];
        }
        for (std::size_t k = 1; k < sys.jab.size(); ++k) JAB[k] += p * sys.jab[k];
        used.push_back(std::move(u));
    }
    if (!(total > 0.0))
        stop_error("no conformer reaches the population threshold pthr = " + ff::general(pthr) +
                   " (total weight 0): nothing to average");

    for (std::size_t k = 0; k <= npair_all; ++k) JAB[k] /= total;
    for (int m = 0; m <= nat; ++m) SIG[static_cast<std::size_t>(m)] /= total;

    std::vector<double> spread(static_cast<std::size_t>(nspins) + 1, 0.0);
    for (int m = 1; m <= nspins; ++m) {
        double s = 0.0, q = 0.0;
        for (const Used& u : used) {
            s += u.pop;
            const double dev = SIG[static_cast<std::size_t>(m)] - u.shift[static_cast<std::size_t>(m)];
            q += u.pop * dev * dev;
        }
        if (s > 1e-6) spread[static_cast<std::size_t>(m)] = std::sqrt(q / nconf / s);
    }

    log::line();
    spin_table_header();
    for (int m = 1; m <= nspins; ++m) {
        const auto k = static_cast<std::size_t>(m);
        std::string row = spin_table_row(m, k < MAPPING.size() ? MAPPING[k] : 0, mult[k], SIG[k]);
        row += "  +/-";
        ff::append_f(row, spread[static_cast<std::size_t>(m)], 10, 2);
        log::line(row);
    }
    prmat(JAB, nspins, "conformer average J (Hz) matrix");

    SpinSystem avg = SpinSystem::make(nspins);
    for (int m = 1; m <= nspins; ++m) {
        avg.ncp[static_cast<std::size_t>(m)] = mult[static_cast<std::size_t>(m)];
        avg.ispin[static_cast<std::size_t>(m)] = ispin;
        avg.sig[static_cast<std::size_t>(m)] = SIG[static_cast<std::size_t>(m)];
    }
    for (std::size_t k = 1; k < avg.jab.size(); ++k) avg.jab[k] = JAB[k];
    write_spin_file(full_path, std::span<const SpinSystem>(&avg, 1), PairChoice::all);
    return nspins;
}

}  // namespace quib
