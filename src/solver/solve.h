// The spin Hamiltonian solver's entry point.
#pragma once

#include "core/spin_system.h"

namespace quib {

// Solves one spin system (1-based tables of spin_system.h; at most 16 spins) at
// frequency frequency_mhz (MHz) and appends its lines (position in Hz, intensity) to `lines`,
// never beyond lines.capacity ("too many transitions"; by default memory is the
// only limit). Takes the system by value:
// the couplings are halved on the copy. Passive spins (dummy == passive_spin)
// are treated by their z states (solver/passive_spins.h) and not counted
// among the at most 16 spins.
void solve(SpinSystem sys, double frequency_mhz, LineList& lines);

// True when solve() runs sys on one thread whatever the thread count: no
// passive spins, and every F combination below the size where threads are
// used. Such systems may be solved side by side, each on a thread of its own,
// with the same lines.
bool solves_on_one_thread(const SpinSystem& sys);

// Wall time (s) of the solver's stages, summed over the F combinations.
struct SolverTimes {
    double basis = 0.0;        // F combinations, product bases, Mt blocks
    double fill = 0.0;         // Hamiltonian blocks
    double eigen = 0.0;        // LAPACK eigensolver calls
    double transitions = 0.0;  // intensities and line list
    double total = 0.0;
};

// As above, adding the time spent in each stage to *times.
void solve(SpinSystem sys, double frequency_mhz, LineList& lines, SolverTimes* times);

}  // namespace quib
