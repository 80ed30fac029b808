// The solver's work cut into independent pieces: one spin system is solved
// as its F combinations, each of which appends its unscaled lines to the
// system's buffer, followed by one scaling of the whole buffer. solve() runs
// the pieces in order; a caller that spreads the combinations of many
// systems over processes runs the same pieces and concatenates the buffers
// in combination order, which gives the very same lines.
#pragma once

#include <cstddef>
#include <vector>

#include "core/spin_system.h"
#include "solver/product_basis.h"
#include "solver/symmetry.h"
#include "solver/transitions.h"

namespace quib {

// A system ready for its combinations: validated, couplings halved, the F
// combination table built. A system of 0 or 1 spins has no combinations
// (solve() handles it whole).
struct SystemCombinations {
    SpinSystem sys;  // couplings halved when n > 1
    ComboTable combos;
    SpinSymmetry symmetry;                            // spin permutations that leave sys unchanged
    std::vector<CombinationSymmetry> by_combination;  // entry c: how combination c is solved (empty: no symmetry)
};

// Validates sys and builds its combinations; stops like solve() on input it
// refuses and on a system too large for the machine.
SystemCombinations system_combinations(SpinSystem sys, double frequency_mhz);

// Cost estimate of each combination (1-based entry c for combination c,
// entry 0 unused): the sum of the cubes of its Mt block sizes, which is what
// the eigensolver's and the transition products' flops grow with.
std::vector<double> combination_costs(const SystemCombinations& system);

// Solves combination c (1-based) and appends its lines (Hz, intensities
// before scaling) to buf, writing the combination's log lines. Under a spin
// symmetry a combination that another one of its orbit stands for gives no
// lines (its representative's carry its weight too), and the first
// combination's log names the symmetry. `work` is
// scratch kept across combinations; room is the number of lines buf may hold.
void solve_combination(const SystemCombinations& system, std::size_t c, double frequency_mhz, TransitionWork& work,
                       std::vector<Line>& buf, std::size_t room);

// Scales the system's buffered lines so that their intensities sum to the
// nuclei of its own spins and appends them to lines.
void append_scaled_lines(const SpinSystem& sys, const std::vector<Line>& buf, LineList& lines);

}  // namespace quib
