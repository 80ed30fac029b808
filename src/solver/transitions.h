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

// The raising operator between an upper block P and the lower block Q
// (Mt one less) as lists: by_lower lists, for each function l of Q, the
// functions u of P with <u|F+|l> != 0; by_upper lists, for each u of P, the
// functions l of Q. Indices are local to their block.
struct SparseLists {
    std::vector<std::size_t> start;  // one more entry than lists
    std::vector<std::uint32_t> index;
    std::vector<float> value;
};

// Appends the lines of one pair of diagonalised blocks, the upper one (Mt
// one more) with thinned eigenvectors; by_lower lists the raising operator
// between their bases by lower function. The cheaper order of the two
// products is taken.
void block_pair_lines(const BlockMatrix& up, const BlockMatrix& low, const SparseLists& by_lower, float w,
                      TransitionWork& work, std::vector<Line>& buf, std::size_t room);

// Sets eigenvector elements of magnitude eigenvector_threshold or less to 0.
void thin_eigenvectors(Buffer<float>& u);

// Eigenvector elements above the threshold, over all blocks.
std::size_t eigenvector_count(const std::vector<BlockMatrix>& blocks);

// A log line "<text> <sparsity in %> ..." of nnz elements in a total x total matrix.
void sparsity_line(const char* text, std::size_t nnz, std::size_t total);

// The combination's two sparsity lines: of the raising operator over the
// basis and of the eigenvectors (eigenvector_elements above the threshold
// over all blocks).
void transition_sparsity_lines(const ProductBasis& basis, const SpinSystem& sys, std::size_t eigenvector_elements);

// Appends the lines of block pair p: block p (Mt one more, `upper`, whose
// eigenvectors are thinned here in place) and block p + 1 (`lower`), at
// weight w. Pair by pair in order these are the lines of collect_transitions.
void adjacent_pair_lines(const ProductBasis& basis, const SpinSystem& sys, std::size_t p, BlockMatrix& upper,
                         const BlockMatrix& lower, float w, TransitionWork& work, std::vector<Line>& buf,
                         std::size_t room);

// Writes the two sparsity lines of the combination, then appends its lines
// (position in Hz, intensity before scaling) to buf: lower-state blocks in
// order, inside them by lower state and then by upper state. Stops with
// "too many transitions" when buf would hold more than room lines. Releases
// the eigenvectors of each block once they are no longer needed.
void collect_transitions(const ProductBasis& basis, std::vector<BlockMatrix>& blocks, const SpinSystem& sys, double w,
                         TransitionWork& work, std::vector<Line>& buf, std::size_t room);

}  // namespace quib
