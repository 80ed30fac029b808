// The weak-coupling approximation: a spin system of any size solved as its
// strongly coupled clusters.
//
// Two spins whose multiplets lie many times their coupling apart hardly mix:
// the flip-flop part of their coupling is dropped and only
// J_ab * Iz_a * Iz_b is kept. The distance is that of the multiplets' closest
// lines, |nu_a - nu_b| less the spread of the other spins' fields across the
// pair, sum_y |J_ay - J_by| * nuclei_y * I_y; a flip-flop is dropped where it
// is at least ratio * |J_ab| (times, for group spins, the factor by which
// their flip-flops' largest matrix element exceeds a spin 1/2's: 2 for a
// methyl). Spins joined by a
// coupling that is not weak in this sense form one cluster (transitively);
// spins of equal shift that couple always join. A spin coupled unequally
// to two spins of a cluster joins it unless half the difference is as weak
// against the pair's splitting (AA'XX' systems are one cluster). Between
// clusters only the Iz Iz terms act, so every cluster is solved exactly with
// the other spins' z projections as good quantum numbers: each state of the
// spins outside moves the cluster's spins by sum_x J_ax * M_x Hz, as passive
// spins do (solver/passive_spins.h), and the cluster's lines are the sum over
// these states, each weighted by its share. States that move the cluster
// alike are solved once. Every coupling is kept; a cluster may hold at most
// 16 spins.
//
// The dropped flip-flops are corrected by perturbation theory. To first order
// in J/(nu_a - nu_x) the raising operator of cluster spin a is weighted by
// 1 - sum_x J_ax * M_x / (nu_a - nu_x), which gives the intensity tilt of
// weakly coupled multiplets toward each other. To second order the energies
// move by J^2/(2 (nu_a - nu_x)) * (m_a (I_x^2 - M_x^2) - M_x (I_a^2 - m_a^2)):
// spin a is shifted (I_x^2 - M_x^2 taken at its mean over the states of x),
// a group spin a gets a term in m_a^2, and two cluster spins a and b that
// both couple to x get a flip-flop term -M_x J_ax J_bx (1/dnu_a + 1/dnu_b)/2.
// Where the spins outside are another cluster in its eigenstates, the same
// second-order sums run over those eigenstates with their energies in the
// denominators (the mixed states of a strongly coupled pair move its
// transitions away from the bare shifts).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "solver/solve.h"

namespace quib {

inline constexpr double default_weak_ratio = 20.0;

// The largest system (spins besides passive ones) read for this solver.
inline constexpr int max_weak_system_spins = 2000;

// The clusters of a system (spins numbered 1..n; passive spins belong to none).
struct WeakClusters {
    std::vector<std::vector<int>> clusters;  // each ascending; ordered by their first spin
    double largest_dropped = 0.0;            // largest |J/(nu_a - nu_b)| between two clusters' spins
    int dropped_a = 0, dropped_b = 0;        // its spins (0: no coupling was weakened)
    double ratio = 0.0;                      // the ratio they were grouped by
};

// Groups the own and dummy spins of sys into strongly coupled clusters at
// frequency_mhz (shift differences in Hz) for the given ratio (> 0).
WeakClusters strong_clusters(const SpinSystem& sys, double frequency_mhz, double ratio);

// One state of the spins outside a cluster as the cluster sees it.
struct FieldState {
    std::vector<double> offset;     // Hz, one per cluster spin (cluster order)
    std::vector<double> raise;      // weight of each cluster spin's raising operator
    std::vector<double> quadratic;  // Hz, q of q * m^2 for each cluster spin (group spins only)
    std::vector<double> flip_flop;  // Hz, flip-flop-only coupling of cluster spins i > k (0-based) at i(i-1)/2 + k
    double weight = 0.0;            // share of the outside spins' states
};

// The distinct states of the spins outside `cluster` that couple to it,
// with their shares summing to 1. States whose offsets and weights agree
// within `quantum` (Hz; 1e-3 by default, coarser when more than `max_states`
// would remain) are merged at their weighted mean. *quantum_used, when given,
// receives the quantum applied.
// With `clusters`, the other strongly coupled clusters of up to 10
// spin-1/2 nuclei act in the eigenstates of their own Hamiltonian (the
// expectations of their Iz); of a larger cluster, the spins that couple to
// `cluster` and their strongly coupled partners, up to 10 nuclei, act so
// (the eigenstates of that part alone). All other spins act by their total
// spin states.
std::vector<FieldState> field_states(const SpinSystem& sys, double frequency_mhz, const std::vector<int>& cluster,
                                     std::size_t max_states, double* quantum_used = nullptr,
                                     const WeakClusters* clusters = nullptr);

// The system of `cluster`'s spins alone (own and dummy flags kept), in the
// order of `cluster`.
SpinSystem cluster_system(const SpinSystem& sys, const std::vector<int>& cluster);

// Solves sys in the weak-coupling approximation with the given ratio and
// appends its lines (Hz; the own spins' intensities sum to their nuclei) to
// lines. Writes the clusters and the largest weakened J/dnu to the log.
// Stops on a cluster of more than 16 spins, naming its spins.
void solve_weak(const SpinSystem& sys, double frequency_mhz, double ratio, LineList& lines,
                SolverTimes* times = nullptr);

// "1-3 5 7-9": spin numbers as ranges, for the log and messages.
std::string spin_ranges(const std::vector<int>& spins);

}  // namespace quib
