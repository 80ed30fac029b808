#include "spins/conformer_spins.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "core/stop.h"
#include "spins/equivalence.h"
#include "spins/spin_file.h"
#include "spins/spin_report.h"
#include "textio/log.h"

namespace quib {

namespace {

constexpr int carbon = 6;
constexpr int largest_printed_system = 15;

// Zeroes every coupling that is not simulated: those with an inactive atom,
// the diagonal, those between two carbons (C-H couplings stay) and those
// between two passive nuclei (only their couplings to observed nuclei act).
void mask_couplings(int atom_count, const OneBased<int>& atomic_numbers, const OneBased<int>& active_flags,
                    OneBased<double>& couplings) {
    for (int i = 1; i <= atom_count; ++i)
        for (int j = 1; j <= i; ++j) {
            const bool keep = active_flags[i] != 0 && active_flags[j] != 0 &&
                              !(active_flags[i] == passive_nucleus && active_flags[j] == passive_nucleus) &&
                              !(atomic_numbers[i] == carbon && atomic_numbers[j] == carbon);
            if (!keep) couplings[lin(i, j)] = 0.0;
        }
}

void shieldings_to_shifts(int atom_count, const OneBased<int>& atomic_numbers, double a, double b,
                          const OneBased<ElementReference>& reference, OneBased<double>& shifts) {
    for (int i = 1; i <= atom_count; ++i) {
        const int z = atomic_numbers[i];
        const ElementReference ref = z >= 1 && z <= reference.size() ? reference[z] : ElementReference{};
        shifts[i] = (ref.shielding - shifts[i]) * a + b + ref.shift;
    }
}

// Averages the couplings of the active pairs over the rotamer maps: every map
// carries each pair's coupling to its image (a later pair landing on the same
// image wins), and the images are summed over the maps and divided by their
// number. Everything else ends as 0.
void average_over_rotamers(const RotamerMaps& maps, int atom_count, OneBased<double>& couplings) {
    const std::size_t np = maps.npairs();
    const std::size_t active_count = maps.active.size();
    std::vector<double> acc(np, 0.0), scratch(np);
    for (int t = 1; t <= maps.map_count; ++t) {
        if (maps.is_identity(t)) {
            for (std::size_t q = 0; q < np; ++q) acc[q] += couplings[maps.pair_slot[q]];
            continue;
        }
        std::fill(scratch.begin(), scratch.end(), 0.0);
        for (std::size_t x = 0; x < active_count; ++x)
            for (std::size_t y = x + 1; y < active_count; ++y) {
                const std::size_t q = RotamerMaps::pair_index(x, y);
                scratch[maps.image(q, t)] = couplings[maps.pair_slot[q]];
            }
        for (std::size_t q = 0; q < np; ++q) acc[q] += scratch[q];
    }
    std::fill(couplings.begin(), couplings.begin() + npair(atom_count), 0.0);
    for (std::size_t q = 0; q < np; ++q) couplings[maps.pair_slot[q]] = acc[q] / maps.map_count;
}

// Couplings of the nuclei of one magnetically equivalent group to another
// nucleus that differ by less than this (Hz) count as equal: the group's
// coupling is then its first member's, as after rotamer averaging.
constexpr double equal_coupling_tolerance = 1e-6;

// The spread (largest minus smallest) of the couplings between the nuclei of
// two spins.
double coupling_spread(const std::vector<int>& a, const std::vector<int>& b, const OneBased<double>& couplings) {
    double lo = couplings[lin(a.front(), b.front())], hi = lo;
    for (int i : a)
        for (int j : b) {
            lo = std::min(lo, couplings[lin(i, j)]);
            hi = std::max(hi, couplings[lin(i, j)]);
        }
    return hi - lo;
}

// The coupling between two spins whose nuclei are `a` and `b`: the mean over
// every pair of their nuclei. A magnetically equivalent group whose members
// couple alike (every CH3 after rotamer averaging) keeps its first member's
// value unchanged; without averaging over rotamers the members may differ,
// and then only the mean stands for the group.
double merged_coupling(const std::vector<int>& a, const std::vector<int>& b, const OneBased<double>& couplings) {
    const double first_value = couplings[lin(a.front(), b.front())];
    if (coupling_spread(a, b, couplings) <= equal_coupling_tolerance) return first_value;
    double sum = 0.0;
    for (int i : a)
        for (int j : b) sum += couplings[lin(i, j)];
    return sum / static_cast<double>(a.size() * b.size());
}

// One log line per spin of several nuclei whose members' couplings to other
// spins differed, naming the largest spread and the partner it was found for.
void report_unequal_group_couplings(const OneBased<std::vector<int>>& members, const OneBased<int>& spin_atom,
                                    const OneBased<double>& couplings) {
    const int n = members.size();
    for (int a = 1; a <= n; ++a) {
        if (members[a].size() < 2) continue;
        int partners = 0, widest = 0;
        double widest_spread = 0.0;
        for (int b = 1; b <= n; ++b) {
            if (b == a) continue;
            const double spread = coupling_spread(members[a], members[b], couplings);
            if (spread <= equal_coupling_tolerance) continue;
            ++partners;
            if (spread > widest_spread) {
                widest_spread = spread;
                widest = b;
            }
        }
        if (partners == 0) continue;
        std::string atoms;
        for (int i : members[a]) {
            if (!atoms.empty()) atoms += ',';
            atoms += std::to_string(i);
        }
        log::line(" spin " + std::to_string(a) + " (magnetically equivalent atoms " + atoms + "): their couplings to " +
                  std::to_string(partners) + " other spin(s) differ (up to " + ff::general(widest_spread) +
                  " Hz, to atom " + std::to_string(spin_atom[widest]) + "); the mean is used");
    }
}

void check_inputs(int atom_count, const OneBased<int>& atomic_numbers, const OneBased<int>& active_flags,
                  const OneBased<double>& shifts, const OneBased<double>& couplings, const OneBased<int>& spin_atom,
                  const RotamerMaps& maps) {
    if (atom_count < 0 || atomic_numbers.size() < atom_count || active_flags.size() < atom_count ||
        shifts.size() < atom_count || spin_atom.size() < atom_count || couplings.size() < npair(atom_count))
        stop_error(
            "build_conformer_spins: atomic numbers, active flags, shifts and spin atoms need atom_count entries, "
            "couplings npair(atom_count)");
    if (maps.map_count < 1)
        stop_error("no rotamer coupling maps (nmap = 0): the couplings of a conformer cannot be averaged");
    bool same = maps.atom_count == atom_count;
    for (int i = 1; same && i <= atom_count; ++i) same = (active_flags[i] != 0) == (maps.active_pos[i] != 0);
    if (!same) stop_error("the rotamer coupling maps were built for other active nuclei");
}

}  // namespace

std::string path_in(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string conformer_spin_file(int n) {
    return "tmpquib." + std::to_string(n);
}

int build_conformer_spins(int conf, int atom_count, const OneBased<int>& atomic_numbers,
                          const OneBased<int>& active_flags, double shift_scale, double shift_offset,
                          const OneBased<ElementReference>& reference, OneBased<double>& shifts,
                          OneBased<double>& couplings, const RotamerMaps& maps, OneBased<int>& spin_atom,
                          bool convert_shieldings, const std::string& nucinfo_path, const std::string& out_dir) {
    check_inputs(atom_count, atomic_numbers, active_flags, shifts, couplings, spin_atom, maps);

    mask_couplings(atom_count, atomic_numbers, active_flags, couplings);
    if (convert_shieldings)
        shieldings_to_shifts(atom_count, atomic_numbers, shift_scale, shift_offset, reference, shifts);

    const EquivalenceTables eq = read_equivalence(atom_count, nucinfo_path);

    // Shift averaging over the chemically equivalent nuclei (read_equivalence guarantees
    // every chemical_groups count is at least 1).
    OneBased<double> averaged(atom_count, 0.0);
    for (int i = 1; i <= atom_count; ++i) {
        const std::vector<int>& group = eq.chemical_groups[i];
        double sum = 0.0;
        for (int member : group) sum += shifts[member];
        averaged[i] = sum / static_cast<double>(group.size());
    }

    average_over_rotamers(maps, atom_count, couplings);

    // The first atom of each magnetically equivalent group (in atom order)
    // represents it and absorbs the others.
    OneBased<char> first(atom_count, 1);
    OneBased<int> size(atom_count, 1);
    for (int i = 1; i <= atom_count; ++i) {
        for (int d : eq.magnetic_groups[i]) {
            if (d == i || !first[i]) continue;
            ++size[i];
            first[d] = 0;
        }
    }

    std::vector<int> mult;   // nuclei of spin k at mult[k - 1]
    std::vector<int> flags;  // its flag: own or passive
    int n = 0;
    for (int i = 1; i <= atom_count; ++i) {
        if (!first[i] || active_flags[i] == 0) continue;
        ++n;
        spin_atom[n] = i;
        mult.push_back(size[i]);
        flags.push_back(active_flags[i] == passive_nucleus ? passive_spin : 0);
        shifts[n] = averaged[i];
    }

    // The nuclei of each spin: its representative first, then the atoms it absorbed.
    OneBased<std::vector<int>> members(n);
    for (int a = 1; a <= n; ++a) {
        const int i = spin_atom[a];
        members[a].push_back(i);
        for (int d : eq.magnetic_groups[i])
            if (d != i && !first[d]) members[a].push_back(d);
    }

    SpinSystem sys = SpinSystem::make(n);
    for (int a = 1; a <= n; ++a) {
        sys.nuclei[a] = mult[static_cast<std::size_t>(a - 1)];
        sys.dummy[a] = flags[static_cast<std::size_t>(a - 1)];
        sys.shifts[a] = shifts[a];
        for (int b = 1; b < a; ++b) sys.couplings[lin(a, b)] = merged_coupling(members[a], members[b], couplings);
        sys.couplings[lin(a, a)] = couplings[lin(spin_atom[a], spin_atom[a])];
    }

    spin_table_header();
    for (int k = 1; k <= n; ++k) log::line(spin_table_row(k, spin_atom[k], sys.nuclei[k], sys.shifts[k]));
    if (n <= largest_printed_system) print_packed_matrix(sys.couplings, n, "rotamer average J (Hz) matrix");
    report_unequal_group_couplings(members, spin_atom, couplings);

    const std::string path = path_in(out_dir, conformer_spin_file(conf));
    log::free("writing spin system data for this confomer to ", path);
    write_spin_file(path, std::span<const SpinSystem>(&sys, 1), PairChoice::all);
    return n;
}

}  // namespace quib
