#include "solver/weak_coupling.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "core/stop.h"
#include "solver/cancel.h"
#include "solver/passive_spins.h"
#include "solver/product_basis.h"
#include "solver/solve_parts.h"
#include "solver/symmetry.h"
#include "solver/thread_scope.h"
#include "textio/fortran_format.h"
#include "textio/log.h"

extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc);
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace quib {

namespace {

constexpr int max_cluster_spins = 16;

// Offsets and weights that agree this closely (Hz, far below any line
// width; weights in the same units) are one state.
constexpr double finest_quantum = 1.0e-3;

// Product functions of a cluster below which its states are solved side by
// side, one thread each; larger clusters use every thread for each state.
constexpr double small_cluster = 2048.0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Union-find over spin numbers 1..n.
int root(std::vector<int>& parent, int k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
}

double coupling(const SpinSystem& sys, int a, int b) {
    return sys.couplings[lin(a, b)];
}

// Product functions of a cluster: the product of (2I+1)^nuclei over its spins.
double cluster_dimension(const SpinSystem& sys, const std::vector<int>& cluster) {
    double d = 1.0;
    for (int k : cluster) d *= std::pow(2.0 * sys.nuclear_spin[k] + 1.0, sys.nuclei[k]);
    return d;
}

// One state while the outside spins are added one by one: sums of the
// offsets and weights (times the share, so that merged states keep their
// weighted mean) and the share.
struct PartialState {
    std::vector<double> sums;  // offsets, raising weights minus 1, quadratic terms; each times the share
    double share = 0.0;
};

using StateMap = std::map<std::vector<long long>, PartialState>;

// A state of equivalent nuclei by their total spin F and its projection M:
// M, F(F+1) - M^2 and the share of the product states it stands for.
struct SpinState {
    double m;
    double transverse;
    double share;
};

std::vector<SpinState> total_spin_states(int nuclei, double spin) {
    // The product states with projection M number those of total spin F = M
    // and above: the F multiplets of share share(M = F) - share(M = F + 1).
    const std::vector<ProjectionShare> by_m = projection_shares(nuclei, spin);
    std::vector<SpinState> out;
    const std::size_t count = by_m.size();
    for (std::size_t top = count / 2; top < count; ++top) {  // F = M of entry top, from the lowest F up
        const double f = by_m[top].m;
        const double multiplets = by_m[top].share - (top + 1 < count ? by_m[top + 1].share : 0.0);
        if (!(multiplets > 0.0)) continue;
        for (std::size_t e = count - 1 - top; e <= top; ++e)
            out.push_back({by_m[e].m, f * (f + 1.0) - by_m[e].m * by_m[e].m, multiplets});
    }
    return out;
}

std::vector<long long> key_of(const std::vector<double>& sums, double share, double quantum) {
    std::vector<long long> key(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) key[i] = std::llround(sums[i] / share / quantum);
    return key;
}

StateMap merged(const StateMap& states, double quantum) {
    StateMap out;
    for (const auto& [unused, st] : states) {
        PartialState& into = out[key_of(st.sums, st.share, quantum)];
        if (into.sums.empty()) into.sums.assign(st.sums.size(), 0.0);
        for (std::size_t i = 0; i < st.sums.size(); ++i) into.sums[i] += st.sums[i];
        into.share += st.share;
    }
    return out;
}

// The lines of a cluster of one spin: one line, or for a group spin with a
// quadratic term q m^2 one line per transition M -> M+1 of each total spin
// F, at nu + q (2M + 1) with intensity F(F+1) - M(M+1); in all the nuclei
// times `scale`.
std::vector<Line> single_spin_lines(const SpinSystem& sys, double frequency_mhz, double scale) {
    const double nu = frequency_mhz * sys.shifts[1];
    const double q = sys.quadratic.empty() ? 0.0 : sys.quadratic[1];
    if (q == 0.0) return {{nu, sys.nuclei[1] * scale}};
    std::vector<Line> out;
    double total = 0.0;
    for (const SpinState& st : total_spin_states(sys.nuclei[1], sys.nuclear_spin[1])) {
        const double ff = st.transverse + st.m * st.m;  // F(F+1)
        const double t = ff - st.m * (st.m + 1.0);
        if (t < 1e-9) continue;  // M = F: no state above
        out.push_back({nu + q * (2.0 * st.m + 1.0), st.share * t});
        total += st.share * t;
    }
    for (Line& l : out) l.intensity *= sys.nuclei[1] * scale / total;
    return out;
}

// The lines of one cluster in one state of the outside spins: the cluster's
// system moved by the state, its raising operators weighted, solved and
// scaled by the state's share. Intensities are those of the solver (the own
// spins' nuclei in total) times the share and the weighted operators' sum
// rule.
std::vector<Line> state_lines(const SpinSystem& base, const FieldState& st, double frequency_mhz) {
    SpinSystem sys = base;
    const int n = sys.n;
    bool weighted = false;
    for (std::size_t i = 0; i < st.offset.size(); ++i) {
        sys.shifts[static_cast<int>(i) + 1] += st.offset[i] / frequency_mhz;
        weighted = weighted || st.raise[i] != 1.0;
    }
    // Sum rule of the weighted raising operator against the plain one: every
    // own nucleus contributes I(I+1) times the square of its weight.
    double plain = 0.0, tilted = 0.0;
    for (int a = 1; a <= n; ++a) {
        if (sys.dummy[a] != 0) continue;
        const double w = st.raise[static_cast<std::size_t>(a - 1)];
        const double g = sys.nuclei[a] * sys.nuclear_spin[a] * (sys.nuclear_spin[a] + 1.0);
        plain += g;
        tilted += g * w * w;
    }
    if (plain == 0.0) return {};  // a cluster of dummy spins has no lines
    bool flip = false;
    for (double q : st.flip_flop) flip = flip || q != 0.0;
    if (flip) {
        sys.flip_flop.assign(npair(n), 0.0);
        for (int a = 2; a <= n; ++a)
            for (int b = 1; b < a; ++b)
                sys.flip_flop[lin(a, b)] = st.flip_flop[static_cast<std::size_t>((a - 1) * (a - 2) / 2 + (b - 1))];
    }
    bool quadratic = false;
    for (double q : st.quadratic) quadratic = quadratic || q != 0.0;
    if (quadratic) {
        sys.quadratic.assign(n, 0.0);
        for (std::size_t i = 0; i < st.quadratic.size(); ++i) sys.quadratic[static_cast<int>(i) + 1] = st.quadratic[i];
    }
    if (weighted) {
        sys.raise_weight.assign(n, 1.0);
        for (std::size_t i = 0; i < st.raise.size(); ++i) sys.raise_weight[static_cast<int>(i) + 1] = st.raise[i];
    }
    const double scale = st.weight * tilted / plain;

    std::vector<Line> out;
    if (n == 1) return single_spin_lines(sys, frequency_mhz, scale);
    const SystemCombinations system = system_combinations(std::move(sys), frequency_mhz);
    TransitionWork work;
    std::vector<Line> buf;
    for (std::size_t c = 1; c <= system.combos.count; ++c)
        solve_combination(system, c, frequency_mhz, work, buf, buf.max_size());
    LineList part;
    append_scaled_lines(system.sys, buf, part);
    out.reserve(part.lines.size());
    for (const Line& l : part.lines) out.push_back({l.position, l.intensity * scale});
    return out;
}

std::string cluster_report(const SpinSystem& sys, const std::vector<int>& cluster, std::size_t states) {
    std::string s = "         cluster of ";
    ff::append_i(s, static_cast<long long>(cluster.size()), 2);
    s += cluster.size() == 1 ? " spin:  " : " spins: ";
    s += spin_ranges(cluster);
    int own = 0;
    for (int k : cluster) own += sys.dummy[k] == 0;
    if (own == 0) s += " (dummy spins only: no lines)";
    s += ", " + std::to_string(states) + (states == 1 ? " state" : " states") + " of the spins outside";
    return s;
}

// A spin's couplings that are not zero.
struct Partner {
    int spin;
    double j;
};

std::vector<std::vector<Partner>> coupling_partners(const SpinSystem& sys) {
    std::vector<std::vector<Partner>> out(static_cast<std::size_t>(sys.n) + 1);
    for (int a = 1; a <= sys.n; ++a)
        for (int b = 1; b < a; ++b)
            if (const double j = coupling(sys, a, b); j != 0.0) {
                out[static_cast<std::size_t>(a)].push_back({b, j});
                out[static_cast<std::size_t>(b)].push_back({a, j});
            }
    return out;
}

// The largest matrix element of a spin's raising operator against that of
// one spin 1/2: sqrt(F(F+1) - M(M+1)) at its highest total spin F, largest
// at M = -1/2 or 0 (2 for a methyl group: its flip-flops mix twice as much
// as a single proton's).
double flip_flop_reach(const SpinSystem& sys, int k) {
    const double f = sys.nuclei[k] * sys.nuclear_spin[k];
    const double m = std::fmod(2.0 * f, 2.0) != 0.0 ? -0.5 : 0.0;
    return std::sqrt(f * (f + 1.0) - m * (m + 1.0));
}

// How close the first-order multiplets of spins a and b come (Hz, 0 when
// they overlap): their shift difference less the widest spread of the
// difference of their lines' offsets by the other spins' states,
// sum_y |J_ay - J_by| * (nuclei_y I_y). A flip-flop of a and b mixes states
// this far apart, not |nu_a - nu_b|: two spins 20 Hz apart whose multiplets
// are 30 Hz wide mix strongly through a coupling of 1 Hz.
double closest_lines(const SpinSystem& sys, const std::vector<std::vector<Partner>>& partners, int a, int b,
                     double frequency_mhz) {
    double spread = 0.0;
    auto reach = [&](int y) { return sys.nuclei[y] * sys.nuclear_spin[y]; };
    for (const Partner& p : partners[static_cast<std::size_t>(a)])
        if (p.spin != b) spread += std::fabs(p.j - coupling(sys, b, p.spin)) * reach(p.spin);
    for (const Partner& p : partners[static_cast<std::size_t>(b)])
        if (p.spin != a && coupling(sys, a, p.spin) == 0.0) spread += std::fabs(p.j) * reach(p.spin);
    return std::max(0.0, std::fabs(sys.shifts[a] - sys.shifts[b]) * frequency_mhz - spread);
}

}  // namespace

std::string spin_ranges(const std::vector<int>& spins) {
    std::string s;
    for (std::size_t i = 0; i < spins.size();) {
        std::size_t j = i;
        while (j + 1 < spins.size() && spins[j + 1] == spins[j] + 1) ++j;
        if (!s.empty()) s += ' ';
        s += std::to_string(spins[i]);
        if (j > i) {
            s += j == i + 1 ? ' ' : '-';
            s += std::to_string(spins[j]);
        }
        i = j + 1;
    }
    return s;
}

WeakClusters strong_clusters(const SpinSystem& sys, double frequency_mhz, double ratio) {
    const int n = sys.n;
    std::vector<int> parent(static_cast<std::size_t>(n) + 1);
    std::iota(parent.begin(), parent.end(), 0);
    auto in_clusters = [&](int k) { return sys.dummy[k] != passive_spin; };
    const std::vector<std::vector<Partner>> partners = coupling_partners(sys);
    for (int a = 1; a <= n; ++a)
        for (const Partner& p : partners[static_cast<std::size_t>(a)]) {
            const int b = p.spin;
            if (b >= a || !in_clusters(a) || !in_clusters(b)) continue;
            if (closest_lines(sys, partners, a, b, frequency_mhz) <
                ratio * std::fabs(p.j) * flip_flop_reach(sys, a) * flip_flop_reach(sys, b))
                parent[root(parent, a)] = root(parent, b);
        }
    // Spins of one shift that couple to a common spin are mixed through it
    // whatever their own coupling (a methyl group's three spins): one cluster.
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b < a; ++b) {
            if (!in_clusters(a) || !in_clusters(b) || root(parent, a) == root(parent, b)) continue;
            if (!(std::fabs(sys.shifts[a] - sys.shifts[b]) * frequency_mhz < symmetry_shift_tolerance_hz)) continue;
            for (int x = 1; x <= n; ++x)
                if (x != a && x != b && coupling(sys, a, x) != 0.0 && coupling(sys, b, x) != 0.0) {
                    parent[root(parent, a)] = root(parent, b);
                    break;
                }
        }
    // A spin a coupled unequally to two spins x, y of another cluster moves
    // that cluster's states by (J_ax - J_ay)/2 (Iz_x - Iz_y), which mixes
    // them unless it is small against the splitting of the pair,
    // sqrt(dnu_xy^2 + J_xy^2) (an AA'XX' system): then both clusters join,
    // by the same ratio, until no such pair is left.
    for (bool joined = true; joined;) {
        joined = false;
        for (int x = 1; x <= n; ++x)
            for (int y = 1; y < x; ++y) {
                if (!in_clusters(x) || !in_clusters(y) || root(parent, x) != root(parent, y)) continue;
                const double dnu = (sys.shifts[x] - sys.shifts[y]) * frequency_mhz;
                const double splitting = std::hypot(dnu, coupling(sys, x, y));
                for (int a = 1; a <= n; ++a) {
                    if (!in_clusters(a) || root(parent, a) == root(parent, x)) continue;
                    const double difference = std::fabs(coupling(sys, a, x) - coupling(sys, a, y));
                    if (difference > 0.0 && 0.5 * difference * ratio > splitting) {
                        parent[root(parent, a)] = root(parent, x);
                        joined = true;
                    }
                }
            }
    }
    WeakClusters r;
    r.ratio = ratio;
    std::map<int, std::size_t> index_of_root;
    for (int k = 1; k <= n; ++k) {
        if (!in_clusters(k)) continue;
        const int top = root(parent, k);
        auto [at, fresh] = index_of_root.try_emplace(top, r.clusters.size());
        if (fresh) r.clusters.emplace_back();
        r.clusters[at->second].push_back(k);
    }
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b < a; ++b) {
            if (!in_clusters(a) || !in_clusters(b) || root(parent, a) == root(parent, b)) continue;
            const double j = std::fabs(coupling(sys, a, b));
            if (j == 0.0) continue;
            const double q = j / (std::fabs(sys.shifts[a] - sys.shifts[b]) * frequency_mhz);
            if (q > r.largest_dropped) r.largest_dropped = q, r.dropped_a = b, r.dropped_b = a;
        }
    return r;
}

SpinSystem cluster_system(const SpinSystem& sys, const std::vector<int>& cluster) {
    const int n = static_cast<int>(cluster.size());
    SpinSystem c = SpinSystem::make(n);
    for (int a = 1; a <= n; ++a) {
        const int k = cluster[static_cast<std::size_t>(a - 1)];
        c.shifts[a] = sys.shifts[k];
        c.nuclei[a] = sys.nuclei[k];
        c.nuclear_spin[a] = sys.nuclear_spin[k];
        c.dummy[a] = sys.dummy[k];
        for (int b = 1; b < a; ++b) c.couplings[lin(a, b)] = coupling(sys, k, cluster[static_cast<std::size_t>(b - 1)]);
    }
    return c;
}

namespace {

// A state of a group of outside spins: for each of its spins the
// expectation of Iz and of I(I+1) - Iz^2, and the share of the states.
struct UnitState {
    std::vector<double> m, transverse;
    double share;
    // <I+_x I-_y + I-_x I+_y> of the unit's spins x > y at x(x-1)/2 + y
    // (non-zero in the mixed eigenstates of strongly coupled spins).
    std::vector<double> flip = {};
    // An eigenstate's second-order terms of the dropped flip-flops for each
    // spin of the observed cluster (empty: from the bare shifts): the shift
    // (Hz), the q of q * m^2, and the flip-flop coupling of the cluster's
    // pairs i > k at i(i-1)/2 + k.
    std::vector<double> shift = {}, square = {}, pair_flip = {};
};

// The spins of a strongly coupled cluster of spin-1/2 nuclei, at most this
// many nuclei in all, are taken in the eigenstates of their own
// Hamiltonian; others by each spin's total spin states.
constexpr int max_eigenstate_nuclei = 10;

// One Mt block of a unit's eigenstates: its product functions (bit k set:
// nucleus k up), eigenvectors (column v at v * size) and energies (Hz).
struct UnitBlock {
    std::vector<std::size_t> members;
    std::vector<double> vectors, energies;
};

void second_order_terms(const SpinSystem& sys, double frequency_mhz, const std::vector<int>& spins,
                        const std::vector<std::size_t>& owner, const std::vector<int>& cluster,
                        const std::vector<UnitBlock>& blocks, std::vector<UnitState>& out);

// The eigenstates of the cluster `spins` (nuclei of spin 1/2, a group spin
// expanded into its nuclei) alone: Iz expectations from its Hamiltonian
// diagonalised Mt block by Mt block in double precision; each state 1/2^N
// of them for N nuclei, with the flip-flop expectations of the spin pairs.
// I(I+1) - Iz^2 of a spin of k nuclei is taken at its mean over the
// states, k/2. With `cluster`, every state also carries the second-order
// terms of the flip-flops dropped between the unit and that cluster's spins
// (second_order_terms).
std::vector<UnitState> eigenstates(const SpinSystem& sys, double frequency_mhz, const std::vector<int>& spins,
                                   const std::vector<int>& cluster) {
    std::vector<std::size_t> owner;  // the unit's spin of each nucleus
    for (std::size_t k = 0; k < spins.size(); ++k)
        for (int c = 0; c < sys.nuclei[spins[k]]; ++c) owner.push_back(k);
    const std::size_t n = owner.size();
    const std::size_t dim = std::size_t{1} << n;
    std::vector<double> transverse;
    for (int k : spins) transverse.push_back(0.5 * sys.nuclei[k]);
    std::vector<UnitState> out;
    std::vector<UnitBlock> blocks;
    auto m_of = [](std::size_t s, std::size_t k) { return (s >> k) & 1 ? 0.5 : -0.5; };
    for (std::size_t up = 0; up <= n; ++up) {
        std::vector<std::size_t> members;  // bit k set: nucleus k up
        for (std::size_t s = 0; s < dim; ++s)
            if (static_cast<std::size_t>(__builtin_popcountll(s)) == up) members.push_back(s);
        const std::size_t d = members.size();
        std::vector<double> h(d * d, 0.0);
        for (std::size_t r = 0; r < d; ++r) {
            const std::size_t s = members[r];
            double e = 0.0;
            for (std::size_t k = 0; k < n; ++k) e += frequency_mhz * sys.shifts[spins[owner[k]]] * m_of(s, k);
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t l = k + 1; l < n; ++l) {
                    if (owner[k] == owner[l]) continue;  // within a group: no effect on its states' projections
                    const double j = coupling(sys, spins[owner[k]], spins[owner[l]]);
                    e += j * m_of(s, k) * m_of(s, l);
                    if (j != 0.0 && m_of(s, k) != m_of(s, l)) {
                        const std::size_t t = s ^ (std::size_t{1} << k) ^ (std::size_t{1} << l);
                        const auto c = static_cast<std::size_t>(std::lower_bound(members.begin(), members.end(), t) -
                                                                members.begin());
                        h[r * d + c] = 0.5 * j;
                    }
                }
            h[r * d + r] = e;
        }
        std::vector<double> w(d);
        const int nd = static_cast<int>(d);
        int lwork = std::max(1, 3 * nd), info = 0;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        dsyev_("V", "L", &nd, h.data(), &nd, w.data(), work.data(), &lwork, &info);
        if (info != 0)
            stop_error("solve: the eigenvalue solver failed on a cluster of " + std::to_string(n) + " spins");
        const std::size_t units = spins.size();
        // <I+_k I-_l + I-_k I+_l> takes the amplitude of the product function
        // with nuclei k and l swapped: the pairs of functions, found once.
        struct Swap {
            std::size_t from, to, pair;
        };
        std::vector<Swap> swaps;
        for (std::size_t r = 0; r < d; ++r)
            for (std::size_t k = 1; k < n; ++k)
                for (std::size_t l = 0; l < k; ++l) {
                    if (owner[k] == owner[l] || m_of(members[r], k) == m_of(members[r], l)) continue;
                    const std::size_t t = members[r] ^ (std::size_t{1} << k) ^ (std::size_t{1} << l);
                    const auto at =
                        static_cast<std::size_t>(std::lower_bound(members.begin(), members.end(), t) - members.begin());
                    const std::size_t x = std::max(owner[k], owner[l]), y = std::min(owner[k], owner[l]);
                    swaps.push_back({r, at, x * (x - 1) / 2 + y});
                }
        for (std::size_t v = 0; v < d; ++v) {
            const double* c = &h[v * d];
            UnitState st{std::vector<double>(units, 0.0), transverse, 1.0 / static_cast<double>(dim),
                         std::vector<double>(units * (units - 1) / 2, 0.0)};
            for (std::size_t r = 0; r < d; ++r) {
                const double c2 = c[r] * c[r];
                for (std::size_t k = 0; k < n; ++k) st.m[owner[k]] += c2 * m_of(members[r], k);
            }
            for (const Swap& w : swaps) st.flip[w.pair] += c[w.from] * c[w.to];
            out.push_back(std::move(st));
        }
        if (!cluster.empty()) blocks.push_back({std::move(members), std::move(h), std::move(w)});
    }
    if (!cluster.empty()) second_order_terms(sys, frequency_mhz, spins, owner, cluster, blocks, out);
    return out;
}

// The dropped flip-flops J_ix/2 (I+_i I-_x + I-_i I+_x) between the spins i
// of the observed cluster and the nuclei x of a unit, to second order in
// the unit's eigenstates: with X_i = sum_x J_ix I-_x and, for eigenstate u,
//   A_i = -sum_u' |<u'|X_i|u>|^2 / (nu_i + E_u' - E_u)      (u' one nucleus lower)
//   B_i =  sum_u' |<u|X_i|u'>|^2 / (nu_i - (E_u' - E_u))    (u' one nucleus higher)
// spin i is shifted by (B_i - A_i)/4 and gets q = -(A_i + B_i)/4, and a pair
// i, k the flip-flop coupling of the like sums over X_i X_k, each term with
// the denominator of the spin raised or lowered first. The unit's own
// energies stand in the denominators, not the bare shift differences; from
// bare product states these are the shifts of J^2/(2 dnu) (I_x^2 - M_x^2).
// A denominator is kept at no less than half the smallest bare shift
// difference between i and the nuclei it couples to, against the
// resonance of a mixed state with the cluster's spin.
void second_order_terms(const SpinSystem& sys, double frequency_mhz, const std::vector<int>& spins,
                        const std::vector<std::size_t>& owner, const std::vector<int>& cluster,
                        const std::vector<UnitBlock>& blocks, std::vector<UnitState>& out) {
    const std::size_t size = cluster.size(), n = owner.size();
    std::vector<std::size_t> first(blocks.size() + 1, 0);  // index in out of each block's first state
    for (std::size_t b = 0; b < blocks.size(); ++b) first[b + 1] = first[b] + blocks[b].members.size();
    for (UnitState& st : out) {
        st.shift.assign(size, 0.0);
        st.square.assign(size, 0.0);
        st.pair_flip.assign(size * (size - 1) / 2, 0.0);
    }
    // The cluster's spins that couple to the unit, with their frequencies
    // and denominator floors.
    std::vector<std::size_t> active;
    std::vector<double> nu(size, 0.0), least(size, 0.0);
    for (std::size_t i = 0; i < size; ++i) {
        nu[i] = sys.shifts[cluster[i]] * frequency_mhz;
        double closest = 0.0;
        for (int x : spins)
            if (coupling(sys, cluster[i], x) != 0.0) {
                const double d = std::fabs(nu[i] - sys.shifts[x] * frequency_mhz);
                closest = closest == 0.0 ? d : std::min(closest, d);
            }
        if (closest > 0.0) active.push_back(i), least[i] = 0.5 * closest;
    }
    auto denominator = [&](std::size_t i, double d) {
        return std::fabs(d) >= least[i] ? d : std::copysign(least[i], d);
    };
    // L[b][a] (block b - 1 by block b, row-major): <u'|X_i|u> for active spin a.
    std::vector<std::vector<std::vector<double>>> lower(blocks.size());
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        const UnitBlock& lo = blocks[b - 1];
        const UnitBlock& hi = blocks[b];
        const std::size_t dl = lo.members.size(), dh = hi.members.size();
        for (std::size_t i : active) {
            // X_i applied to the product functions of block b, then taken
            // into both blocks' eigenvectors.
            std::vector<double> x_of(dl * dh, 0.0);  // row t of block b-1, column r of block b
            for (std::size_t r = 0; r < dh; ++r)
                for (std::size_t k = 0; k < n; ++k) {
                    if (!((hi.members[r] >> k) & 1)) continue;
                    const double j = coupling(sys, cluster[i], spins[owner[k]]);
                    if (j == 0.0) continue;
                    const std::size_t t = hi.members[r] ^ (std::size_t{1} << k);
                    const auto at = static_cast<std::size_t>(std::lower_bound(lo.members.begin(), lo.members.end(), t) -
                                                             lo.members.begin());
                    x_of[at * dh + r] += j;
                }
            std::vector<double> half(dl * dh, 0.0);  // rows t, columns u: X V_hi
            for (std::size_t t = 0; t < dl; ++t)
                for (std::size_t r = 0; r < dh; ++r)
                    if (const double e = x_of[t * dh + r]; e != 0.0)
                        for (std::size_t u = 0; u < dh; ++u) half[t * dh + u] += e * hi.vectors[u * dh + r];
            // Rows u', columns u: V_lo^T X V_hi, as the column-major product
            // (X V_hi)^T V_lo of dh rows.
            std::vector<double> l(dl * dh, 0.0);
            const int m = static_cast<int>(dh), k = static_cast<int>(dl);
            const double one = 1.0, zero = 0.0;
            dgemm_("N", "N", &m, &k, &k, &one, half.data(), &m, lo.vectors.data(), &k, &zero, l.data(), &m);
            lower[b].push_back(std::move(l));
        }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t d = blocks[b].members.size();
        for (std::size_t u = 0; u < d; ++u) {
            UnitState& st = out[first[b] + u];
            const double e = blocks[b].energies[u];
            // sums[a][c]: sum over u' of <.|X_a|.><.|X_c|.> / (denominator of a), lower and higher states.
            const std::size_t na = active.size();
            std::vector<double> down(na * na, 0.0), up(na * na, 0.0);
            if (b > 0) {
                const std::size_t dl = blocks[b - 1].members.size();
                for (std::size_t v = 0; v < dl; ++v) {
                    const double gap = blocks[b - 1].energies[v] - e;
                    for (std::size_t a = 0; a < na; ++a) {
                        const double la = lower[b][a][v * d + u];
                        if (la == 0.0) continue;
                        const double den = denominator(active[a], nu[active[a]] + gap);
                        for (std::size_t c = 0; c < na; ++c) down[a * na + c] += la * lower[b][c][v * d + u] / den;
                    }
                }
            }
            if (b + 1 < blocks.size()) {
                const std::size_t dh = blocks[b + 1].members.size();
                for (std::size_t v = 0; v < dh; ++v) {
                    const double gap = blocks[b + 1].energies[v] - e;
                    for (std::size_t a = 0; a < na; ++a) {
                        const double la = lower[b + 1][a][u * dh + v];
                        if (la == 0.0) continue;
                        const double den = denominator(active[a], nu[active[a]] - gap);
                        for (std::size_t c = 0; c < na; ++c) up[a * na + c] += la * lower[b + 1][c][u * dh + v] / den;
                    }
                }
            }
            for (std::size_t a = 0; a < na; ++a) {
                const std::size_t i = active[a];
                const double lowered = -down[a * na + a], raised = up[a * na + a];  // A_i, B_i
                st.shift[i] = 0.25 * (raised - lowered);
                st.square[i] = -0.25 * (lowered + raised);
                for (std::size_t c = 0; c < a; ++c) {
                    // I+_i I-_k: i raised first (down, i's denominator) or k lowered first
                    // (up, k's); I+_k I-_i the other way round; K is their sum.
                    const std::size_t k = active[c];
                    const double coefficient =
                        0.25 * (-down[a * na + c] + up[c * na + a]) + 0.25 * (-down[c * na + a] + up[a * na + c]);
                    st.pair_flip[i * (i - 1) / 2 + k] = coefficient;
                }
            }
        }
    }
}

// The spins of another strongly coupled cluster `other` that `cluster` sees
// in their eigenstates (empty: none). All of them when they are spin-1/2
// nuclei, at most max_eigenstate_nuclei in all, and one couples to the
// cluster. A larger cluster is represented by the part that matters: its
// spin-1/2 spins that couple to the cluster (the most strongly coupled
// first), then their strongly coupled partners in `other` (|dnu| < ratio
// |J|, the strongest first), as long as the nuclei stay within the limit;
// the rest of `other` acts through product states. Ascending.
std::vector<int> eigenstate_unit(const SpinSystem& sys, double frequency_mhz, const std::vector<int>& cluster,
                                 const std::vector<int>& other, double ratio) {
    auto mixable = [&](int x) { return sys.nuclear_spin[x] == 0.5 && sys.dummy[x] != passive_spin; };
    auto reach = [&](int x) {
        double r = 0.0;
        for (int a : cluster) r = std::max(r, std::fabs(coupling(sys, a, x)));
        return r;
    };
    int nuclei = 0;
    bool plain = true, coupled = false;
    for (int x : other) {
        plain = plain && mixable(x);
        nuclei += sys.nuclei[x];
        coupled = coupled || reach(x) > 0.0;
    }
    if (!coupled) return {};
    if (plain && nuclei <= max_eigenstate_nuclei) return other;

    std::vector<int> direct;
    for (int x : other)
        if (mixable(x) && reach(x) > 0.0) direct.push_back(x);
    std::stable_sort(direct.begin(), direct.end(), [&](int x, int y) { return reach(x) > reach(y); });
    std::vector<int> unit;
    nuclei = 0;
    for (int x : direct)
        if (nuclei + sys.nuclei[x] <= max_eigenstate_nuclei) unit.push_back(x), nuclei += sys.nuclei[x];
    // Partners mixed in by the chosen spins, while they fit.
    std::vector<char> tried(other.size(), 0);
    for (;;) {
        std::size_t best = other.size();
        double strongest = 0.0;
        for (std::size_t k = 0; k < other.size(); ++k) {
            const int y = other[k];
            if (tried[k] || !mixable(y) || std::find(unit.begin(), unit.end(), y) != unit.end()) continue;
            for (int x : unit) {
                const double j = std::fabs(coupling(sys, x, y));
                const double dnu = std::fabs(sys.shifts[x] - sys.shifts[y]) * frequency_mhz;
                if (j == 0.0 || dnu >= ratio * j) continue;
                const double strength = dnu > 0.0 ? j / dnu : 1e300;
                if (strength > strongest) strongest = strength, best = k;
            }
        }
        if (best == other.size()) break;
        tried[best] = 1;
        if (nuclei + sys.nuclei[other[best]] <= max_eigenstate_nuclei)
            unit.push_back(other[best]), nuclei += sys.nuclei[other[best]];
    }
    std::sort(unit.begin(), unit.end());
    return unit;
}

}  // namespace

std::vector<FieldState> field_states(const SpinSystem& sys, double frequency_mhz, const std::vector<int>& cluster,
                                     std::size_t max_states, double* quantum_used, const WeakClusters* clusters) {
    const std::size_t size = cluster.size();
    OneBased<char> inside(sys.n, 0);
    for (int k : cluster) inside[k] = 1;
    // A single nucleus of spin 1/2 has m^2 = 1/4 in every state: no quadratic term.
    std::vector<bool> has_quadratic(size);
    for (std::size_t i = 0; i < size; ++i)
        has_quadratic[i] = sys.nuclei[cluster[i]] > 1 || sys.nuclear_spin[cluster[i]] > 0.5;
    auto couples = [&](int x) {
        for (int a : cluster)
            if (coupling(sys, a, x) != 0.0) return true;
        return false;
    };

    // The outside spins that couple to the cluster, as units whose states
    // are enumerated together: another cluster of spin-1/2 nuclei in its
    // eigenstates (strongly coupled spins mix their projections), every
    // other spin alone in its total spin states.
    std::vector<std::vector<int>> units;
    std::vector<std::vector<UnitState>> unit_states;
    OneBased<char> placed(sys.n, 0);
    if (clusters)
        for (const std::vector<int>& other : clusters->clusters) {
            if (other.size() < 2 || inside[other[0]]) continue;
            const std::vector<int> unit = eigenstate_unit(sys, frequency_mhz, cluster, other, clusters->ratio);
            if (unit.size() < 2) continue;
            units.push_back(unit);
            unit_states.push_back(eigenstates(sys, frequency_mhz, unit, cluster));
            for (int x : unit) placed[x] = 1;
        }
    for (int x = 1; x <= sys.n; ++x) {
        if (inside[x] || placed[x] || !couples(x)) continue;
        std::vector<UnitState> alone;
        for (const SpinState& p : total_spin_states(sys.nuclei[x], sys.nuclear_spin[x]))
            alone.push_back({{p.m}, {p.transverse}, p.share});
        units.push_back({x});
        unit_states.push_back(std::move(alone));
    }

    // Per state, each per unit of M_x of every outside spin x: the offsets,
    // the raising weights minus 1, the quadratic terms and the flip-flop
    // terms of the cluster's pairs (i > k at i(i-1)/2 + k).
    const std::size_t pairs = size * (size - 1) / 2;
    const std::size_t quadratic_at = 2 * size, flip_at = 3 * size, width = 3 * size + pairs;
    double quantum = finest_quantum;
    StateMap states;
    states[std::vector<long long>(width, 0)] = PartialState{std::vector<double>(width, 0.0), 1.0};
    for (std::size_t u = 0; u < units.size(); ++u) {
        // Per spin x of the unit: what one unit of M_x adds, and what one
        // unit of I_x(I_x+1) - M_x^2 adds to the offsets.
        std::vector<std::vector<double>> per_unit, per_transverse, pair_shift, pair_inverse;
        const bool in_eigenstates = !unit_states[u].empty() && !unit_states[u][0].shift.empty();
        for (int x : units[u]) {
            // Passive nuclei resonate megahertz away: their flip-flops need no correction.
            const bool passive = sys.dummy[x] == passive_spin;
            std::vector<double> pu(width, 0.0), pt(size, 0.0), inverse_dnu(size, 0.0);
            for (std::size_t i = 0; i < size; ++i) {
                const int a = cluster[i];
                const double j = coupling(sys, a, x);
                pu[i] = j;
                const double dnu = (sys.shifts[a] - sys.shifts[x]) * frequency_mhz;
                if (passive || dnu == 0.0 || j == 0.0) continue;
                inverse_dnu[i] = 1.0 / dnu;
                // The dropped flip-flop J/2 (I+_a I-_x + I-_a I+_x) to first order
                // in the states (the raising operator's tilt) and to second order
                // in the energies: J^2/(2 dnu) (m_a (I_x^2 - m_x^2) - m_x (I_a^2 - m_a^2)).
                // (The tilt comes from x's own raising operator: none for a dummy x.)
                if (sys.dummy[x] == 0) pu[size + i] = -j / dnu;
                pt[i] = j * j / (2.0 * dnu);
                if (has_quadratic[i]) pu[quadratic_at + i] = j * j / (2.0 * dnu);
            }
            // Second order through x between two cluster spins: a flip-flop of
            // -M_x J_ax J_bx (1/dnu_a + 1/dnu_b) / 2.
            for (std::size_t i = 1; i < size; ++i)
                for (std::size_t k = 0; k < i; ++k)
                    if (inverse_dnu[i] != 0.0 && inverse_dnu[k] != 0.0)
                        pu[flip_at + i * (i - 1) / 2 + k] = -pu[i] * pu[k] * 0.5 * (inverse_dnu[i] + inverse_dnu[k]);
            std::vector<double> js(size, 0.0);
            for (std::size_t i = 0; i < size; ++i)
                if (inverse_dnu[i] != 0.0) js[i] = pu[i];
            pair_shift.push_back(std::move(js));
            pair_inverse.push_back(inverse_dnu);
            if (in_eigenstates) {
                // Its second order comes with each eigenstate (below).
                std::fill(pt.begin(), pt.end(), 0.0);
                std::fill(pu.begin() + static_cast<std::ptrdiff_t>(quadratic_at), pu.end(), 0.0);
            }
            per_unit.push_back(std::move(pu));
            per_transverse.push_back(std::move(pt));
        }
        StateMap next;
        std::vector<double> added(width);
        for (const UnitState& p : unit_states[u]) {
            std::fill(added.begin(), added.end(), 0.0);
            for (std::size_t x = 0; x < units[u].size(); ++x) {
                for (std::size_t at = 0; at < width; ++at) added[at] += per_unit[x][at] * p.m[x];
                for (std::size_t i = 0; i < size; ++i) added[i] += per_transverse[x][i] * p.transverse[x];
            }
            // Second order through two mixed spins x and y of the unit: cluster
            // spin a shifted by J_ax J_ay (1/dnu_ax + 1/dnu_ay)/4 <I+_x I-_y + I-_x I+_y>.
            for (std::size_t x = 1; x < units[u].size() && !p.flip.empty() && !in_eigenstates; ++x)
                for (std::size_t y = 0; y < x; ++y) {
                    const double f = p.flip[x * (x - 1) / 2 + y];
                    if (f == 0.0) continue;
                    for (std::size_t i = 0; i < size; ++i)
                        added[i] +=
                            pair_shift[x][i] * pair_shift[y][i] * 0.25 * (pair_inverse[x][i] + pair_inverse[y][i]) * f;
                }
            if (in_eigenstates) {
                for (std::size_t i = 0; i < size; ++i) {
                    added[i] += p.shift[i];
                    if (has_quadratic[i]) added[quadratic_at + i] += p.square[i];
                }
                for (std::size_t q = 0; q < pairs; ++q) added[flip_at + q] += p.pair_flip[q];
            }
            for (const auto& [unused, st] : states) {
                PartialState moved{st.sums, st.share * p.share};
                for (std::size_t at = 0; at < width; ++at)
                    moved.sums[at] = (st.sums[at] / st.share + added[at]) * moved.share;
                PartialState& into = next[key_of(moved.sums, moved.share, quantum)];
                if (into.sums.empty()) into.sums.assign(width, 0.0);
                for (std::size_t at = 0; at < width; ++at) into.sums[at] += moved.sums[at];
                into.share += moved.share;
            }
        }
        while (next.size() > max_states) {
            quantum *= 2.0;
            next = merged(next, quantum);
        }
        states = std::move(next);
    }
    if (quantum_used) *quantum_used = quantum;

    std::vector<FieldState> out;
    out.reserve(states.size());
    for (const auto& [unused, st] : states) {
        FieldState f;
        f.weight = st.share;
        for (std::size_t i = 0; i < size; ++i) {
            f.offset.push_back(st.sums[i] / st.share);
            f.raise.push_back(1.0 + st.sums[size + i] / st.share);
            f.quadratic.push_back(st.sums[quadratic_at + i] / st.share);
        }
        for (std::size_t q = 0; q < pairs; ++q) f.flip_flop.push_back(st.sums[flip_at + q] / st.share);
        out.push_back(std::move(f));
    }
    return out;
}

void solve_weak(const SpinSystem& sys, double frequency_mhz, double ratio, LineList& lines, SolverTimes* times) {
    const auto start = std::chrono::steady_clock::now();
    if (!(ratio > 0.0) || !std::isfinite(ratio))
        stop_error("solve: the weak-coupling ratio must be a positive number, not " + ff::general(ratio));
    // The whole system's tables are checked as the solver checks any system
    // (its size apart).
    SpinSystem copy = sys;
    copy.n = 0;
    system_combinations(copy, frequency_mhz);
    for (int k = 1; k <= sys.n; ++k) {
        SpinSystem one = cluster_system(sys, {k});
        if (sys.dummy[k] == passive_spin) one.dummy[1] = 0;
        system_combinations(one, frequency_mhz);
    }
    for (std::int64_t p = 1; p <= npair(sys.n); ++p)
        if (!std::isfinite(sys.couplings[p])) stop_error("solve: a coupling of the spin system is not a finite number");

    const WeakClusters wc = strong_clusters(sys, frequency_mhz, ratio);
    log::free("         weak coupling (|dnu| >= " + ff::general(ratio) +
              " |J|): " + std::to_string(wc.clusters.size()) + (wc.clusters.size() == 1 ? " cluster" : " clusters"));
    for (const std::vector<int>& c : wc.clusters)
        if (static_cast<int>(c.size()) > max_cluster_spins)
            stop_error("weak coupling: spins " + spin_ranges(c) + " form one strongly coupled cluster of " +
                       std::to_string(c.size()) + " spins; at most " + std::to_string(max_cluster_spins) +
                       " can be solved (a smaller -weak ratio splits it)");

    // Every cluster's states, each a piece of work.
    struct Piece {
        std::size_t cluster;
        FieldState state;
        bool small;
    };
    std::vector<Piece> pieces;
    std::vector<SpinSystem> bases;
    for (std::size_t c = 0; c < wc.clusters.size(); ++c) {
        const std::vector<int>& cluster = wc.clusters[c];
        const double dim = cluster_dimension(sys, cluster);
        // About as much work per cluster as a few states of a 12-spin cluster.
        const auto max_states = static_cast<std::size_t>(std::clamp(524288.0 / dim, 64.0, 8192.0));
        double quantum = finest_quantum;
        std::vector<FieldState> states = field_states(sys, frequency_mhz, cluster, max_states, &quantum, &wc);
        std::string line = cluster_report(sys, cluster, states.size());
        if (quantum > finest_quantum) line += " (merged within " + ff::general(quantum) + " Hz)";
        log::free(line);
        bases.push_back(cluster_system(sys, cluster));
        for (FieldState& st : states) pieces.push_back({c, std::move(st), dim < small_cluster});
    }
    if (wc.dropped_a > 0)
        log::free("         largest weakened coupling: |J/dnu| = " + ff::general(wc.largest_dropped) + " (spins " +
                  std::to_string(wc.dropped_a) + " and " + std::to_string(wc.dropped_b) + ")");
    else
        log::free("         no coupling weakened");
    log::flush();

    // The pieces' lines, solved with the solver's own log kept out of the
    // run's; small clusters' states side by side.
    std::vector<std::vector<Line>> out(pieces.size());
    std::string kept;
    std::string* before = log::capture;
    log::capture = &kept;
    std::exception_ptr failure;
    try {
        for (std::size_t p = 0; p < pieces.size(); ++p)
            if (!pieces[p].small) {
                check_solve_cancel();
                out[p] = state_lines(bases[pieces[p].cluster], pieces[p].state, frequency_mhz);
            }
        const auto count = static_cast<long>(pieces.size());
        ThreadScope scope(omp_get_max_threads(), 1);
#pragma omp parallel for schedule(dynamic, 1)
        for (long t = 0; t < count; ++t) {
            const auto p = static_cast<std::size_t>(t);
            if (!pieces[p].small || solve_cancel_requested()) continue;  // cancelled: the pieces left are dropped
            try {
                out[p] = state_lines(bases[pieces[p].cluster], pieces[p].state, frequency_mhz);
            } catch (...) {
#pragma omp critical(quib_weak_failure)
                if (!failure) failure = std::current_exception();
            }
        }
    } catch (...) {
        log::capture = before;
        throw;
    }
    log::capture = before;
    if (failure) std::rethrow_exception(failure);
    check_solve_cancel();

    // Each cluster's lines carry its own spins' nuclei, as a system's do in
    // the exact solver (the tilted operators add a share of second order).
    std::vector<double> carried(wc.clusters.size(), 0.0);
    for (std::size_t p = 0; p < pieces.size(); ++p)
        for (const Line& l : out[p]) carried[pieces[p].cluster] += l.intensity;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        double own = 0.0;
        for (int k : wc.clusters[pieces[p].cluster]) own += sys.dummy[k] == 0 ? sys.nuclei[k] : 0;
        const double scale = own / carried[pieces[p].cluster];
        for (Line& l : out[p]) l.intensity *= scale;
    }

    std::size_t total = 0;
    for (const std::vector<Line>& o : out) total += o.size();
    const std::size_t room = lines.capacity > lines.lines.size() ? lines.capacity - lines.lines.size() : 0;
    if (total > room) stop_error("too many transitions");
    lines.lines.reserve(lines.lines.size() + total);
    for (const std::vector<Line>& o : out) lines.lines.insert(lines.lines.end(), o.begin(), o.end());
    if (times) times->total += seconds_since(start);
}

}  // namespace quib
