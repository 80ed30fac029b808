// Equivalent nuclei of a molecule, perceived from its geometry.
//
// Chemically equivalent nuclei are the atoms that a symmetry of the molecule
// exchanges: the atoms of one symmetry class of the molecular graph (bonds
// perceived from the geometry), split further by the configuration the
// geometry shows. Two atoms of a class are equivalent when marking either of
// them gives the same molecule or its mirror image; so the two protons of a
// CH2 group next to a stereocentre (diastereotopic: marking them gives two
// diastereomers) and the cis and trans protons of a =CH2 group are told
// apart, while the two protons of a CH2 group in an achiral molecule
// (enantiotopic) stay together. Conformations do not count: only the
// configurations of stereocentres and double bonds do.
//
// Magnetically equivalent groups are the nuclei that exchange by fast
// rotation about a single bond: the three terminal atoms of an XY3 group
// (CH3, NH3+, CF3, ...) joined to the rest of the molecule by one single bond.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "input/coord.h"

namespace quib {

struct NuclearEquivalence {
    int atom_count = 0;
    // Per atom: the chemically equivalent atoms, itself included, increasing.
    OneBased<std::vector<int>> chemical;
    // The freely rotating XY3 groups: their three terminal atoms, increasing.
    std::vector<std::array<int, 3>> rotors;
    // Per atom: the magnetically equivalent atoms (its rotor group, or the
    // atom alone).
    OneBased<std::vector<int>> magnetic;
    std::string smiles;  // canonical SMILES of the perceived molecule (for the log)
    int bond_count = 0;
    // Atoms the perception finds unusual, one text each ("atom 7 (H): no
    // bond"): a valence the element does not usually have (a stretched or
    // missing bond, a radical), a formal charge or unpaired electrons. Such
    // atoms can change the equivalence classes.
    std::vector<std::string> unusual_atoms;
};

// Perceives bonds, symmetry classes and rotor groups of the molecule with the
// atomic numbers and positions (bohr), both [1..n].
NuclearEquivalence perceive_equivalence(const OneBased<int>& atomic_numbers, const AtomPositions& positions);

// The bonds perceived from the interatomic distances alone (as
// perceive_equivalence does), each as (i, j) with i < j, sorted.
std::vector<std::pair<int, int>> perceive_bonds(const OneBased<int>& atomic_numbers, const AtomPositions& positions);

}  // namespace quib
