// Mt blocks diagonalised in helper processes.
//
// The linear-algebra library (OpenBLAS's OpenMP build) threads no call made
// inside a parallel region and runs calls made from plain threads at the
// same time one after another, so one process cannot diagonalise two large
// blocks at once, each on a team of threads. A helper process can: the
// program starts itself as one ("quib --eigen-helper SIZE THREADS") on a
// block's matrix moved into memory both processes map, and the helper leaves
// the eigenvectors in place and the eigenvalues after them. The helper makes
// the same library call as the process would with that many threads, so the
// bits are the same.
#pragma once

#include <string>

#include "solver/hamiltonian.h"

namespace quib {

// The program a helper runs (quib's own executable), or "" for none: then
// every block is diagonalised in this process. quib sets it at start-up;
// the Python package and the other programs do not.
void set_eigen_helper_program(const std::string& path);

// True when a helper program is set.
bool eigen_helpers_available();

// Diagonalises m in a helper process with `threads` threads; waits for it.
// False when no helper could be started: m still holds its Hamiltonian (its
// matrix may have moved into shared memory). Stops when the solver fails on
// the block or the helper ends without finishing (a signal, such as the
// kernel's out-of-memory killer).
bool diagonalise_in_helper(BlockMatrix& m, int threads);

// The helper's own start ("--eigen-helper SIZE THREADS", the block's memory
// as file descriptor 3); returns the exit status.
int eigen_helper_main(int argc, char** argv);

}  // namespace quib
