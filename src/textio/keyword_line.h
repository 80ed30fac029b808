// Keyword-line reading: comment stripping and typed field reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "textio/text_file.h"

namespace quib {

// getline, then (on success) drops everything from the first '#' on and the
// surrounding blanks. A blank or comment-only line comes back empty, status 0.
int strip_line(TextFile& unit, std::string& line);

// The comment and blank stripping of strip_line, on a line already read.
std::string strip_comment(std::string_view line);

// Free-form read of the first value of the text (up to a blank or comma).
// Empty when the text does not start with a number of that kind.
std::optional<int> get_int_value(std::string_view text);
std::optional<double> get_real_value(std::string_view text);

// The same reads for a whole field that must hold one number and nothing
// else: a field such as "7,1" (two values, or a decimal comma) is none.
inline std::optional<int> get_int_field(std::string_view field) {
    if (field.find_first_of(",/;") != std::string_view::npos) return std::nullopt;
    return get_int_value(field);
}
inline std::optional<double> get_real_field(std::string_view field) {
    if (field.find_first_of(",/;") != std::string_view::npos) return std::nullopt;
    return get_real_value(field);
}

}  // namespace quib
