// The spin system of one conformer: from per-atom shieldings and couplings to
// spins (groups of magnetically equivalent active nuclei) with averaged shifts
// and rotamer-averaged couplings, written to the conformer spin file.
#pragma once

#include <array>
#include <span>
#include <string>

#include "spins/rotamer_maps.h"

namespace quib {

// Path of a spin file `name` in directory `dir` ("" = working directory).
std::string path_in(const std::string& dir, const std::string& name);

// "tmpquib.<n>": the conformer spin file of conformer n.
std::string conformer_spin_file(int n);

// Turns the data of conformer `conf` into its spin system.
//
//   IAT, NMRACT  [1..nat] atomic numbers and active flags (as given to javerage)
//   ascal, bscal the shift scaling a, b
//   REF          [z][1] reference shielding, [z][2] reference shift, z = 1..100
//                (atoms of other atomic numbers take references 0)
//   SIG          [1..nat] in: shieldings (ppm); out: SIG[1..n] the spins'
//                shifts, the rest the converted (not averaged) atom shifts
//   JAB          [1..npair(nat)] in: couplings (Hz); out: the masked,
//                rotamer-averaged atom couplings (0 for pairs with an inactive
//                atom, for two carbons and on the diagonal)
//   maps         the rotamer maps of javerage
//   MAPPING      [1..nat] out: MAPPING[k] is the atom representing spin k
//   sig2del      convert shieldings to shifts: (sigref - sigma) * a + b + deltaref
//   nucinfo_path the equivalence file (rdeq)
//   out_dir      where "tmpquib.<conf>" is written ("" = working directory)
//
// Prints the spin table and, below 16 spins, the spin coupling matrix; writes
// the spin file (all pairs, zeros included). Returns n, the number of spins.
// Stops when there are no rotamer maps or they were built for other active
// nuclei.
int genspin_full(int conf, int nat, std::span<const int> IAT, std::span<const int> NMRACT, double ascal, double bscal,
                 std::span<const std::array<double, 3>> REF, std::span<double> SIG, std::span<double> JAB,
                 const RotamerMaps& maps, std::span<int> MAPPING, bool sig2del,
                 const std::string& nucinfo_path = "quib_nucinfo", const std::string& out_dir = "");

}  // namespace quib
