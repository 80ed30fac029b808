// Transitions of one diagonalised F combination.
//
// A line joins an eigenstate a of Mt block p to an eigenstate b of block
// p + 1 (Mt lower by one): position E_a - E_b, intensity w * T(a, b)^2 with
// T = U_p^T F+ U_{p+1}, F+ the raising operator of the system's own (not
// dummy) spins. Only adjacent blocks couple, so T is formed block pair by
// block pair with one sparse-times-dense step and one matrix product.
#pragma once

#include <cstddef>
#include <vector>

#include "core/spin_system.h"
#include "solver/buffer.h"
#include "solver/hamiltonian.h"
#include "solver/product_basis.h"

namespace quib {

// Intensities of w * T^2 at or below this value are dropped, and eigenvector
// elements of this magnitude or less are left out of U_p^T.
inline constexpr double intensity_threshold = 1.0e-5;
inline constexpr double eigenvector_threshold = 1.0e-5;

// Scratch matrices of the transition stage, kept across block pairs and F
// combinations so that their memory is made ready only once.
struct TransitionWork {
    Buffer<float> product;     // the sparse factor applied to eigenvectors
    Buffer<float> transposed;  // an eigenvector matrix, transposed
    Buffer<float> t;           // columns of T
};

// Writes the two sparsity lines of the combination, then appends its lines
// (position in Hz, intensity before scaling) to buf: lower-state blocks in
// order, inside them by lower state and then by upper state. Stops with
// "too many transitions" when buf would hold more than room lines. Releases
// the eigenvectors of each block once they are no longer needed.
void collect_transitions(const ProductBasis& basis, std::vector<BlockMatrix>& blocks, const SpinSystem& sys, double w,
                         TransitionWork& work, std::vector<Line>& buf, std::size_t room);

}  // namespace quib
