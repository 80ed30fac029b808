// The version option: "--version" prints the program's version and the
// LAPACK/BLAS library it runs on, and ends the run before any file is read.
//
// The option text is tested like every other option (a substring of one of
// the first 15 argument fields of 20 characters). No other option text occurs
// in "--version" and it occurs in none of them, so neither can be taken for
// the other.
#pragma once

#include <string>
#include <vector>

namespace quib {

inline constexpr const char* version_option = "--version";

// The program's version ("0.1.0").
const char* quib_version();

// True when an argument field holds the version option.
bool version_requested(const std::vector<std::string>& args);

// Writes "quib <version>" and "linear algebra: <library>".
void print_version();

}  // namespace quib
