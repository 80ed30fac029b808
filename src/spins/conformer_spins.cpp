#include "spins/conformer_spins.h"

#include <vector>

#include "core/stop.h"
#include "spins/equivalence.h"
#include "spins/spin_file.h"
#include "spins/spin_report.h"
#include "spins/spin_system.h"
#include "textio/log.h"

namespace quib {

namespace {

constexpr int carbon = 6;
constexpr int largest_printed_system = 15;

// Zeroes every coupling that is not simulated: those with an inactive atom,
// the diagonal, and those between two carbons (C-H couplings stay).
void mask_couplings(int atom_count, std::span<const int> atomic_numbers, std::span<const int> active_flags,
                    std::span<double> couplings) {
    for (int i = 1; i <= atom_count; ++i)
        for (int j = 1; j <= i; ++j) {
            const bool keep = active_flags[i] == 1 && active_flags[j] == 1 &&
                              !(atomic_numbers[i] == carbon && atomic_numbers[j] == carbon);
            if (!keep) couplings[lin(i, j)] = 0.0;
        }
}

void shieldings_to_shifts(int atom_count, std::span<const int> atomic_numbers, double a, double b,
                          std::span<const std::array<double, 3>> reference, std::span<double> shifts) {
    for (int i = 1; i <= atom_count; ++i) {
        const int z = atomic_numbers[i];
        const bool known = z >= 1 && static_cast<std::size_t>(z) < reference.size();
        const double sigref = known ? reference[static_cast<std::size_t>(z)][1] : 0.0;
        const double delref = known ? reference[static_cast<std::size_t>(z)][2] : 0.0;
        shifts[i] = (sigref - shifts[i]) * a + b + delref;
    }
}

// Averages the couplings of the active pairs over the rotamer maps: every map
// carries each pair's coupling to its image (a later pair landing on the same
// image wins), and the images are summed over the maps and divided by their
// number. Everything else ends as 0.
void average_over_rotamers(const RotamerMaps& maps, std::span<double> couplings) {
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
    std::fill(couplings.begin(), couplings.end(), 0.0);
    for (std::size_t q = 0; q < np; ++q) couplings[maps.pair_slot[q]] = acc[q] / maps.map_count;
}

void check_inputs(int atom_count, std::span<const int> atomic_numbers, std::span<const int> active_flags,
                  std::span<double> shifts, std::span<double> couplings, std::span<int> spin_atom,
                  const RotamerMaps& maps) {
    const std::size_t atoms = static_cast<std::size_t>(atom_count) + 1;
    if (atom_count < 0 || atomic_numbers.size() < atoms || active_flags.size() < atoms || shifts.size() < atoms ||
        spin_atom.size() < atoms || couplings.size() < npair(static_cast<std::size_t>(atom_count)) + 1)
        stop_error("genspin_full: IAT, NMRACT, SIG, MAPPING need nat + 1 entries and JAB npair(nat) + 1");
    if (maps.map_count < 1)
        stop_error("no rotamer coupling maps (nmap = 0): the couplings of a conformer cannot be averaged");
    bool same = maps.atom_count == atom_count;
    for (int i = 1; same && i <= atom_count; ++i)
        same = (active_flags[i] != 0) == (maps.active_pos[static_cast<std::size_t>(i)] != 0);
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

int build_conformer_spins(int conf, int atom_count, std::span<const int> atomic_numbers,
                          std::span<const int> active_flags, double shift_scale, double shift_offset,
                          std::span<const std::array<double, 3>> reference, std::span<double> shifts,
                          std::span<double> couplings, const RotamerMaps& maps, std::span<int> spin_atom,
                          bool convert_shieldings, const std::string& nucinfo_path, const std::string& out_dir) {
    check_inputs(atom_count, atomic_numbers, active_flags, shifts, couplings, spin_atom, maps);
    couplings = couplings.first(npair(static_cast<std::size_t>(atom_count)) + 1);

    mask_couplings(atom_count, atomic_numbers, active_flags, couplings);
    if (convert_shieldings)
        shieldings_to_shifts(atom_count, atomic_numbers, shift_scale, shift_offset, reference, shifts);

    const EquivalenceTables eq = read_equivalence(atom_count, nucinfo_path);

    // Shift averaging over the chemically equivalent nuclei (read_equivalence guarantees
    // every chemical_groups count is at least 1).
    std::vector<double> averaged(static_cast<std::size_t>(atom_count) + 1, 0.0);
    for (int i = 1; i <= atom_count; ++i) {
        const std::vector<int>& col = eq.chemical_groups[static_cast<std::size_t>(i)];
        double sum = 0.0;
        for (int k = 1; k <= col[0]; ++k) sum += shifts[col[static_cast<std::size_t>(k)]];
        averaged[static_cast<std::size_t>(i)] = sum / col[0];
    }

    average_over_rotamers(maps, couplings);

    // The first atom of each magnetically equivalent group (in atom order)
    // represents it and absorbs the others.
    std::vector<char> first(static_cast<std::size_t>(atom_count) + 1, 1);
    std::vector<int> size(static_cast<std::size_t>(atom_count) + 1, 1);
    for (int i = 1; i <= atom_count; ++i) {
        const std::vector<int>& col = eq.magnetic_groups[static_cast<std::size_t>(i)];
        for (int k = 1; k <= col[0]; ++k) {
            const int d = col[static_cast<std::size_t>(k)];
            if (d == i || !first[static_cast<std::size_t>(i)]) continue;
            ++size[static_cast<std::size_t>(i)];
            first[static_cast<std::size_t>(d)] = 0;
        }
    }

    std::vector<int> mult(1, 0);
    int n = 0;
    for (int i = 1; i <= atom_count; ++i) {
        if (!first[static_cast<std::size_t>(i)] || active_flags[i] != 1) continue;
        ++n;
        spin_atom[n] = i;
        mult.push_back(size[static_cast<std::size_t>(i)]);
        shifts[n] = averaged[static_cast<std::size_t>(i)];
    }

    SpinSystem sys = SpinSystem::make(n);
    for (int a = 1; a <= n; ++a) {
        sys.nuclei[a] = mult[static_cast<std::size_t>(a)];
        sys.shifts[a] = shifts[a];
        for (int b = 1; b <= a; ++b) sys.couplings[lin(a, b)] = couplings[lin(spin_atom[a], spin_atom[b])];
    }

    spin_table_header();
    for (int k = 1; k <= n; ++k) log::line(spin_table_row(k, spin_atom[k], sys.nuclei[k], sys.shifts[k]));
    if (n <= largest_printed_system) print_packed_matrix(sys.couplings, n, "rotamer average J (Hz) matrix");

    const std::string path = path_in(out_dir, conformer_spin_file(conf));
    log::free("writing spin system data for this confomer to ", path);
    write_spin_file(path, std::span<const SpinSystem>(&sys, 1), PairChoice::all);
    return n;
}

}  // namespace quib
