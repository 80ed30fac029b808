// The plain property file nmrprop.dat: the first atom_count lines are the shielding
// section ("atom  sigma"), every line after them the coupling section
// ("i  j  J"). Lines are stripped of "#" comments and split at blanks; a line
// with another number of fields, or with atom numbers that are no integers,
// is passed over; an integer atom with a value that is no number gives
// "Error in read!" and ends the run. A later line for the same atom or pair wins.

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

}  // namespace

void read_shieldings_plain(int atom_count, OneBased<double>& shieldings, const std::string& path,
                           OneBased<char>* given) {
    reset_shieldings(shieldings, atom_count);
    if (given) given->assign(atom_count, 0);
    TextFile file;
    open_or_stop(file, path, missing);
    log::free("reading from ", path);
    ReadNotes notes(path, atom_count);

    std::string line;
    for (int k = 1; k <= atom_count && strip_line(file, line) == 0; ++k) {
        const std::vector<std::string> f = parse(line);
        if (f.size() != 2) continue;
        const auto atom = get_int_field(f[0]);
        if (!atom) continue;
        const auto sigma = get_real_field(f[1]);
        if (!sigma) not_a_number(notes, file.line_number(), 2, "shielding", f[1]);
        if (!atom_ok(notes, *atom, file.line_number()) || !finite_value(notes, *sigma, file.line_number())) continue;
        shieldings[*atom] = *sigma;
        if (given) (*given)[*atom] = 1;
        ++notes.stored;
    }
    finish(notes, "shieldings");
}

void read_couplings_plain(int atom_count, OneBased<double>& couplings, const std::string& path) {
    reset_couplings(couplings, atom_count);
    TextFile file;
    open_or_stop(file, path, missing);
    log::free("reading from ", path);
    ReadNotes notes(path, atom_count);

    std::string line;
    int k = 0;
    while (k < atom_count && strip_line(file, line) == 0) ++k;  // the shielding section
    if (k == atom_count) {
        while (strip_line(file, line) == 0) {
            const std::vector<std::string> f = parse(line);
            if (f.size() != 3) continue;
            const auto i = get_int_field(f[0]);
            const auto j = get_int_field(f[1]);
            if (!i || !j) continue;
            const auto coupling = get_real_field(f[2]);
            if (!coupling) not_a_number(notes, file.line_number(), 3, "coupling", f[2]);
            if (!pair_ok(notes, *i, *j, file.line_number()) || !finite_value(notes, *coupling, file.line_number()))
                continue;
            couplings[lin(*i, *j)] = *coupling;
            ++notes.stored;
        }
    }
    finish(notes, "couplings");
}

}  // namespace quib
