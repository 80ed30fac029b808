// Hamiltonian blocks of one F combination and their diagonalisation.
//
// The high-resolution spin Hamiltonian  sum_k nu_k F_zk + sum_{k<l} J_kl F_k.F_l
// conserves the total projection Mt, so it is stored and diagonalised per Mt
// block: a dense single-precision matrix per block, never one N x N matrix.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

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

// Fills block `blk` of the Hamiltonian for the product basis of one F
// combination: elements computed in double and rounded to float. The
// couplings of sys are the halved values J' = J/2 (packed by lin); frequency_mhz is the
// spectrometer frequency in MHz. h is the zeroed size x size block.
void fill_hamiltonian_block(const Block& blk, const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz,
                            float* h);

// Allocates and fills every block, one block per iteration of a parallel loop
// that writes the progress item of the block (its number and size) first; the
// caller writes the line end that closes the progress line.
std::vector<BlockMatrix> fill_blocks(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz);

// Diagonalises one block in place with LAPACK's divide-and-conquer
// single-precision solver (a block of size 1 needs no call). Stops the run
// when the solver reports a failure.
void diagonalise_block(BlockMatrix& m);

// Diagonalises every block, spreading the work over the available cores.
// block_done (when given) is called with the size of each block as it is
// done, possibly from several threads at once.
void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const std::function<void(std::size_t)>& block_done = {});

}  // namespace quib
