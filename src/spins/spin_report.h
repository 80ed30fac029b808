// The matrix printer of the log.
#pragma once

#include <string>
#include <string_view>

#include "core/one_based.h"

namespace quib {

// Prints the packed symmetric n x n matrix (1-based, lin numbering) as a
// lower triangle: an empty line and " MATRIX PRINTED:  <title>"; then the
// columns in groups of six, each group headed by an empty line, the column
// numbers (3X,I4,3X each after five blanks) and an empty line, followed by the
// rows r from the group's first column to n as (' ',I4,6F10.5) holding the
// elements (r, c) of the group's columns c <= r.
void print_packed_matrix(const OneBased<double>& matrix, int n, std::string_view title);

// The spin table of the log: its header line, and the start of a row
// (I4,6X,I4,8X,I2,2X,F12.3) with the spin number, the atom representing the
// spin, its number of nuclei and its shift in ppm.
void spin_table_header();
std::string spin_table_row(int k, int atom, int nuclei, double shift);

}  // namespace quib
