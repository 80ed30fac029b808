#include "input/coord.h"

#include <cmath>
#include <cstdlib>

#include "core/stop.h"
#include "input/elements.h"
#include "textio/log.h"
#include "textio/number_scan.h"
#include "textio/text_file.h"

namespace quib {

namespace {

constexpr std::size_t rd0_length = 128;   // characters of a line that count_coord_atoms looks at
constexpr std::size_t coord_length = 80;  // characters of a line that read_coord looks at
constexpr std::size_t type_length = 10;   // characters that decide a token's kind
constexpr std::size_t value_length = 20;  // characters that give a number's value

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t';
}
bool is_exponent_letter(char c) {
    return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

bool is_blank(std::string_view line) {
    for (char c : line)
        if (!is_space(c)) return false;
    return true;
}

bool has_end_marker(std::string_view line) {
    return line.find("$redu") != std::string_view::npos || line.find("$user") != std::string_view::npos ||
           line.find("$end") != std::string_view::npos;
}

// Length of the longest prefix of t that is a decimal real: [sign] digits
// with at most one point (at least one digit), then an optional exponent
// letter, sign and digits. `exponent_cut` reports a prefix that is followed
// by an exponent letter (and sign) with no digits after it.
std::size_t number_prefix(std::string_view t, bool& exponent_cut) {
    exponent_cut = false;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool digits = false;
    while (i < t.size() && is_digit(t[i])) ++i, digits = true;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, digits = true;
    }
    if (!digits) return 0;
    const std::size_t mantissa = i;
    if (i < t.size() && is_exponent_letter(t[i])) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == exponent_start) {
            exponent_cut = i == t.size();
            return mantissa;
        }
    }
    return i;
}

// The token is a number when its first ten characters are one. When the
// ten-character cut falls inside the exponent (1.2345678E+05), the token is
// still the number it spells.
bool reads_as_number(std::string_view token) {
    const std::string_view head = token.substr(0, type_length);
    bool exponent_cut = false;
    const std::size_t n = number_prefix(head, exponent_cut);
    if (n == 0) return false;
    if (n == head.size()) return true;
    return exponent_cut && token.size() > type_length;
}

// Value of the number spelled by the first 20 characters (its longest
// numeric prefix); D exponents are read like E.
double number_value(std::string_view token) {
    const std::string_view head = token.substr(0, value_length);
    bool exponent_cut = false;
    std::string text(head.substr(0, number_prefix(head, exponent_cut)));
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'e';
    return std::strtod(text.c_str(), nullptr);
}

std::string first_chars(const std::string& line, std::size_t n) {
    return line.size() > n ? line.substr(0, n) : line;
}

// The "error reading coord file" stop, after an explanatory line.
[[noreturn]] void coord_error(const std::string& why) {
    if (!why.empty()) log::free(why);
    log::free("program stopped due to: error reading coord file");
    stop_error("must stop!");
}

// The element a label starts with, as a chemist writes it ("C1" -> "C").
std::string element_label(const std::string& label) {
    const std::string symbol = element_symbol(element_number(label));
    std::string text;
    for (const char c : symbol)
        if (c != ' ') text += text.empty() ? c : static_cast<char>(c - 'A' + 'a');
    return text.empty() ? "C" : text;
}

std::string where(const std::string& path, long line_no) {
    return "file " + path + ", line " + std::to_string(line_no) + ":";
}

}  // namespace

int classify_token(std::string_view token, double& value, std::string& text) {
    if (reads_as_number(token)) {
        value = number_value(token);
        text.clear();
        return 0;
    }
    value = 0.0;
    text.assign(token);
    return 1;
}

CoordLine scan_coord_line(std::string_view line) {
    CoordLine out;
    std::size_t i = 0;
    std::string text;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        double value = 0.0;
        if (classify_token(line.substr(start, i - start), value, text) == 0) {
            if (out.nnum < 3) out.num[static_cast<std::size_t>(out.nnum)] = value;
            ++out.nnum;
        } else {
            if (out.nword < 3) out.word[static_cast<std::size_t>(out.nword)] = text;
            ++out.nword;
        }
    }
    return out;
}

int count_coord_atoms(const std::string& path) {
    TextFile file;
    if (!file.open(path)) return 0;
    int atom_count = 0;
    std::string line;
    std::vector<double> values;
    bool first = true, comment = false;
    while (getline(file, line) == 0) {
        const std::string head = first_chars(line, rd0_length);
        if (has_end_marker(head)) break;
        if (comment) {  // the second line of an xyz file is its comment line, whatever it holds
            comment = false;
            continue;
        }
        if (first && !is_blank(head)) {
            first = false;
            const CoordLine c = scan_coord_line(first_chars(line, coord_length));
            if (c.nnum == 1 && c.num[0] > 0.0) {
                comment = true;
                continue;
            }
        }
        read_numbers(head, values, rd0_length);
        if (values.size() == 3) ++atom_count;
    }
    if (atom_count > max_atoms) stop_error("too many (>10000) atoms");
    return atom_count;
}

namespace {

struct Layout {
    double scale = 0.0;  // file lengths -> bohr; 0 when not recognised
    bool xyz = false;
    double xyz_count = 0.0;  // the atom count of an xyz header
};

// A line where count_coord_atoms's count and read_coord's reading disagree, or a line of the
// atom block that is not an atom: kept to point the user at it.
struct Suspect {
    long line = 0;
    std::string text;
    std::string why;  // why it is no atom line, when known
    void note(long line_no, const std::string& t, const std::string& reason = {}) {
        if (line == 0) line = line_no, text = t, why = reason;
    }
};

// Why a line of the atom block is not an atom line.
std::string why_no_atom(const CoordLine& c) {
    if (c.nnum != 3)
        return "three coordinates and an element symbol expected, found " + std::to_string(c.nnum) + " number" +
               (c.nnum == 1 ? "" : "s");
    if (c.nword == 0) return "three coordinates and an element symbol expected, found no element symbol";
    if (element_number(c.word[0]) == 0)
        return "\"" + c.word[0] +
               "\" is no element symbol (atom labels must be plain element symbols such as C or Cl, without digits"
               " or suffixes)";
    return "a coordinate is not a finite number";
}

bool counted_by_rd0(const std::string& line) {
    std::vector<double> values;
    read_numbers(first_chars(line, rd0_length), values, rd0_length);
    return values.size() == 3;
}

// The first non-blank line names the layout; tests in order: an atom count
// (xyz layout, whose comment line is skipped), "$coord", "ang", "bohr".
Layout read_header(TextFile& file, const std::string& path, Suspect& odd) {
    Layout layout;
    std::string line, head;
    bool have_header = false;
    while (getline(file, line) == 0) {
        head = first_chars(line, coord_length);
        if (is_blank(head)) continue;
        have_header = true;
        break;
    }
    if (have_header) {
        if (counted_by_rd0(line)) odd.note(file.line_number(), head);
        const CoordLine first = scan_coord_line(head);
        if (first.nnum == 1 && first.num[0] > layout.scale) {
            layout = {angstrom_to_bohr, true, first.num[0]};
            if (getline(file, line) == 0 && counted_by_rd0(line))  // the comment line
                odd.note(file.line_number(), first_chars(line, coord_length));
        } else if (head.find("$coord") != std::string::npos) {
            layout.scale = 1.0;
        } else if (head.find("ang") != std::string::npos) {
            layout.scale = angstrom_to_bohr;
        } else if (head.find("bohr") != std::string::npos) {
            layout.scale = 1.0;
        }
    }
    if (layout.scale < 1.0) {
        log::free(have_header ? where(path, file.line_number()) + " " + head : "file " + path + ": no non-blank line");
        log::free("program stopped due to: Coordinate format not recognized!");
        stop_error("must stop!");
    }
    return layout;
}

std::string whole_number(double v) {
    return v == std::floor(v) && std::fabs(v) < 1e15 ? std::to_string(static_cast<long long>(v)) : ff::general(v);
}

}  // namespace

void read_coord(const std::string& path, int atom_count, AtomPositions& positions, OneBased<int>& atomic_numbers) {
    if (atom_count < 0 || atom_count > max_atoms) stop_error("too many (>10000) atoms");
    positions.assign(atom_count, std::array<double, 3>{});
    atomic_numbers.assign(atom_count, 0);

    TextFile file;
    if (!file.open(path)) {
        log::free("file:", path);
        stop_error("ERROR file not found, read error!");
    }
    Suspect odd;  // counted by count_coord_atoms but not read as an atom, or the reverse
    const Layout layout = read_header(file, path, odd);

    // Atom lines. The atom block is every line after the header in the xyz
    // layout, and the lines up to the next data group ("$...") in the group
    // layout; a non-blank line there that is not an atom is reported, since
    // skipping it would silently drop an atom.
    int count = 0;
    bool in_block = true;
    Suspect bad, pending;
    std::string line;
    while (getline(file, line) == 0) {
        const std::string head = first_chars(line, coord_length);
        if (has_end_marker(head)) break;
        if (is_blank(head)) continue;
        if (!layout.xyz && head[head.find_first_not_of(" \t")] == '$') in_block = false;

        const CoordLine cl = scan_coord_line(head);
        const int z = cl.nnum == 3 ? element_number(cl.word[0]) : 0;
        const bool finite = std::isfinite(cl.num[0]) && std::isfinite(cl.num[1]) && std::isfinite(cl.num[2]);
        const bool atom = z != 0 && finite;
        if (atom != counted_by_rd0(line)) odd.note(file.line_number(), head);
        if (!atom) {
            // In the xyz layout a line after the last atom (an energy, a
            // second comment) is skipped; one between atoms is reported below.
            if (in_block && (!layout.xyz || bad.line == 0)) pending.note(file.line_number(), head, why_no_atom(cl));
            continue;
        }
        if (pending.line && bad.line == 0) bad = pending;
        pending = {};
        ++count;
        if (count > atom_count) continue;  // counted for the check below, never stored
        for (std::size_t k = 0; k < 3; ++k) positions[count][k] = cl.num[k] * layout.scale;
        atomic_numbers[count] = z;
    }

    const auto not_an_atom = [&](const Suspect& line) {
        return where(path, line.line) + " not an atom line (" + line.why + "): " + line.text;
    };
    const std::string bad_why = bad.line ? not_an_atom(bad) : std::string();
    if (count != atom_count) {
        // No atom read at all: the first line of the atom block says why.
        if (count == 0 && (bad.line || pending.line)) coord_error(not_an_atom(bad.line ? bad : pending));
        const CoordLine odd_line = scan_coord_line(odd.text);
        const std::string& odd_label = odd_line.word[0];
        if (odd.line && odd_label.find_first_of("0123456789") != std::string::npos)
            log::free(where(path, odd.line) + " the atom label \"" + odd_label +
                      "\" holds digits: atom labels must be plain element symbols (" + element_label(odd_label) +
                      ", not " + odd_label + "): " + odd.text);
        else if (odd.line)
            log::free(where(path, odd.line) +
                      " counted differently by the atom count (lines of exactly three numbers; a label such as C1"
                      " adds a number) and by the atom reader: " +
                      odd.text);
        else if (bad.line)
            log::free(bad_why);
        log::free(atom_count, " /=", count);
        coord_error("");
    }
    if (bad.line) coord_error(bad_why);
    if (!layout.xyz && pending.line && bad.line == 0) coord_error(not_an_atom(pending));
    if (count == 0) coord_error(pending.line ? not_an_atom(pending) : "file " + path + ": no atom lines");
    // A count that disagrees with the atom lines shifts every atom number
    // against the outputs (a missing comment line turns the first atom into
    // the comment): never read on.
    if (layout.xyz && static_cast<double>(count) != layout.xyz_count)
        coord_error("file " + path + ": the xyz header announces " + whole_number(layout.xyz_count) + " atoms, " +
                    std::to_string(count) +
                    " were read (an xyz file holds the atom count, one comment line, then one line per atom)");
}

bool bonded_to_acidic_atom(int atom_count, int atom, const AtomPositions& positions,
                           const OneBased<int>& atomic_numbers, const OneBased<int>& acidic_element) {
    if (atom < 1 || atom > atom_count) return false;
    if (atomic_numbers[atom] != 1) return false;
    const double limit = static_cast<double>(1.2f);
    for (int j = 1; j <= atom_count; ++j) {
        if (j == atom) continue;
        const int z = atomic_numbers[j];
        if (z < 1 || z > acidic_element.size() || acidic_element[z] == 0) continue;
        const auto& p = positions[atom];
        const auto& q = positions[j];
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        const float r = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
        if (static_cast<double>(r) * bohr_angstrom < limit) return true;
    }
    return false;
}

}  // namespace quib
