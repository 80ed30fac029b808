// TURBOMOLE: shieldings from the "shielding constants" data group of
// `control` (also used for ADF runs), couplings from the escf output.

#include <string>
#include <vector>

#include "core/spin_system.h"
#include "readers/output_end.h"
#include "readers/read_notes.h"
#include "readers/readers.h"
#include "textio/fields.h"
#include "textio/keyword_line.h"
#include "textio/log.h"
#include "textio/number_scan.h"

namespace quib {

namespace {

constexpr std::size_t control_record = 128;  // characters of a control line that are read

bool blank(std::string_view s) {
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

// The escf coupling tables: older versions head the table "Nuclear coupling
// constants in Hz" and print six fields per coupling; TURBOMOLE 7 heads it
// "Nuclear coupling constants >=  <threshold> Hz" and adds the anisotropy as
// a seventh field, e.g.  c     2 - c     1:   9.4539   14.3280
enum class CouplingTable { none, in_hz, threshold };

CouplingTable coupling_heading(std::string_view line) {
    if (contains(line, "Nuclear coupling constants in Hz")) return CouplingTable::in_hz;
    if (contains(line, "Nuclear coupling constants >=")) return CouplingTable::threshold;
    return CouplingTable::none;
}

bool coupling_row_width(CouplingTable table, std::size_t fields) {
    return fields == 6 || (fields == 7 && table == CouplingTable::threshold);
}

// A shielding row "atom  type  multiplicity  isotropic  anisotropic ...":
// the multiplicity and the isotropic shielding must read as numbers. Were a
// field there NaN or asterisks, the number scanner would pass over it and
// take the next number of the row (the anisotropy) as the shielding.
void check_shielding_row(const ReadNotes& notes, std::string_view line, long no) {
    const std::vector<std::string> f = parse(std::string(line), " \t");
    if (f.size() < 4 || !get_int_field(f[0]) || get_real_field(f[1])) return;
    if (!get_real_field(f[2])) not_a_number(notes, no, 3, "multiplicity", f[2]);
    if (!get_real_field(f[3])) not_a_number(notes, no, 4, "isotropic shielding", f[3]);
}

}  // namespace

void read_shieldings_turbomole(int atom_count, OneBased<double>& shieldings, const std::string& path,
                               OneBased<char>* given) {
    reset_shieldings(shieldings, atom_count);
    if (given) given->assign(atom_count, 0);
    TextFile file;
    open_or_stop(file, path, "read error, file not found");
    log::free("reading ", path);
    ReadNotes notes(path, atom_count);

    std::string raw;
    bool found = false;
    while (!found && getline(file, raw) == 0) found = contains(cut(raw, control_record), "shielding constants");

    // Rows: atom number, type, multiplicity, isotropic shielding, ... up to
    // the next data group. The line after the heading names the columns.
    long long beyond = 0;
    long beyond_line = 0;
    std::vector<double> v;
    if (found && getline(file, raw) == 0) {
        while (getline(file, raw) == 0) {
            const std::string_view line = cut(raw, control_record);
            if (contains(line, "$")) break;
            const long no = file.line_number();
            check_shielding_row(notes, line, no);
            read_numbers(line, v, control_record);
            if (v.size() < 3) {
                if (!blank(line)) skip_line(notes, no, "expected atom number, multiplicity and isotropic shielding");
                continue;
            }
            const long long atom = atom_number(v[0]);
            if (atom > atom_count) {
                if (beyond == 0) beyond = atom, beyond_line = no;
                continue;
            }
            if (!atom_ok(notes, atom, no) || !finite_value(notes, v[2], no)) continue;
            shieldings[atom] = v[2];
            if (given) (*given)[atom] = 1;
            ++notes.stored;
        }
    }
    if (beyond > 0) {
        warn(notes, "atom " + std::to_string(beyond) + " on line " + std::to_string(beyond_line) + " is beyond the " +
                        std::to_string(atom_count) + " atoms of the structure");
        fail(notes, "reading sigmas failed");
    }
    finish(notes, "shieldings");
}

void read_couplings_turbomole(int atom_count, OneBased<double>& couplings, const std::string& path) {
    reset_couplings(couplings, atom_count);
    TextFile file;
    open_or_stop(file, path, "ERROR file not found, read error!");
    log::free("reading from ", path);
    ReadNotes notes(path, atom_count);

    std::string line;
    CouplingTable table = CouplingTable::none;
    while (table == CouplingTable::none && strip_line(file, line) == 0) table = coupling_heading(line);

    if (table != CouplingTable::none) {
        // Rule, blank line and column names stand between heading and rows.
        const long heading = file.line_number();
        for (int k = 0; k < 3; ++k) {
            if (strip_line(file, line) != 0)
                fail(notes, "read error: " + path + " ends after the coupling table heading on line " +
                                std::to_string(heading) + "; expected the table of coupling constants");
        }
        // Rows up to the closing rule: "<el> i - <el> j: J ..." A table
        // that the end of the file cuts off (a run killed while writing it)
        // lacks the couplings after the cut. Such an output has no
        // normal-termination line either, so the run refuses it unless the
        // user accepts unfinished outputs; then the cut is said here.
        bool closed = false;
        while (strip_line(file, line) == 0) {
            if (contains(line, "-----------------")) {
                closed = true;
                break;
            }
            const std::vector<std::string> f = parse(line);
            if (!coupling_row_width(table, f.size())) continue;
            const std::string_view second = std::string_view(f[4]).substr(0, f[4].find(':'));
            const auto i = get_int_value(f[1]);
            const auto j = get_int_value(second);
            if (!i || !j) continue;
            const auto value = get_real_value(f[5]);
            if (!value) not_a_number(notes, file.line_number(), 6, "coupling constant", f[5]);
            if (!pair_ok(notes, *i, *j, file.line_number()) || !finite_value(notes, *value, file.line_number()))
                continue;
            couplings[lin(*i, *j)] = *value;
            ++notes.stored;
        }
        if (!closed)
            log::free("warning: " + path + " ends on line " + std::to_string(file.line_number()) +
                      " inside the coupling table that starts on line " + std::to_string(heading) + " (after " +
                      std::to_string(notes.stored) + " couplings): the escf run was cut short");
    }
    finish(notes, "couplings");
}

OutputEnd output_end_turbomole(const std::string& path) {
    return scan_output_end(path, "escf : all done", {"Nuclear coupling constants"});
}

}  // namespace quib
