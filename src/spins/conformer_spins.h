// The spin system of one conformer: from per-atom shieldings and couplings to
// spins (groups of magnetically equivalent active nuclei) with averaged shifts
// and rotamer-averaged couplings, written to the conformer spin file.
#pragma once

#include <string>

#include "core/one_based.h"
#include "spins/rotamer_maps.h"

namespace quib {

// The reference data of one element for turning shieldings into shifts.
struct ElementReference {
    double shielding = 0.0;  // ppm, of the reference compound at the same level of theory
    double shift = 0.0;      // ppm, the shift assigned to that reference
};

// Path of a spin file `name` in directory `dir` ("" = working directory).
std::string path_in(const std::string& dir, const std::string& name);

// "tmpquib.<n>": the conformer spin file of conformer n.
std::string conformer_spin_file(int n);

// The active flag of a nucleus that is coupled but not observed: its spin
// goes into the spin system as a passive spin (flag passive_spin).
inline constexpr int passive_nucleus = 2;

// Turns the data of conformer `conf` into its spin system.
//
//   atomic_numbers, active_flags  per atom: atomic numbers and active flags (as given to build_rotamer_maps):
//                       0 not in the spectrum, 1 observed, passive_nucleus coupled but not observed
//   shift_scale, shift_offset     the shift scaling a, b
//   reference           per atomic number (atoms of other atomic numbers take references 0)
//   shifts              per atom; in: shieldings (ppm); out: shifts[1..n] the spins'
//                       shifts, the rest the converted (not averaged) atom shifts
//   couplings           npair(atom_count) entries; in: couplings (Hz); out: the masked,
//                       rotamer-averaged atom couplings (0 for pairs with an inactive
//                       atom, for two carbons, for two passive nuclei and on the diagonal)
//   maps                the rotamer maps of build_rotamer_maps
//   spin_atom           per atom; out: spin_atom[k] is the atom representing spin k
//   convert_shieldings  convert shieldings to shifts: (sigma_ref - sigma) * a + b + delta_ref
//   nucinfo_path        the equivalence file (read_equivalence)
//   out_dir             where "tmpquib.<conf>" is written ("" = working directory)
//
// Prints the spin table and, below 16 spins, the spin coupling matrix; writes
// the spin file (all pairs, zeros included). Returns n, the number of spins.
// Stops when there are no rotamer maps or they were built for other active
// nuclei.
int build_conformer_spins(int conf, int atom_count, const OneBased<int>& atomic_numbers,
                          const OneBased<int>& active_flags, double shift_scale, double shift_offset,
                          const OneBased<ElementReference>& reference, OneBased<double>& shifts,
                          OneBased<double>& couplings, const RotamerMaps& maps, OneBased<int>& spin_atom,
                          bool convert_shieldings, const std::string& nucinfo_path = "quib_nucinfo",
                          const std::string& out_dir = "");

}  // namespace quib
