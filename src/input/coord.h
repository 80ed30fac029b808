// The molecular geometry: the coordinate file "coord" and the acidic-hydrogen
// test.
//
// The file comes in one of two layouts, told apart by its first non-blank
// line:
//   group layout  "$coord" (bohr), or a first line naming the unit ("ang",
//                 "bohr"), then atom lines "x y z symbol" (or "symbol x y z"),
//                 ended by "$redu", "$user", "$end" or the end of the file;
//   xyz layout    a positive atom count, a comment line, then one atom line
//                 per atom in Ångström.
// Coordinates are always stored in bohr.
//
// positions: one entry per atom in file order, positions[i][0..2] = x, y, z in bohr.
// atomic_numbers: one per atom, atomic numbers 1..107.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/one_based.h"

namespace quib {

using AtomPositions = OneBased<std::array<double, 3>>;

inline constexpr int max_atoms = 10000;
inline constexpr double bohr_angstrom = 0.52917726;  // Å per bohr
inline constexpr double angstrom_to_bohr = 1.0 / bohr_angstrom;

// Number of atoms in the coordinate file: every line with exactly three
// numeric fields (the read_numbers rule: a label such as C1 adds a field) up to the
// first line holding "$redu", "$user" or "$end". Only the first 128 characters
// of a line count. Returns 0 when the file does not exist; stops with
// "too many (>10000) atoms" above 10000.
int count_coord_atoms(const std::string& path);

// Reads the coordinates (bohr) and atomic numbers of atoms 1..atom_count. Sizes positions
// and atomic_numbers to atom_count entries. Stops ("must stop!", after a "program stopped due to:"
// line) when the layout is not recognised, when the number of atoms read is
// not atom_count, or when an atom line is malformed. Reads the first 80 characters
// of each line.
void read_coord(const std::string& path, int atom_count, AtomPositions& positions, OneBased<int>& atomic_numbers);

// One coordinate line split into tokens (runs of characters other than blanks
// and tabs). The counts count every token; only the first three numbers and
// the first three words are kept (a word slot left empty is "").
struct CoordLine {
    std::array<double, 3> num{};
    std::array<std::string, 3> word{};
    int nnum = 0;
    int nword = 0;
};
CoordLine scan_coord_line(std::string_view line);

// Kind of one token: 0 for a number (value set, text cleared), 1 for a word
// (text set to the token, value 0). A token is a number when its first ten
// characters are a decimal real ([sign] digits with at most one point,
// optional exponent E/D in either case); the value comes from its first 20
// characters, and a number without a point is the whole number it spells.
int classify_token(std::string_view token, double& value, std::string& text);

// True when `atom` is a hydrogen closer than 1.2 Å to another atom whose
// element is flagged acidic. Elements beyond the flag table are unflagged.
bool bonded_to_acidic_atom(int atom_count, int atom, const AtomPositions& positions,
                           const OneBased<int>& atomic_numbers, const OneBased<int>& acidic_element);

}  // namespace quib
