// Hamiltonian blocks of one F combination and their diagonalisation.
//
// The high-resolution spin Hamiltonian  sum_k nu_k F_zk + sum_{k<l} J_kl F_k.F_l
// conserves the total projection Mt, so it is stored and diagonalised per Mt
// block: a dense single-precision matrix per block, never one N x N matrix.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/pair_index.h"
#include "core/spin_system.h"
#include "solver/buffer.h"
#include "solver/product_basis.h"

namespace quib {

// One Mt block: first its Hamiltonian (diagonal and strictly lower triangle,
// column-major size x size), after diagonalise_block its eigenvectors as columns with the
// eigenvalues (Hz, ascending) in eig.
struct BlockMatrix {
    std::size_t first = 1;  // first product function of the block (1-based)
    std::size_t size = 0;
    Buffer<float> a;
    std::vector<float> eigenvalues;
};

// The non-zero elements of row (and column) i of the Hamiltonian, i the
// 0-based global index of a product function: visit(i, diagonal element),
// then visit(j, element) for every flip-flop partner j of i (spin k one unit
// up and spin l one down, or the reverse; j != i), in double (Hz). The
// couplings of sys are the halved values J' = J/2 (packed by lin), and so
// are its flip-flop-only terms and its quadratic terms are added as given.
template <typename Visit>
inline void for_each_hamiltonian_element(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz,
                                         std::size_t i, Visit&& visit) {
    const int n = basis.n;
    const auto& F = basis.f;
    const double* m = basis.table.column(i + 1);  // m[k - 1] = m_k of function i

    // Diagonal: Zeeman terms and the zz parts of the couplings.
    double e = 0.0;
    for (int k = 1; k <= n; ++k) e += frequency_mhz * sys.shifts[k] * m[k - 1];
    for (int k = 1; k < n; ++k)
        for (int l = k + 1; l <= n; ++l) e += 2.0 * sys.couplings[lin(k, l)] * m[k - 1] * m[l - 1];
    if (!sys.quadratic.empty())
        for (int k = 1; k <= n; ++k) e += sys.quadratic[k] * m[k - 1] * m[k - 1];
    visit(i, e);

    // Off-diagonal: the flip-flop partners, found through their codes.
    const std::size_t code = basis.table.code[i];
    for (int k = 1; k < n; ++k) {
        const double mk = m[k - 1];
        const double fk = F[k] * (F[k] + 1.0);
        for (int l = k + 1; l <= n; ++l) {
            const double jkl =
                sys.flip_flop.empty() ? sys.couplings[lin(k, l)] : sys.couplings[lin(k, l)] + sys.flip_flop[lin(k, l)];
            if (jkl == 0.0) continue;
            const double ml = m[l - 1];
            const double fl = F[l] * (F[l] + 1.0);
            if (mk < F[k] && ml > -F[l])  // k up, l down
                visit(basis.position[code - basis.stride[k] + basis.stride[l]],
                      std::sqrt(fk - mk * (mk + 1.0)) * jkl * std::sqrt(fl - ml * (ml - 1.0)));
            if (mk > -F[k] && ml < F[l])  // k down, l up
                visit(basis.position[code + basis.stride[k] - basis.stride[l]],
                      std::sqrt(fk - mk * (mk - 1.0)) * jkl * std::sqrt(fl - ml * (ml + 1.0)));
        }
    }
}

// Fills block `blk` of the Hamiltonian for the product basis of one F
// combination: elements computed in double and rounded to float. The
// couplings of sys are the halved values J' = J/2 (packed by lin); frequency_mhz is the
// spectrometer frequency in MHz. h is the zeroed size x size block.
void fill_hamiltonian_block(const Block& blk, const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz,
                            float* h);

// The progress item of block b (0-based) of `size` functions: "  1(   1)".
std::string fill_item(std::size_t b, std::size_t size);

// Block b (0-based) of the basis, allocated and filled.
BlockMatrix filled_block(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz, std::size_t b);

// Allocates and fills every block, one block per iteration of a parallel loop
// that writes the progress item of the block (its number and size) first; the
// caller writes the line end that closes the progress line.
std::vector<BlockMatrix> fill_blocks(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz);

// Diagonalises one block in place with LAPACK's divide-and-conquer
// single-precision solver (a block of size 1 needs no call). Stops the run
// when the solver reports a failure.
void diagonalise_block(BlockMatrix& m);

// The same with the library's thread count set to `lapack_threads` for the
// call (from outside any parallel region).
void diagonalise_block(BlockMatrix& m, int lapack_threads);

// The same without the stop: LAPACK's status code (0: success).
int eigen_status(BlockMatrix& m, int lapack_threads);

// Stops the run for a failure of the solver on block m (status code info).
[[noreturn]] void report_eigen_failure(const BlockMatrix& m, int info);

// How many of the blocks of these sizes (largest first) diagonalise_blocks
// diagonalises one after another with all `threads` in the library's call
// before it runs the rest side by side on one thread each: the count whose
// expected time is least.
std::size_t blocks_with_all_threads(const std::vector<std::size_t>& sizes, int threads);

// The library's thread count diagonalise_blocks uses for each block of these
// sizes (in any order) with `threads` OpenMP threads: `threads` for the
// largest blocks (ties in their order), 1 for the rest; 1 for all when idle
// OpenMP threads sleep at once (OMP_WAIT_POLICY=passive or GOMP_SPINCOUNT
// below 1000), which makes the library's threaded calls slow. This is the
// plan of one team (see block_schedule).
std::vector<int> block_lapack_threads(const std::vector<std::size_t>& sizes, int threads);

// Who diagonalises each block of a combination, and with how many of the
// library's threads. Where helper processes are available (eigen_helper.h),
// the largest blocks may be dealt to teams that run at the same time: team
// 0 is this process, teams 1, 2, ... helper processes, each with its share
// of the threads; the rest then run side by side in this process. The plan
// is the one of block_lapack_threads (one team) unless teams are expected to
// end clearly sooner.
struct BlockSchedule {
    std::vector<int> lapack_threads;  // per block: the library's threads of its call
    std::vector<int> team;            // per block: its team, or -1 for side by side
    int teams = 1;                    // teams running at once (1: this process alone)
};

// The schedule of blocks of these sizes (in any order) with `threads` OpenMP
// threads; `helpers` tells whether helper processes may be used. The
// eigenvectors of a block depend on its thread count, so a process that
// diagonalises some of the blocks elsewhere gives each its count here to get
// the same bits.
BlockSchedule block_schedule(const std::vector<std::size_t>& sizes, int threads, bool helpers);

// Diagonalises every block, spreading the work over the available cores
// (block_schedule, with helper processes where they are available).
// block_done (when given) is called with the size of each block as it is
// done, possibly from several threads at once.
void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const std::function<void(std::size_t)>& block_done = {});

// The same with the library's thread count of each block given (as
// block_lapack_threads gives it): blocks with more than one thread one after
// another with that many, the rest side by side on the OpenMP threads.
void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const std::vector<int>& lapack_threads,
                        const std::function<void(std::size_t)>& block_done = {});

// The same with the schedule given: the blocks of helper teams are sent to
// helper processes (when none can be started, this process diagonalises
// them after its own with their thread counts).
void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const BlockSchedule& schedule,
                        const std::function<void(std::size_t)>& block_done = {});

}  // namespace quib
