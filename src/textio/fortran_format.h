// Fixed-layout output: the edit descriptors of the log and file layouts.
//
//   Fw.d  fixed point, width w, d decimals, right-aligned
//   Ew.d  exponent form 0.ddddddE+xx, width w, d digits
//   Iw    integer right-aligned in w columns (I0: minimum width)
//   L1    "T" or "F"
//   A     text as it stands, nX: n blanks
//
// As in every fixed-format library, a value that does not fit its field is
// written as w asterisks. Everything appends to a caller's string so that hot
// paths can format many records into one buffer without iostreams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quib::ff {

void append_f(std::string& out, double value, int w, int d);
void append_e(std::string& out, double value, int w, int d);
void append_i(std::string& out, long long value, int w);  // w = 0: I0
inline void append_l(std::string& out, bool value) {
    out += value ? 'T' : 'F';
}
inline void append_x(std::string& out, int n) {
    out.append(static_cast<std::size_t>(n), ' ');
}

// Convenience forms returning the field.
std::string f(double value, int w, int d);
std::string e(double value, int w, int d);
std::string i(long long value, int w = 0);
inline std::string l(bool value) {
    return value ? "T" : "F";
}

// A number of a free-form line in its compact general form: integers as
// written, reals in a short form (at most ten significant digits; always
// showing a point or an exponent).
void append_general(std::string& out, double value);
std::string general(double value);

// One item of a free-form line: a text stands as it is; a number is preceded
// by a blank.
inline void append_item(std::string& out, std::string_view text) {
    out.append(text);
}
inline void append_item(std::string& out, const char* text) {
    out.append(text);
}
inline void append_item(std::string& out, const std::string& text) {
    out.append(text);
}
inline void append_item(std::string& out, char c) {
    out.push_back(c);
}
inline void append_item(std::string& out, bool value) {
    out += ' ';
    out += value ? 'T' : 'F';
}
template <typename T>
requires std::is_integral_v<T> &&
    (!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char>)void append_item(std::string& out, T value) {
    out += ' ';
    append_i(out, static_cast<long long>(value), 0);
}
template <typename T>
requires std::is_floating_point_v<T>
void append_item(std::string& out, T value) {
    out += ' ';
    append_general(out, static_cast<double>(value));
}

}  // namespace quib::ff
