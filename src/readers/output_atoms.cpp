// Atoms, geometry and energy of the quantum-chemistry outputs. Each reader
// loads the file once, notes where its last geometry block and its last
// energy line are, then reads the atom rows of that block.

#include "readers/output_atoms.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "core/stop.h"
#include "input/elements.h"
#include "readers/read_notes.h"
#include "textio/keyword_line.h"
#include "textio/text_file.h"

namespace quib {

namespace {

std::vector<std::string> tokens(std::string_view line) {
    std::vector<std::string> t;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) t.push_back(std::move(w));
    return t;
}

// A token that is a number as a whole (a Fortran exponent letter D read as
// E), at full double precision.
std::optional<double> whole_number(std::string t) {
    for (char& c : t)
        if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double x = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0' || !std::isfinite(x)) return std::nullopt;
    return x;
}

// The tokens of the line that are numbers as a whole.
std::vector<double> numbers_of(std::string_view line) {
    std::vector<double> v;
    for (const std::string& t : tokens(line))
        if (const auto x = whole_number(t)) v.push_back(*x);
    return v;
}

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void stop_at(const std::string& path, long line, const std::string& what) {
    stop_error(path + " line " + std::to_string(line) + ": " + what);
}

// All lines of a file; stops naming the file when it cannot be read.
std::vector<std::string> load_lines(const std::string& path) {
    TextFile file;
    if (!file_exists(path) || !file.open(path)) stop_error(path + ": file not found or not readable");
    std::vector<std::string> lines;
    std::string line;
    while (getline(file, line) == 0) lines.push_back(std::move(line));
    return lines;
}

// Index of the last line holding `anchor`, or npos.
std::size_t last_line_with(const std::vector<std::string>& lines, std::string_view anchor) {
    for (std::size_t k = lines.size(); k-- > 0;)
        if (contains(lines[k], anchor)) return k;
    return std::string::npos;
}

// The atomic number of an element label as programs print it: its leading
// letters ("C", "Cl", "c", "C(1)", "H.1"); 0 when they name no element.
int label_number(std::string_view label) {
    std::size_t n = 0;
    while (n < label.size() && n < 2 && std::isalpha(static_cast<unsigned char>(label[n]))) ++n;
    if (n == 0) return 0;
    return element_number(label.substr(0, n));
}

void add_atom(OutputAtoms& atoms, int z, double x, double y, double zc, double scale) {
    atoms.atomic_numbers.push_back(z);
    atoms.positions.push_back({x * scale, y * scale, zc * scale});
}

OutputAtoms empty_atoms(const std::string& path) {
    OutputAtoms atoms;
    atoms.atomic_numbers = {};
    atoms.positions = {};
    atoms.geometry_file = path;
    return atoms;
}

// A row "<label> x y z [more]": the element and the first three numbers after it.
bool read_label_row(OutputAtoms& atoms, const std::vector<std::string>& t, std::size_t label_at, double scale) {
    if (t.size() < label_at + 4) return false;
    const int z = label_number(t[label_at]);
    const auto x = whole_number(t[label_at + 1]);
    const auto y = whole_number(t[label_at + 2]);
    const auto zc = whole_number(t[label_at + 3]);
    if (z == 0 || !x || !y || !zc) return false;
    add_atom(atoms, z, *x, *y, *zc, scale);
    return true;
}

// The last number of the line after `anchor`, the energy in hartree.
std::optional<double> energy_after(const std::vector<std::string>& lines, std::string_view anchor, bool first_number) {
    const std::size_t k = last_line_with(lines, anchor);
    if (k == std::string::npos) return std::nullopt;
    const std::string_view line = lines[k];
    const std::vector<double> v = numbers_of(line.substr(line.find(anchor) + anchor.size()));
    if (v.empty() || !std::isfinite(first_number ? v.front() : v.back())) return std::nullopt;
    return first_number ? v.front() : v.back();
}

void check_not_empty(const OutputAtoms& atoms, const std::string& path, const std::string& block) {
    if (atoms.atom_count() == 0) stop_error(path + ": the " + block + " block lists no atoms");
}

}  // namespace

std::string element_label(int atomic_number) {
    const std::string s = element_symbol(atomic_number);
    if (atomic_number < 1 || atomic_number > n_elements || s == "XX") return "X";
    std::string label(1, s[0]);
    if (s[1] != ' ') label += static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    return label;
}

OutputAtoms read_output_atoms_orca(const std::string& path) {
    const std::vector<std::string> lines = load_lines(path);
    constexpr std::string_view heading = "CARTESIAN COORDINATES (ANGSTROEM)";
    const std::size_t at = last_line_with(lines, heading);
    if (at == std::string::npos) stop_error(path + ": no \"" + std::string(heading) + "\" block (no geometry)");
    OutputAtoms atoms = empty_atoms(path);
    // Heading, rule, then "  C   x  y  z" rows up to the first blank line.
    for (std::size_t k = at + 2; k < lines.size(); ++k) {
        const std::vector<std::string> t = tokens(lines[k]);
        if (t.empty()) break;
        if (!read_label_row(atoms, t, 0, angstrom_to_bohr))
            stop_at(path, static_cast<long>(k + 1),
                    "expected an atom \"element x y z\" of the " + std::string(heading));
    }
    check_not_empty(atoms, path, std::string(heading));
    atoms.energy = energy_after(lines, "FINAL SINGLE POINT ENERGY", false);
    return atoms;
}

OutputAtoms read_output_atoms_gaussian(const std::string& path) {
    const std::vector<std::string> lines = load_lines(path);
    std::string heading = "Input orientation:";
    std::size_t at = last_line_with(lines, heading);
    if (at == std::string::npos) {
        heading = "Standard orientation:";
        at = last_line_with(lines, heading);
    }
    if (at == std::string::npos)
        stop_error(path + ": no \"Input orientation:\" or \"Standard orientation:\" table (no geometry)");
    OutputAtoms atoms = empty_atoms(path);
    // Heading, rule, two lines of column names, rule, rows, rule. A row:
    // center, atomic number, [atomic type,] x, y, z.
    for (std::size_t k = at + 5; k < lines.size(); ++k) {
        if (contains(lines[k], "-----")) break;
        const std::vector<double> v = numbers_of(lines[k]);
        // Compared as doubles: a center or atomic number of 1E+99 or NaN is
        // no row (and is never converted to an integer).
        const bool row = (v.size() == 5 || v.size() == 6) &&
                         std::trunc(v[0]) == static_cast<double>(atoms.atomic_numbers.size() + 1) && v[1] >= 1 &&
                         v[1] <= n_elements && v[1] == std::trunc(v[1]);
        if (!row)
            stop_at(path, static_cast<long>(k + 1),
                    "expected row " + std::to_string(atoms.atomic_numbers.size() + 1) +
                        " \"center, atomic number, [type,] x, y, z\" of the " + heading + " table");
        const std::size_t x = v.size() - 3;
        add_atom(atoms, static_cast<int>(v[1]), v[x], v[x + 1], v[x + 2], angstrom_to_bohr);
    }
    check_not_empty(atoms, path, heading);
    // "SCF Done:  E(RB3LYP) =  -382.308241783     A.U. after   12 cycles": the
    // number after "=" (the functional's name may hold digits).
    const std::size_t e = last_line_with(lines, "SCF Done:");
    if (e != std::string::npos) {
        const std::string_view line = lines[e];
        const std::size_t eq = line.find('=');
        const std::vector<double> v =
            eq == std::string_view::npos ? std::vector<double>{} : numbers_of(line.substr(eq + 1));
        atoms.energy = v.empty() ? std::nullopt : std::optional<double>(v.front());
    }
    return atoms;
}

namespace {

// Rows "  <index>  <element>  x  y  z  <more columns>" from line `first` up to
// a blank line, the indices counting 1, 2, ...; `row` says what a row must
// be, `table` names the table when it holds no row.
OutputAtoms numbered_atom_rows(const std::vector<std::string>& lines, std::size_t first, const std::string& path,
                               double scale, const std::string& row, const char* table) {
    OutputAtoms atoms = empty_atoms(path);
    for (std::size_t k = first; k < lines.size(); ++k) {
        const std::vector<std::string> t = tokens(lines[k]);
        if (t.empty()) break;
        const auto index = get_int_value(t[0]);
        if (!index || *index != static_cast<int>(atoms.atomic_numbers.size() + 1) ||
            !read_label_row(atoms, t, 1, scale))
            stop_at(path, static_cast<long>(k + 1),
                    "expected atom " + std::to_string(atoms.atomic_numbers.size() + 1) + " " + row);
    }
    check_not_empty(atoms, path, table);
    return atoms;
}

// ADF 2017 and earlier: the ATOMS table of the last geometry section
// (" G E O M E T R Y"); nullopt when the output has no such section.
std::optional<OutputAtoms> adf_geometry_section(const std::vector<std::string>& lines, const std::string& path) {
    std::size_t section = std::string::npos;
    for (std::size_t k = lines.size(); k-- > 0;) {
        if (starts_with(trimmed(lines[k]), "G E O M E T R Y")) {
            section = k;
            break;
        }
    }
    if (section == std::string::npos) return std::nullopt;
    std::size_t at = section + 1;
    while (at < lines.size() && trimmed(lines[at]) != "ATOMS") ++at;
    if (at == lines.size())
        stop_error(path + " line " + std::to_string(section + 1) + ": the geometry section has no ATOMS table");
    // Column heads up to the rule; "(Angstrom)" or "(Bohr)" says the unit.
    double scale = angstrom_to_bohr;
    std::size_t k = at + 1;
    for (; k < lines.size() && !contains(lines[k], "-----"); ++k)
        if (contains(lines[k], "(Bohr)") || contains(lines[k], "(bohr)")) scale = 1.0;
    return numbered_atom_rows(lines, k + 1, path, scale, "\"index element x y z\" of the ATOMS table", "ATOMS");
}

// AMS 2019 and later: the AMS driver prints the system as
//   Atoms
//     Index Symbol   x (angstrom)   y (angstrom)   z (angstrom)
//         1      O     0.00000000    -0.00572397     0.00000000
// in input order (the last such table: the final geometry of an
// optimisation); nullopt when the output has none.
std::optional<OutputAtoms> ams_atoms_table(const std::vector<std::string>& lines, const std::string& path) {
    std::size_t at = std::string::npos;
    for (std::size_t k = lines.size(); k-- > 0;) {
        const std::vector<std::string> t = tokens(lines[k]);
        if (t.size() >= 3 && t[0] == "Index" && t[1] == "Symbol" && t[2] == "x") {
            at = k;
            break;
        }
    }
    if (at == std::string::npos) return std::nullopt;
    const double scale = contains(lines[at], "(bohr)") ? 1.0 : angstrom_to_bohr;
    return numbered_atom_rows(lines, at + 1, path, scale, "\"Index Symbol x y z\" of the Atoms table", "Atoms");
}

// A coupling run (CPL) lists the atoms it read from the ADF results as
//   Nuclear Coordinates and internal numbering
//   ==========================================
//
//    C  (  1):       0.0000      0.0000      0.0000
// in ADF's internal order (atoms grouped by type), which need not be the
// input order; nullopt when the output has no such block.
std::optional<OutputAtoms> cpl_internal_atoms(const std::vector<std::string>& lines, const std::string& path) {
    const std::size_t at = last_line_with(lines, "Nuclear Coordinates and internal numbering");
    if (at == std::string::npos) return std::nullopt;
    OutputAtoms atoms = empty_atoms(path);
    atoms.input_order = false;
    std::size_t k = at + 1;
    if (k < lines.size() && contains(lines[k], "=====")) ++k;
    while (k < lines.size() && tokens(lines[k]).empty()) ++k;
    for (; k < lines.size(); ++k) {
        const std::vector<std::string> t = tokens(lines[k]);
        if (t.empty()) break;
        // "<element> (<n>): x y z": the label first, the coordinates last.
        const int z = label_number(t[0]);
        const auto x = t.size() >= 4 ? whole_number(t[t.size() - 3]) : std::nullopt;
        const auto y = t.size() >= 4 ? whole_number(t[t.size() - 2]) : std::nullopt;
        const auto zc = t.size() >= 4 ? whole_number(t[t.size() - 1]) : std::nullopt;
        if (z == 0 || !x || !y || !zc || !contains(lines[k], "):"))
            stop_at(path, static_cast<long>(k + 1),
                    "expected atom " + std::to_string(atoms.atomic_numbers.size() + 1) +
                        " \"element (n): x y z\" of the Nuclear Coordinates block");
        add_atom(atoms, z, *x, *y, *zc, angstrom_to_bohr);
    }
    check_not_empty(atoms, path, "Nuclear Coordinates");
    return atoms;
}

}  // namespace

std::optional<OutputAtoms> find_output_atoms_adf(const std::string& path) {
    const std::vector<std::string> lines = load_lines(path);
    std::optional<OutputAtoms> atoms = adf_geometry_section(lines, path);
    if (!atoms) atoms = ams_atoms_table(lines, path);
    if (!atoms) atoms = cpl_internal_atoms(lines, path);
    if (atoms) atoms->energy = energy_after(lines, "Total Bonding Energy:", true);
    return atoms;
}

OutputAtoms read_output_atoms_adf(const std::string& path) {
    std::optional<OutputAtoms> atoms = find_output_atoms_adf(path);
    if (!atoms)
        stop_error(path +
                   ": no geometry (neither an ADF geometry section \" G E O M E T R Y\" nor an AMS atoms table"
                   " \"Index Symbol x (angstrom) ...\")");
    if (!atoms->input_order)
        stop_error(path +
                   ": the atoms stand only in ADF's internal order (\"Nuclear Coordinates and internal numbering\"), "
                   "not in input order: give the output that also holds the geometry section (ADF) or the atoms "
                   "table (AMS)");
    return std::move(*atoms);
}

namespace {

// The data group "$<name>" of a TURBOMOLE control file: the lines after its
// heading up to the next "$" line, read from the file its "file=" names
// (relative to the directory) when it has one. Not found when there is no
// group; a named file that is missing stops the run when the group is
// `required` and counts as no group otherwise.
struct DataGroup {
    std::string file;  // where the lines were read
    long first_line = 0;
    std::vector<std::string> lines;
    bool found = false;
};

DataGroup data_group(const std::string& directory, const std::string& control, const std::string& name, bool required) {
    DataGroup g;
    const auto find_in = [&](const std::string& path, bool follow) -> bool {
        const std::vector<std::string> lines = load_lines(path);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::vector<std::string> t = tokens(lines[k]);
            if (t.empty() || t[0] != "$" + name) continue;
            for (std::size_t f = 1; follow && f < t.size(); ++f) {
                if (starts_with(t[f], "file=")) {
                    g.file = (std::filesystem::path(directory) / t[f].substr(5)).string();
                    return false;  // read the named file instead
                }
            }
            g.file = path;
            g.first_line = static_cast<long>(k + 2);
            for (std::size_t j = k + 1; j < lines.size() && !starts_with(trimmed(lines[j]), "$"); ++j)
                g.lines.push_back(lines[j]);
            g.found = true;
            return true;
        }
        return false;
    };
    if (find_in(control, true) || g.file.empty()) return g;
    if (!required && !file_exists(g.file)) return g;
    find_in(g.file, false);
    if (!g.found && required) stop_error(g.file + ": no \"$" + name + "\" data group (named by " + control + ")");
    return g;
}

}  // namespace

OutputAtoms read_output_atoms_turbomole(const std::string& directory) {
    const std::string control = (std::filesystem::path(directory) / "control").string();
    DataGroup coord = data_group(directory, control, "coord", true);
    if (!coord.found) {
        const std::string file = (std::filesystem::path(directory) / "coord").string();
        if (!file_exists(file)) stop_error(control + ": no \"$coord\" data group and no coord file beside it");
        coord = data_group(directory, file, "coord", true);
        if (!coord.found) stop_error(file + ": no \"$coord\" data group");
    }
    OutputAtoms atoms = empty_atoms(coord.file);
    // Rows "x y z element [f]" in bohr.
    for (std::size_t k = 0; k < coord.lines.size(); ++k) {
        const std::vector<std::string> t = tokens(coord.lines[k]);
        if (t.empty()) continue;
        const auto x = whole_number(t[0]);
        const auto y = t.size() > 1 ? whole_number(t[1]) : std::nullopt;
        const auto zc = t.size() > 2 ? whole_number(t[2]) : std::nullopt;
        const int z = t.size() > 3 ? label_number(t[3]) : 0;
        if (!x || !y || !zc || z == 0)
            stop_at(coord.file, coord.first_line + static_cast<long>(k), "expected an atom \"x y z element\"");
        add_atom(atoms, z, *x, *y, *zc, 1.0);
    }
    check_not_empty(atoms, coord.file, "$coord");

    const DataGroup energy = data_group(directory, control, "energy", false);
    // "$energy  SCF  SCFKIN  SCFPOT" rows: cycle, total energy, ...
    for (auto it = energy.lines.rbegin(); it != energy.lines.rend(); ++it) {
        const std::vector<double> v = numbers_of(*it);
        if (v.size() >= 2 && std::isfinite(v[1])) {
            atoms.energy = v[1];
            break;
        }
    }
    return atoms;
}

OutputAtoms read_output_atoms_coord(const std::string& path) {
    if (!file_exists(path)) stop_error(path + ": file not found");
    OutputAtoms atoms = empty_atoms(path);
    try {
        const int n = count_coord_atoms(path);
        if (n == 0) stop_error("no atoms");
        read_coord(path, n, atoms.positions, atoms.atomic_numbers);
    } catch (const Stop& s) {
        stop_error(path + ": " + s.what());
    }
    return atoms;
}

}  // namespace quib
