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
//   atomic_numbers, active_flags  [1..atom_count] atomic numbers and active flags (as given to build_rotamer_maps)
//   shift_scale, shift_offset the shift scaling a, b
//   reference          [z][1] reference shielding, [z][2] reference shift, z = 1..100
//                (atoms of other atomic numbers take references 0)
//   shifts          [1..atom_count] in: shieldings (ppm); out: shifts[1..n] the spins'
//                shifts, the rest the converted (not averaged) atom shifts
//   couplings          [1..npair(atom_count)] in: couplings (Hz); out: the masked,
//                rotamer-averaged atom couplings (0 for pairs with an inactive
//                atom, for two carbons and on the diagonal)
//   maps         the rotamer maps of build_rotamer_maps
//   spin_atom      [1..atom_count] out: spin_atom[k] is the atom representing spin k
//   convert_shieldings        convert shieldings to shifts: (sigref - sigma) * a + b + deltaref
//   nucinfo_path the equivalence file (read_equivalence)
//   out_dir      where "tmpquib.<conf>" is written ("" = working directory)
//
// Prints the spin table and, below 16 spins, the spin coupling matrix; writes
// the spin file (all pairs, zeros included). Returns n, the number of spins.
// Stops when there are no rotamer maps or they were built for other active
// nuclei.
int build_conformer_spins(int conf, int atom_count, std::span<const int> atomic_numbers,
                          std::span<const int> active_flags, double shift_scale, double shift_offset,
                          std::span<const std::array<double, 3>> reference, std::span<double> shifts,
                          std::span<double> couplings, const RotamerMaps& maps, std::span<int> spin_atom,
                          bool convert_shieldings, const std::string& nucinfo_path = "quib_nucinfo",
                          const std::string& out_dir = "");

}  // namespace quib
