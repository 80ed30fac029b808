#include "spins/conformer_spins.h"

#include <vector>

#include "core/stop.h"
#include "spins/equivalence.h"
#include "spins/prmat.h"
#include "spins/spin_file.h"
#include "spins/spin_system.h"
#include "textio/log.h"

namespace quib {

namespace {

constexpr int carbon = 6;
constexpr int largest_printed_system = 15;

// Zeroes every coupling that is not simulated: those with an inactive atom,
// the diagonal, and those between two carbons (C-H couplings stay).
void mask_couplings(int nat, std::span<const int> IAT, std::span<const int> NMRACT, std::span<double> JAB) {
    for (int i = 1; i <= nat; ++i)
        for (int j = 1; j <= i; ++j) {
            const bool keep = NMRACT[i] == 1 && NMRACT[j] == 1 && !(IAT[i] == carbon && IAT[j] == carbon);
            if (!keep) JAB[lin(i, j)] = 0.0;
        }
}

void shieldings_to_shifts(int nat, std::span<const int> IAT, double a, double b,
                          std::span<const std::array<double, 3>> REF, std::span<double> SIG) {
    for (int i = 1; i <= nat; ++i) {
        const int z = IAT[i];
        const bool known = z >= 1 && static_cast<std::size_t>(z) < REF.size();
        const double sigref = known ? REF[static_cast<std::size_t>(z)][1] : 0.0;
        const double delref = known ? REF[static_cast<std::size_t>(z)][2] : 0.0;
        SIG[i] = (sigref - SIG[i]) * a + b + delref;
    }
}

// Averages the couplings of the active pairs over the rotamer maps: every map
// carries each pair's coupling to its image (a later pair landing on the same
// image wins), and the images are summed over the maps and divided by their
// number. Everything else ends as 0.
void average_over_rotamers(const RotamerMaps& maps, std::span<double> JAB) {
    const std::size_t np = maps.npairs();
    const std::size_t nact = maps.active.size();
    std::vector<double> acc(np, 0.0), scratch(np);
    for (int t = 1; t <= maps.nmap; ++t) {
        if (maps.is_identity(t)) {
            for (std::size_t q = 0; q < np; ++q) acc[q] += JAB[maps.pair_slot[q]];
            continue;
        }
        std::fill(scratch.begin(), scratch.end(), 0.0);
        for (std::size_t x = 0; x < nact; ++x)
            for (std::size_t y = x + 1; y < nact; ++y) {
                const std::size_t q = RotamerMaps::pair_index(x, y);
                scratch[maps.image(q, t)] = JAB[maps.pair_slot[q]];
            }
        for (std::size_t q = 0; q < np; ++q) acc[q] += scratch[q];
    }
    std::fill(JAB.begin(), JAB.end(), 0.0);
    for (std::size_t q = 0; q < np; ++q) JAB[maps.pair_slot[q]] = acc[q] / maps.nmap;
}

void check_inputs(int nat, std::span<const int> IAT, std::span<const int> NMRACT, std::span<double> SIG,
                  std::span<double> JAB, std::span<int> MAPPING, const RotamerMaps& maps) {
    const std::size_t atoms = static_cast<std::size_t>(nat) + 1;
    if (nat < 0 || IAT.size() < atoms || NMRACT.size() < atoms || SIG.size() < atoms || MAPPING.size() < atoms ||
        JAB.size() < npair(static_cast<std::size_t>(nat)) + 1)
        stop_error("genspin_full: IAT, NMRACT, SIG, MAPPING need nat + 1 entries and JAB npair(nat) + 1");
    if (maps.nmap < 1)
        stop_error("no rotamer coupling maps (nmap = 0): the couplings of a conformer cannot be averaged");
    bool same = maps.nat == nat;
    for (int i = 1; same && i <= nat; ++i)
        same = (NMRACT[i] != 0) == (maps.active_pos[static_cast<std::size_t>(i)] != 0);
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

int genspin_full(int conf, int nat, std::span<const int> IAT, std::span<const int> NMRACT, double ascal, double bscal,
                 std::span<const std::array<double, 3>> REF, std::span<double> SIG, std::span<double> JAB,
                 const RotamerMaps& maps, std::span<int> MAPPING, bool sig2del, const std::string& nucinfo_path,
                 const std::string& out_dir) {
    check_inputs(nat, IAT, NMRACT, SIG, JAB, MAPPING, maps);
    JAB = JAB.first(npair(static_cast<std::size_t>(nat)) + 1);

    mask_couplings(nat, IAT, NMRACT, JAB);
    if (sig2del) shieldings_to_shifts(nat, IAT, ascal, bscal, REF, SIG);

    const EquivalenceTables eq = rdeq(nat, nucinfo_path);

    // Shift averaging over the chemically equivalent nuclei (rdeq guarantees
    // every eqchem count is at least 1).
    std::vector<double> averaged(static_cast<std::size_t>(nat) + 1, 0.0);
    for (int i = 1; i <= nat; ++i) {
        const std::vector<int>& col = eq.eqchem[static_cast<std::size_t>(i)];
        double sum = 0.0;
        for (int k = 1; k <= col[0]; ++k) sum += SIG[col[static_cast<std::size_t>(k)]];
        averaged[static_cast<std::size_t>(i)] = sum / col[0];
    }

    average_over_rotamers(maps, JAB);

    // The first atom of each magnetically equivalent group (in atom order)
    // represents it and absorbs the others.
    std::vector<char> first(static_cast<std::size_t>(nat) + 1, 1);
    std::vector<int> size(static_cast<std::size_t>(nat) + 1, 1);
    for (int i = 1; i <= nat; ++i) {
        const std::vector<int>& col = eq.eqmag[static_cast<std::size_t>(i)];
        for (int k = 1; k <= col[0]; ++k) {
            const int d = col[static_cast<std::size_t>(k)];
            if (d == i || !first[static_cast<std::size_t>(i)]) continue;
            ++size[static_cast<std::size_t>(i)];
            first[static_cast<std::size_t>(d)] = 0;
        }
    }

    std::vector<int> mult(1, 0);
    int n = 0;
    for (int i = 1; i <= nat; ++i) {
        if (!first[static_cast<std::size_t>(i)] || NMRACT[i] != 1) continue;
        ++n;
        MAPPING[n] = i;
        mult.push_back(size[static_cast<std::size_t>(i)]);
        SIG[n] = averaged[static_cast<std::size_t>(i)];
    }

    SpinSystem sys = SpinSystem::make(n);
    for (int a = 1; a <= n; ++a) {
        sys.ncp[a] = mult[static_cast<std::size_t>(a)];
        sys.sig[a] = SIG[a];
        for (int b = 1; b <= a; ++b) sys.jab[lin(a, b)] = JAB[lin(MAPPING[a], MAPPING[b])];
    }

    spin_table_header();
    for (int k = 1; k <= n; ++k) log::line(spin_table_row(k, MAPPING[k], sys.ncp[k], sys.sig[k]));
    if (n <= largest_printed_system) prmat(sys.jab, n, "rotamer average J (Hz) matrix");

    const std::string path = path_in(out_dir, conformer_spin_file(conf));
    log::free("writing spin system data for this confomer to ", path);
    write_spin_file(path, std::span<const SpinSystem>(&sys, 1), PairChoice::all);
    return n;
}

}  // namespace quib
