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
// Without check_memory the need for memory is left to the caller
// (check_system_memory, or check_share_memory where the combinations'
// blocks are shared among processes).
SystemCombinations system_combinations(SpinSystem sys, double frequency_mhz, bool check_memory = true);

// The memory check system_combinations skips without check_memory: the
// largest combination and the line list of all of them.
void check_system_memory(const SystemCombinations& system);

// Cost estimate of each Mt block of a combination (sizes in block order):
// the cube of its size (the eigensolver) and the transition products of the
// pair it forms with the block before it, 2 Lp Lq min(Lp, Lq) flops, which
// run about 6.5 times faster per flop (a fifth of a 14-spin solve).
std::vector<double> block_costs(const std::vector<std::size_t>& sizes);

// Cost estimate of each combination (1-based entry c for combination c,
// entry 0 unused): the sum of its blocks' costs.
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

// One combination whose Mt blocks are solved by several processes. Block b
// (0-based) is filled and diagonalised by its owner, which also forms the
// lines of the pair (b - 1, b), b the lower block; for that it needs the
// eigenvectors of block b - 1 as they leave the eigensolver. Put in block
// order, the pairs' lines are those of solve_combination, bit for bit, when
// every process runs with the threads of the single process.
struct SplitCombination {
    std::size_t combination = 0;
    ProductBasis basis;
    double weight = 0.0;              // of its lines (under a symmetry: times its orbit)
    int threads = 1;                  // OpenMP and BLAS threads of the combination in one process
    std::vector<int> lapack_threads;  // per block: the eigensolver's threads in one process
};

// True when combination c is solved as plain Mt blocks (no symmetry-adapted
// blocks, not an image) of which there are at least two.
bool can_split(const SystemCombinations& system, std::size_t c);

// The basis and the thread counts of combination c (no log, no memory check;
// system_combinations has checked its Mt blocks).
SplitCombination split_combination(const SystemCombinations& system, std::size_t c);

// Stops when this process cannot hold its share, the blocks marked in
// `own` (at least one): the eigensolver's workspace while it diagonalises
// them, then one block before them that another process owns (received
// after that, one at a time) with one pair's transition buffers; its pairs'
// lines and extra_bytes.
void check_share_memory(const SystemCombinations& system, const SplitCombination& split, const std::vector<bool>& own,
                        double extra_bytes);

// Rough peak memory (bytes) of the line list of all the system's combinations.
double system_line_bytes(const SystemCombinations& system);

// Stops when the line lists of all the combinations of `systems` do not fit
// together in the memory this process has left: the check of the process
// that gathers the lines of every system that other processes help to solve.
void check_line_list_memory(const std::vector<const SystemCombinations*>& systems);

// Fills and diagonalises the blocks `which` (0-based, any order) as one
// process does, with its threads.
std::vector<BlockMatrix> solved_blocks(const SystemCombinations& system, const SplitCombination& split,
                                       double frequency_mhz, const std::vector<std::size_t>& which);

// Appends the lines of the pair (b - 1, b): upper is block b - 1 (thinned
// here), lower block b, both diagonalised.
void split_pair_lines(const SystemCombinations& system, const SplitCombination& split, std::size_t b,
                      BlockMatrix& upper, const BlockMatrix& lower, TransitionWork& work, std::vector<Line>& buf,
                      std::size_t room);

// Writes the log lines one process writes for the combination;
// eigenvector_elements counts the elements above eigenvector_threshold of all
// blocks' eigenvectors (eigenvector_count before thinning).
void split_combination_log(const SystemCombinations& system, const SplitCombination& split,
                           std::size_t eigenvector_elements);

}  // namespace quib
