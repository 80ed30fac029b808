// The atoms of a quantum-chemistry output: the element of every atom in the
// program's input order, the Cartesian coordinates the program used and the
// final energy it printed. The shielding and coupling readers number atoms the
// same way, so these tell which molecule (and which atom order) a conformer's
// outputs belong to.
//
// Every reader ends the run with a message naming the file (and the line where
// known) when the file is missing, holds no geometry, or an atom line of the
// geometry does not read. A missing energy is no error: `energy` stays empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/coord.h"

namespace quib {

struct OutputAtoms {
    OneBased<int> atomic_numbers;  // per atom, in the output's order
    AtomPositions positions;       // per atom, bohr
    std::optional<double> energy;  // hartree
    std::string geometry_file;     // the file the geometry was read from
    bool input_order = true;       // false: the program's internal order (ADF's coupling run)

    int atom_count() const { return static_cast<int>(atomic_numbers.size()); }
};

// ORCA: the last "CARTESIAN COORDINATES (ANGSTROEM)" block (the final geometry
// of an optimisation) and the last "FINAL SINGLE POINT ENERGY".
OutputAtoms read_output_atoms_orca(const std::string& path);

// GAUSSIAN: the last "Input orientation:" table (the "Standard orientation:"
// table when the run printed no input orientation; both keep the input atom
// order) and the last "SCF Done:" energy.
OutputAtoms read_output_atoms_gaussian(const std::string& path);

// ADF: the ATOMS table of the last geometry section (" G E O M E T R Y") of
// ADF 2017 and earlier, else the last atoms table of the AMS driver (AMS 2019
// and later: "Index Symbol x (angstrom) ..."), both in input order, and the
// last "Total Bonding Energy:" (hartree, the first number of the line). A
// coupling run alone (CPL) lists its atoms only in ADF's internal order
// ("Nuclear Coordinates and internal numbering"), which is not the input
// order: read_output_atoms_adf stops on it.
OutputAtoms read_output_atoms_adf(const std::string& path);
// The same, with the coupling run's internal order (input_order false) as a
// last resort; nullopt instead of a stop when the output lists no atoms.
std::optional<OutputAtoms> find_output_atoms_adf(const std::string& path);

// TURBOMOLE: the "$coord" data group (bohr) of the control file in
// `directory`, inline or in the file its "file=" names (a coord file of the
// directory when control has no such group), and the total energy of the last
// cycle of the "$energy" data group, inline or in its file.
OutputAtoms read_output_atoms_turbomole(const std::string& directory);

// A coordinate file in either layout quib reads as "coord" (group layout in
// bohr, xyz layout in Angstrom); it carries no energy.
OutputAtoms read_output_atoms_coord(const std::string& path);

// The element symbol as a chemist writes it ("C", "Cl"); "X" outside the table.
std::string element_label(int atomic_number);

}  // namespace quib
