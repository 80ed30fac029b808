// The rotamers of a conformer with freely rotating XY3 groups, as quib's
// rotamer file describes them.
//
// quib averages every conformer's couplings over coupling maps, one per
// rotamer, and recovers each map by matching the rotamer's coupling table
// against the reference table. Averaging a coupling between two nuclei needs
// every combination of the rotation steps of their groups equally often; the
// rotamers here are the 3^m rotation-step vectors v of GF(3)^m, in which
// group g turns c_g·v steps for pairwise independent vectors c_g, so each
// pair of groups runs through all nine combinations equally often (and a
// single group through its three positions) with 3 rotamers for one group,
// 9 for up to four, 27 for up to thirteen.
//
// The tables carry distinct marker values instead of couplings: the reference
// table holds slot s at slot s, the table of a rotamer holds s at the slot its
// permutation sends s to. quib never uses rotamer-file values as couplings,
// only to find the map, and distinct values make that match exact whatever
// ties the real couplings have.
#pragma once

#include <array>
#include <vector>

#include "spins/rotamer_file.h"

namespace quib {

// Permutations of the atoms 1..atom_count, one per rotamer, the identity
// (the reference rotamer) first: entry [t][i] is the atom that atom i becomes
// in rotamer t (entry 0 unused). A group (a, b, c) turned by one step sends a
// to b, b to c and c to a.
std::vector<std::vector<int>> rotor_permutations(int atom_count, const std::vector<std::array<int, 3>>& rotors);

// The marker tables of the rotamers (npair(atom_count) values each, index
// s - 1 for slot s).
RotamerTables marker_tables(int atom_count, const std::vector<std::vector<int>>& permutations);

// The rotamer file of `conformers` conformers that all share these rotamers:
// the tables are built once and written record by record, never the whole
// file in memory.
void write_rotamer_file_of(const std::string& path, int conformers, int atom_count,
                           const std::vector<std::vector<int>>& permutations);

}  // namespace quib
