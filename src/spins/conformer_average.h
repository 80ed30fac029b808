// The population-weighted average of the conformer spin systems.
#pragma once

#include <span>
#include <string>

namespace quib {

// Averages the conformer spin files "tmpquib.<n>" (in `conf_dir`, "" = the
// working directory) of the listed conformers NMRCONF[1..nconf] whose
// population POP[n] (indexed by conformer number) is at least `pthr`, and
// writes the averaged system to `full_path` (all pairs, zeros included).
//
//   SIG  [1..nat] out: the averaged shifts in SIG[1..nspins], 0 beyond
//   JAB  [1..npair(nat)] out: the averaged couplings packed by lin over spins
//   MAPPING [1..nspins] the representing atoms (printed in the table)
//
// Prints the populations used, the shifts with their spread over the
// conformers (divided by all nconf listed conformers), the averaged coupling
// matrix, and returns nspins. Multiplicities and the spin quantum number come
// from the last file read.
//
// Stops with a message naming the file when a conformer spin file is missing
// or ends inside its spin records, when files of one run hold different
// numbers of spins, and when no conformer reaches pthr (total weight 0).
int wravspin(int nat, int nconf, std::span<const double> POP, std::span<double> SIG, std::span<double> JAB,
             const std::string& full_path, std::span<const int> NMRCONF, double pthr, std::span<const int> MAPPING,
             const std::string& conf_dir = "");

}  // namespace quib
