// The population-weighted average of the conformer spin systems.
#pragma once

#include <string>

#include "core/one_based.h"

namespace quib {

// Averages the conformer spin files "tmpquib.<n>" (in `conf_dir`, "" = the
// working directory) of the listed conformers conformer_number[1..conformer_count] whose
// population population[n] (indexed by conformer number) is at least `population_threshold`, and
// writes the averaged system to `full_path` (all pairs, zeros included).
//
//   shifts     (atom_count entries) out: the averaged shifts in shifts[1..spin_count], 0 beyond
//   couplings  (npair(atom_count) entries) out: the averaged couplings packed by lin over spins
//   spin_atom  the atom that represents each spin (printed in the table)
//
// Prints the populations used, the shifts with their spread over the
// conformers (divided by all conformer_count listed conformers), the averaged coupling
// matrix, and returns spin_count. Multiplicities and the spin quantum number come
// from the last file read.
//
// Stops with a message naming the file when a conformer spin file is missing
// or ends inside its spin records, when files of one run hold different
// numbers of spins, and when no conformer reaches population_threshold (total weight 0).
int average_conformers(int atom_count, int conformer_count, const OneBased<double>& population,
                       OneBased<double>& shifts, OneBased<double>& couplings, const std::string& full_path,
                       const OneBased<int>& conformer_number, double population_threshold,
                       const OneBased<int>& spin_atom, const std::string& conf_dir = "");

}  // namespace quib
