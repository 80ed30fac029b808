/*
 * Strips keyword lines and reads the number at the start of a text. Both readers cut out the first
 * token and accept it only if all of it fits their number syntax; otherwise they return an empty
 * optional rather than a partial value.
 */
#include "textio/keyword_line.h"

#include <charconv>
#include <climits>
#include <cstdlib>

namespace quib {

namespace {

// The first value token: leading blanks skipped, up to a blank or comma.
std::string_view first_token(std::string_view text) {
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    text.remove_prefix(b);
    const std::size_t e = text.find_first_of(" ,");
    // Without a separator e is npos and the rest of the text is taken; a leading comma gives an
    // empty token, hence no value.
    return text.substr(0, e);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string strip_comment(std::string_view line) {
    const std::size_t k = line.find('#');
    if (k != std::string_view::npos) line = line.substr(0, k);
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const std::size_t e = line.find_last_not_of(' ');
    return std::string(line.substr(b, e - b + 1));
}

int strip_line(TextFile& unit, std::string& line) {
    const int status = getline(unit, line);
    // On any other status the line stays as getline left it and the status goes to the caller.
    if (status == 0) line = strip_comment(line);
    return status;
}

std::optional<int> get_int_value(std::string_view text) {
    std::string_view t = first_token(text);
    if (t.empty()) return std::nullopt;
    // std::from_chars accepts a minus but no plus.
    if (t.front() == '+') t.remove_prefix(1);
    long long v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // Stopping short of the token's end refuses 12.5 and 7x instead of reading 12 and 7.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
    if (v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

std::optional<double> get_real_value(std::string_view text) {
    std::string_view t = first_token(text);
    if (t.empty()) return std::nullopt;
    // Decimal forms: [sign] digits [. digits] [(E|D|e|d) [sign] digits].
    std::string s;
    // The token is checked and copied by hand because strtod does not know the D exponent and
    // would also accept inf, nan and hexadecimal.
    std::size_t i = 0;
    if (t[i] == '+' || t[i] == '-') s += t[i++];
    bool mantissa_digits = false;
    while (i < t.size() && is_digit(t[i])) s += t[i++], mantissa_digits = true;
    if (i < t.size() && t[i] == '.') {
        s += t[i++];
        while (i < t.size() && is_digit(t[i])) s += t[i++], mantissa_digits = true;
    }
    // Digits on either side of the point suffice: 5. and .5 pass, a lone point does not.
    if (!mantissa_digits) return std::nullopt;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        // 1.5D+03 is handed on as 1.5e+03 and gives 1500.
        s += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) s += t[i++];
        bool exp_digits = false;
        while (i < t.size() && is_digit(t[i])) s += t[i++], exp_digits = true;
        if (!exp_digits) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace quib
