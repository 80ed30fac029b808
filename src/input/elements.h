// The element table: two-character symbols indexed by atomic number 1..107.
#pragma once

#include <string>
#include <string_view>

namespace quib {

inline constexpr int n_elements = 107;

// Atomic number of the element symbol held in text (its first two letters,
// any case, other characters skipped); 0 when it is not recognised.
int element_number(std::string_view text);

// Upper-case two-character symbol of atomic number z ("CL", "H ").
std::string element_symbol(int z);

}  // namespace quib
