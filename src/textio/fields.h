// Splitting keyword lines into blank-separated fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quib {

// Runs of blanks and tabs become one blank, other control characters are
// deleted, and the result is left-adjusted.
std::string compact(std::string_view line);

// Splits the first field off `rest` at a delimiter of `delimiters`; a
// backslash protects the character after it. `rest` keeps what follows.
std::string split(std::string& rest, std::string_view delimiters);

// Drops each backslash, keeping the character after it; left-adjusts.
std::string remove_backslashes(std::string_view field);

// The fields of the line, split at the delimiters (callers pass one blank).
// A blank line gives no fields.
std::vector<std::string> parse(std::string_view line, std::string_view delimiters = " ");

}  // namespace quib
