// The plain property file nmrprop.dat: the shielding section of one line
// "atom sigma" per atom of the structure, in atom order, then the coupling
// section of lines "i j J" (Hz). Lines are stripped of "#" comments; blank
// and comment lines are passed over. A line that does not fit its section
// stops, naming the file and line: a shielding line of another atom (a
// missing line would shift every later value into the wrong atom, and the
// first coupling into a shielding), a coupling line with fewer or more fields
// (a unit "4 5 2.9 Hz" would be lost). A later line for the same pair wins.

#include <optional>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "readers/read_notes.h"
#include "readers/readers.h"
#include "textio/fields.h"
#include "textio/keyword_line.h"
#include "textio/log.h"

namespace quib {

namespace {

constexpr const char* missing = "ERROR file not found, read error!";

[[noreturn]] void bad_line(const ReadNotes& notes, long line, const std::string& what, const std::string& text) {
    fail(notes,
         "ERROR: file " + notes.path + ", line " + std::to_string(line) + ": " + what + ", found \"" + text + "\"");
}

// The next line that holds data (blank and comment lines passed over), its
// fields in `fields`. False at the end of the file.
bool next_data_line(TextFile& file, std::string& line, std::vector<std::string>& fields) {
    while (strip_line(file, line) == 0) {
        fields = parse(line);
        if (!fields.empty()) return true;
    }
    return false;
}

// Reads the shielding section: one line "atom sigma" per atom, in order.
// `store` gets each atom's shielding (finite values only).
template <typename Store>
void read_shielding_section(TextFile& file, int atom_count, ReadNotes& notes, Store store) {
    std::string line;
    std::vector<std::string> f;
    for (int k = 1; k <= atom_count; ++k) {
        if (!next_data_line(file, line, f))
            fail(notes, "ERROR: file " + notes.path + " ends after " + std::to_string(k - 1) + " of the " +
                            std::to_string(atom_count) +
                            " shielding lines: the shielding section holds one line \"atom shielding\" per atom "
                            "of the structure, in order");
        const auto atom = f.size() == 2 ? get_int_field(f[0]) : std::nullopt;
        if (!atom || *atom != k)
            bad_line(notes, file.line_number(),
                     "the shielding section holds one line \"atom shielding\" per atom of the structure, in order; "
                     "expected the line of atom " +
                         std::to_string(k) + " of " + std::to_string(atom_count),
                     line);
        const auto sigma = get_real_field(f[1]);
        if (!sigma) not_a_number(notes, file.line_number(), 2, "shielding", f[1]);
        if (finite_value(notes, *sigma, file.line_number())) store(k, *sigma);
    }
}

}  // namespace

void read_shieldings_plain(int atom_count, OneBased<double>& shieldings, const std::string& path,
                           OneBased<char>* given) {
    reset_shieldings(shieldings, atom_count);
    if (given) given->assign(atom_count, 0);
    TextFile file;
    open_or_stop(file, path, missing);
    log::free("reading from ", path);
    ReadNotes notes(path, atom_count);

    read_shielding_section(file, atom_count, notes, [&](int atom, double sigma) {
        shieldings[atom] = sigma;
        if (given) (*given)[atom] = 1;
        ++notes.stored;
    });
    finish(notes, "shieldings");
}

void read_couplings_plain(int atom_count, OneBased<double>& couplings, const std::string& path) {
    reset_couplings(couplings, atom_count);
    TextFile file;
    open_or_stop(file, path, missing);
    log::free("reading from ", path);
    ReadNotes notes(path, atom_count);

    read_shielding_section(file, atom_count, notes, [](int, double) {});
    std::string line;
    std::vector<std::string> f;
    while (next_data_line(file, line, f)) {
        const auto i = f.size() == 3 ? get_int_field(f[0]) : std::nullopt;
        const auto j = f.size() == 3 ? get_int_field(f[1]) : std::nullopt;
        if (!i || !j) bad_line(notes, file.line_number(), "a coupling line is \"i j J\" (two atoms, J in Hz)", line);
        const auto coupling = get_real_field(f[2]);
        if (!coupling) not_a_number(notes, file.line_number(), 3, "coupling", f[2]);
        if (!pair_ok(notes, *i, *j, file.line_number()) || !finite_value(notes, *coupling, file.line_number()))
            continue;
        couplings[lin(*i, *j)] = *coupling;
        ++notes.stored;
    }
    finish(notes, "couplings");
}

}  // namespace quib
