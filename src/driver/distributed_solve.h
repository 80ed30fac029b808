// The solving stage spread over MPI processes (builds with QUIB_MPI only).
//
// Process 0 runs the whole program as a single process would. When it
// reaches the solving stage it hands every process the spin systems and a
// plan: the F combinations of all systems, ordered by their cost and dealt
// to the processes so that their loads stay level. Each process solves its
// combinations with its own OpenMP threads and returns their lines and log
// lines; process 0 puts them in the order a single process produces them
// and goes on to the spectrum. The broadening of the spectrum is spread over
// the processes too: each computes a range of grid points of about equal
// work, and process 0 gathers them. The other processes do nothing else.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/one_based.h"
#include "core/spin_system.h"
#include "spectrum/broaden.h"

namespace quib {

// True on process 0 of a run of more than one process.
bool distributed_run();

// Solves every system (process 0 only): appends the lines of systems 1..k to
// lines in order and their ends to system_ends, writes the log lines of a
// single-process run. A stop on any process prints its message and ends all
// processes with status 1.
void distributed_solve(const OneBased<SpinSystem>& systems, double frequency_mhz, LineList& lines,
                       std::vector<std::size_t>& system_ends);

// Sets `spec` (spectrum_points values) to the broadened placed lines with
// the cut profile (process 0 only): every process computes its range of the
// grid (balanced_grid_split), process 0 gathers them. The values are those
// of add_placed_lines on the whole grid in one process.
void distributed_broadening(std::span<const PlacedLine> placed, std::span<const float> profile, std::span<float> spec);

// The program's entry point in the MPI build: starts MPI, runs run_main on
// process 0 and the work loop on the others, and ends MPI.
int distributed_main(int argc, char** argv);

// How the combinations were dealt: unit u (in cost order) goes to process
// owner[u]. Greedy, largest first, to the least loaded process (ties: the
// lowest number), so every process computes the same plan.
std::vector<int> deal_units(const std::vector<double>& costs, int processes);

}  // namespace quib
