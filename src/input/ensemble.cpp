#include "input/ensemble.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "core/stop.h"
#include "textio/fields.h"
#include "textio/fortran_format.h"
#include "textio/keyword_line.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

constexpr auto pop_size = static_cast<std::size_t>(max_conformer_number) + 1;

std::size_t at(int i) {
    return static_cast<std::size_t>(i);
}

// Makes room for conformer position m in every per-conformer vector, with
// the defaults: energies and population 0, gi 1, conformer number = position.
// POP always has room: m never exceeds the number of distinct conformer numbers.
void make_room(Ensemble& ens, int m) {
    const std::size_t need = at(m) + 1;
    if (ens.E.size() >= need) return;
    const std::size_t old = ens.NMRCONF.size();
    ens.E.resize(need, 0.0);
    ens.RRHO.resize(need, 0.0);
    ens.GSOLV.resize(need, 0.0);
    ens.GI.resize(need, 1.0);
    ens.CONFN.resize(need, 0);
    ens.NMRCONF.resize(need, 0);
    for (std::size_t i = old; i < need; ++i) ens.NMRCONF[i] = static_cast<int>(i);
}

void reset(Ensemble& ens, int counted) {
    const std::size_t n = at(std::clamp(counted, 0, max_conformer_number)) + 1;
    ens.E.assign(n, 0.0);
    ens.RRHO.assign(n, 0.0);
    ens.GSOLV.assign(n, 0.0);
    ens.GI.assign(n, 1.0);
    ens.CONFN.assign(n, 0);
    ens.NMRCONF.resize(n);
    for (std::size_t i = 0; i < n; ++i) ens.NMRCONF[i] = static_cast<int>(i);
    ens.POP.assign(pop_size, 0.0);
    ens.POPQUIB.assign(pop_size, 0.0);
}

template <typename T>
void store(const std::vector<std::string>& fields, std::size_t k, T& target) {
    if (k > fields.size()) return;
    if constexpr (std::is_same_v<T, int>) {
        if (auto v = get_int_value(fields[k - 1])) target = *v;
    } else {
        if (auto v = get_real_value(fields[k - 1])) target = *v;
    }
}

// Values [1..n] in lines of ten, each Fw.d.
void write_values(const std::vector<double>& v, int n, int w, int d) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        ff::append_f(s, v[at(i)], w, d);
        if (i % 10 == 0 || i == n) {
            log::line(s);
            s.clear();
        }
    }
}

// Conformer numbers index POP: each must lie in 1..100000 and be used once.
// first_line[n] is the line that used number n first.
void check_number(const std::string& path, int n, long line_no, std::vector<long>& first_line) {
    const std::string where = "file " + path + ", line " + std::to_string(line_no);
    if (n < 1 || n > max_conformer_number)
        stop_error("ERROR: conformer number " + std::to_string(n) + " outside 1.." +
                   std::to_string(max_conformer_number) + " (" + where + ")");
    if (first_line[at(n)] != 0)
        stop_error("ERROR: conformer number " + std::to_string(n) + " used twice (" + where + " and line " +
                   std::to_string(first_line[at(n)]) + ")");
    first_line[at(n)] = line_no;
}

// Energies relative to the first conformer, in kcal/mol. Returns E0, the
// first conformer's free energy in hartree.
double relative_energies(Ensemble& ens) {
    const double E0 = ens.E[1] + ens.RRHO[1] + ens.GSOLV[1];
    for (int i = 2; i <= ens.nconf; ++i) {
        ens.E[at(i)] = (ens.E[at(i)] - ens.E[1]) * hartree_kcal;
        ens.RRHO[at(i)] = (ens.RRHO[at(i)] - ens.RRHO[1]) * hartree_kcal;
        ens.GSOLV[at(i)] = (ens.GSOLV[at(i)] - ens.GSOLV[1]) * hartree_kcal;
    }
    ens.E[1] = ens.RRHO[1] = ens.GSOLV[1] = 0.0;
    return E0;
}

// Prints the energy terms, then turns E into the free energies.
void energy_report(Ensemble& ens) {
    const int n = ens.nconf;
    log::free("conformational energies:", n);
    write_values(ens.E, n, 8, 3);
    log::free("conformational RRHO energies:");
    write_values(ens.RRHO, n, 8, 3);
    log::free("conformational Gsolv free energies:");
    write_values(ens.GSOLV, n, 8, 3);
    for (int i = 1; i <= n; ++i) ens.E[at(i)] += ens.RRHO[at(i)] + ens.GSOLV[at(i)];
    log::free("conformational free energies:");
    write_values(ens.E, n, 8, 3);
    log::free("gi per conformer:");
    write_values(ens.GI, n, 8, 2);
}

void choose_populations(const std::string& path, Ensemble& ens, bool popflag) {
    const int n = ens.nconf;
    if (!popflag) {
        log::free("conformational populations calculated by quib:");
        write_values(ens.POPQUIB, n, 8, 3);
        log::free("conformational populations calculated by pelk:");
        log::free("These are used:");
        write_values(ens.POP, n, 8, 3);
        return;
    }
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += ens.POPQUIB[at(i)];
    if (!(sum > 0.0))
        stop_error("ERROR: no Boltzmann populations from file " + path + ": the gi weights sum to zero or less");
    ens.POP.assign(ens.POPQUIB.begin(), ens.POPQUIB.end());
    log::free("conformational populations calculated by quib:");
    log::free("These are used:");
    write_values(ens.POP, n, 8, 3);
}

// One line per conformer, then the ensemble's free energy and entropy. E
// holds the relative free energies in kcal/mol, E0 the first conformer's
// free energy in hartree.
void ensemble_report(const Ensemble& ens, double E0, double T) {
    double L = 0.0, G = 0.0, dG = 0.0;
    for (int i = 1; i <= ens.nconf; ++i) {
        const double p = ens.POP[at(i)];
        std::string s;
        ff::append_i(s, i, 4);
        s += '(';
        ff::append_i(s, ens.NMRCONF[at(i)], 4);
        s += ')';
        ff::append_f(s, 100.0 * p, 8, 1);
        log::line(s);
        L += p * std::log(p + 1.0e-12);
        G += p * (ens.E[at(i)] / hartree_kcal + E0);
        dG += p * ens.E[at(i)];
    }
    const double RT = T * static_cast<double>(8.31451f) / static_cast<double>(4.184f) / 1000.0;
    const double S = L * (RT + 1.0e-14);  // -T·S of the populations, kcal/mol
    log::line("ensemble average free energy (Eh)     :" + ff::f(G, 12, 6));
    log::line("ensemble entropy (cal/mol K)          :" + ff::f(-1000.0 * S / T, 9, 3));
    // Conformational free energy relative to the first conformer, kcal/mol.
    log::line("ensemble total free energy (kcal/mol) :" + ff::f(dG + S, 12, 6));
}

// POP by position -> POP by conformer number.
void reindex_pop(Ensemble& ens) {
    std::vector<double> by_position(ens.POP.begin(), ens.POP.begin() + ens.nconf + 1);
    ens.POP.assign(pop_size, 0.0);
    for (int i = 1; i <= ens.nconf; ++i) ens.POP[at(ens.NMRCONF[at(i)])] = by_position[at(i)];
}

}  // namespace

bool rdquib_pelk(const std::string& path, Ensemble& ens) {
    TextFile file;
    if (!file.open(path)) {
        log::free("file:", path);
        stop_error("ERROR file not found, read error!");
    }
    const int counted = ens.nconf;
    reset(ens, counted);
    log::free("reading from " + path);

    std::string line;
    if (strip_line(file, line) != 0) stop_error("ERROR while reading file!");

    int m = 0;                                  // used conformers
    std::vector<long> first_line(pop_size, 0);  // line that used each conformer number
    while (strip_line(file, line) == 0) {
        const std::vector<std::string> fields = parse(line);
        if (fields.empty()) continue;
        const std::optional<int> s = get_int_value(fields[0]);
        if (!s || *s != 1) continue;
        if (m == max_conformer_number)
            stop_error("ERROR: more than " + std::to_string(max_conformer_number) + " conformers switched on (file " +
                       path + ", line " + std::to_string(file.line_number()) + ")");
        ++m;
        make_room(ens, m);
        const std::size_t k = at(m);
        store(fields, 2, ens.NMRCONF[k]);
        store(fields, 3, ens.CONFN[k]);
        store(fields, 4, ens.POP[k]);
        store(fields, 5, ens.E[k]);
        store(fields, 6, ens.GSOLV[k]);
        store(fields, 7, ens.RRHO[k]);
        store(fields, 8, ens.GI[k]);
        check_number(path, ens.NMRCONF[k], file.line_number(), first_line);
        // A negative population or weight has no meaning and would make the
        // entropy and the populations undefined.
        if (ens.POP[k] < 0.0 || ens.GI[k] < 0.0)
            stop_error("ERROR: negative population or gi weight (file " + path + ", line " +
                       std::to_string(file.line_number()) + ")");
    }

    bool popflag = false;
    if (m < counted) {
        log::free("Boltzmann population is done by quib");
        popflag = true;
        log::free("Considering conformers:", m);
    }
    if (m < 1) stop_error("ERROR: no conformer is switched on (switch 1) in file " + path);
    ens.nconf = m;

    double sum = 0.0;
    for (int i = 1; i <= m; ++i) sum += ens.POP[at(i)];
    if (sum > static_cast<double>(1.02f)) {
        log::free("Read in boltzmann weights are over 100 %");
        stop_error("ERROR in boltzmann weights");
    }

    const std::size_t n = at(m) + 1;
    ens.E.resize(n);
    ens.RRHO.resize(n);
    ens.GSOLV.resize(n);
    ens.GI.resize(n);
    ens.CONFN.resize(n);
    ens.NMRCONF.resize(n);
    return popflag;
}

void boltz(int nconf, double temperature, const std::vector<double>& GI, const std::vector<double>& G,
           std::vector<double>& POPQUIB) {
    std::fill(POPQUIB.begin(), POPQUIB.end(), 0.0);
    if (nconf < 1) return;
    const double kT = static_cast<double>(8.314f) * temperature / 4184.0;
    // Shifting by the lowest energy leaves the ratios unchanged and keeps the
    // exponentials finite for conformers far below the first one.
    double gmin = G[1];
    for (int i = 2; i <= nconf; ++i) gmin = std::min(gmin, G[at(i)]);
    double Q = 0.0;
    for (int i = 1; i <= nconf; ++i) {
        POPQUIB[at(i)] = GI[at(i)] * std::exp(-(G[at(i)] - gmin) / kT);
        Q += POPQUIB[at(i)];
    }
    if (!(Q > 0.0) || !std::isfinite(Q)) {
        std::fill(POPQUIB.begin(), POPQUIB.end(), 0.0);
        return;
    }
    for (int i = 1; i <= nconf; ++i) POPQUIB[at(i)] /= Q;
}

void read_ensemble(const std::string& path, double temperature, Ensemble& ens) {
    if (!(temperature > 0.0))
        stop_error("ERROR: Boltzmann populations need a temperature above 0 K (temperature = " +
                   ff::general(temperature) + ")");
    const bool popflag = rdquib_pelk(path, ens);
    const double E0 = relative_energies(ens);
    energy_report(ens);
    ens.POPQUIB.assign(pop_size, 0.0);
    boltz(ens.nconf, temperature, ens.GI, ens.E, ens.POPQUIB);
    choose_populations(path, ens, popflag);
    ensemble_report(ens, E0, temperature);
    reindex_pop(ens);
}

}  // namespace quib
