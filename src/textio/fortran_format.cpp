/*
 * Lays out reals and integers as text of a given width, and reals also in a short free form.
 * std::to_chars supplies the rounded digits; the append functions rearrange them and pass the
 * finished field to one helper, which pads it or overwrites it with asterisks. The functions that
 * return a string run their append counterpart on an empty one, and no state is kept between
 * calls.
 */
#include "textio/fortran_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quib::ff {

namespace {

void stars(std::string& out, int w) {
    out.append(static_cast<std::size_t>(w), '*');
}

void right(std::string& out, std::string_view field, int w) {
    // Checked before the padding is computed: the unsigned subtraction below would wrap for a
    // field longer than w.
    if (static_cast<int>(field.size()) > w) {
        stars(out, w);
        return;
    }
    out.append(static_cast<std::size_t>(w) - field.size(), ' ');
    out.append(field);
}

}  // namespace

void append_f(std::string& out, double value, int w, int d) {
    if (!std::isfinite(value)) {
        // The words obey the width too: Infinity in a field of 5 becomes five asterisks.
        right(out, std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"), w);
        return;
    }
    // The largest double has 309 digits before the point, which leaves room for the point and 90
    // decimals.
    char buf[400];
    // Taken from the sign bit, so -0.001 with d = 2 keeps its minus and gives -0.00.
    const bool negative = std::signbit(value);
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, d);
    std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
    if (d == 0) {
        // Fw.0 writes the point: "12."
        std::string s(digits);
        s += '.';
        if (negative) s.insert(s.begin(), '-');
        right(out, s, w);
        return;
    }
    std::string s;
    s.reserve(digits.size() + 1);
    if (negative) s += '-';
    s.append(digits);
    if (static_cast<int>(s.size()) > w) {
        // The optional leading zero goes first when the field is tight.
        const std::size_t zero = negative ? 1 : 0;
        // With d = 2, 0.5 in width 3 becomes .50 and -0.5 in width 4 becomes -.50.
        if (s.size() > zero + 1 && s[zero] == '0' && s[zero + 1] == '.') s.erase(zero, 1);
    }
    right(out, s, w);
}

void append_e(std::string& out, double value, int w, int d) {
    if (!std::isfinite(value)) {
        right(out, std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"), w);
        return;
    }
    const bool negative = std::signbit(value);
    const double mag = std::fabs(value);
    std::string s;
    if (negative) s += '-';
    s += "0.";
    int exponent = 0;
    // Zero has no leading digit to shift, so its exponent stays 0: d = 3 gives 0.000E+00.
    if (mag == 0.0 || d == 0) {
        s.append(static_cast<std::size_t>(d), '0');
    } else {
        // d significant digits: d.ddde+xx from to_chars, shifted to 0.dddd form.
        char buf[64];
        // Rounding happens here, so a carry is already in the exponent: 9.996 with d = 3 arrives
        // as 1.00e+01 and leaves as 0.100E+02.
        auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific, d - 1);
        std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
        const std::size_t epos = t.find('e');
        s += t[0];
        // With d = 1 to_chars writes no point (1e+03), so there is nothing after the first digit
        // to copy.
        if (d > 1) s.append(t.substr(2, epos - 2));
        // Moving the point one place left raises the exponent by one: 1.23e+03 becomes 0.123E+04.
        exponent = std::atoi(std::string(t.substr(epos + 1)).c_str()) + 1;
    }
    const int ae = std::abs(exponent);
    if (ae <= 99) {
        s += 'E';
        s += exponent < 0 ? '-' : '+';
        s += static_cast<char>('0' + ae / 10);
        s += static_cast<char>('0' + ae % 10);
    } else if (ae <= 999) {
        // Three exponent digits take the place of the letter.
        s += exponent < 0 ? '-' : '+';
        // 1e100 with d = 3 gives 0.100+101, as wide as a field with the letter and two digits.
        s += static_cast<char>('0' + ae / 100);
        s += static_cast<char>('0' + (ae / 10) % 10);
        s += static_cast<char>('0' + ae % 10);
    } else {
        stars(out, w);
        return;
    }
    right(out, s, w);
}

void append_i(std::string& out, long long value, int w) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    if (w == 0) {
        out.append(s);
        return;
    }
    right(out, s, w);
}

void append_general(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
        return;
    }
    // Values that are single-precision numbers (widened constants) print in
    // their shortest float form, other reals with ten significant digits.
    char buf[64];
    const auto as_float = static_cast<float>(value);
    auto res = static_cast<double>(as_float) == value
                   ? std::to_chars(buf, buf + sizeof buf, as_float)
                   : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 10);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    out.append(s);
    // Keeps a whole real distinguishable from an integer: 3 becomes 3.0, while 1e+05 stays.
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string f(double value, int w, int d) {
    std::string s;
    append_f(s, value, w, d);
    return s;
}

std::string e(double value, int w, int d) {
    std::string s;
    append_e(s, value, w, d);
    return s;
}

std::string i(long long value, int w) {
    std::string s;
    append_i(s, value, w);
    return s;
}

std::string general(double value) {
    std::string s;
    append_general(s, value);
    return s;
}

}  // namespace quib::ff
