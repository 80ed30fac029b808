// GAUSSIAN: shieldings and couplings from the same log file g.out.
//
// Shieldings: every "SCF GIAO Magnetic shielding" block lists the atoms in
// order, five lines each (the value line, then the tensor and its
// eigenvalues); a later complete block replaces an earlier one. Couplings:
// the first "Total nuclear spin-spin coupling J" matrix, a lower triangle in
// column blocks of at most five 14-character fields.
//
// A missing g.out reads as an empty file (with the warning that nothing was
// found). A file that ends inside a block or the matrix, and rows that carry
// another atom or row number than the one expected (the file describes
// another molecule), end the run.

#include <algorithm>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "readers/output_end.h"
#include "readers/read_notes.h"
#include "readers/readers.h"
#include "textio/keyword_line.h"
#include "textio/log.h"
#include "textio/number_scan.h"

namespace quib {

namespace {

constexpr std::size_t shielding_record = 128;  // characters of a line read for shieldings
constexpr std::size_t coupling_record = 80;    // ... and for couplings

constexpr std::string_view shielding_heading = "SCF GIAO Magnetic shielding";
constexpr std::string_view coupling_heading = "Total nuclear spin-spin coupling J";

constexpr std::size_t row_label = 7;     // characters holding the row number
constexpr std::size_t value_width = 14;  // characters per matrix value
constexpr int block_columns = 5;

// Reads the next line or ends the run: inside a block the file must go on.
void next_or_fail(TextFile& file, std::string& raw, const ReadNotes& notes, const std::string& expected) {
    if (getline(file, raw) != 0)
        fail(notes, "read error: " + notes.path + " ends after line " + std::to_string(file.line_number()) +
                        "; expected " + expected);
}

// Matrix field k (0-based) of a row: a decimal number, exponent letter D or E.
std::optional<double> matrix_value(std::string_view line, int k) {
    const std::size_t start = row_label + static_cast<std::size_t>(k) * value_width;
    if (start >= line.size()) return std::nullopt;
    return get_real_value(line.substr(start, value_width));
}

}  // namespace

void read_shieldings_gaussian(int atom_count, OneBased<double>& shieldings, const std::string& path,
                              OneBased<char>* given) {
    reset_shieldings(shieldings, atom_count);
    if (given) given->assign(atom_count, 0);
    log::free("Reading <" + path + "> for sigma");
    TextFile file;
    file.open(path);  // missing: read as empty
    ReadNotes notes(path, atom_count);

    OneBased<double> block;
    std::string raw;
    std::vector<double> v;
    while (getline(file, raw) == 0) {
        if (!contains(cut(raw, shielding_record), shielding_heading)) continue;
        block.assign(atom_count, 0.0);
        OneBased<char> block_given(atom_count, 0);
        long taken = 0;
        for (int atom = 1; atom <= atom_count; ++atom) {
            // "  <atom>  <element>  Isotropic =  <sigma>  Anisotropy =  <delta>"
            const std::string expected = "the shielding of atom " + std::to_string(atom);
            next_or_fail(file, raw, notes, expected);
            const long no = file.line_number();
            read_numbers(cut(raw, shielding_record), v, shielding_record);
            // The atom number checked below must not double as the shielding.
            if (v.size() < 3) {
                skip_line(notes, no, "expected the atom number, isotropic shielding and anisotropy");
            } else if (atom_number(v[0]) != atom) {
                fail(notes, "read error: " + path + " line " + std::to_string(no) + ": expected " + expected +
                                " (the file describes another molecule?)");
            } else if (finite_value(notes, v[v.size() - 2], no)) {
                block[atom] = v[v.size() - 2];
                block_given[atom] = 1;
                ++taken;
            }
            for (int k = 0; k < 4; ++k)
                next_or_fail(file, raw, notes, "the shielding tensor of atom " + std::to_string(atom));
        }
        shieldings.swap(block);
        if (given) given->swap(block_given);
        notes.stored = taken;
    }
    finish(notes, "shieldings");
}

void read_couplings_gaussian(int atom_count, OneBased<double>& couplings, const std::string& path) {
    reset_couplings(couplings, atom_count);
    log::free("Reading <" + path + "> for J");
    TextFile file;
    file.open(path);  // missing: read as empty
    ReadNotes notes(path, atom_count);

    std::string raw;
    bool found = false;
    while (!found && getline(file, raw) == 0) found = contains(cut(raw, coupling_record), coupling_heading);
    if (found) {
        log::free("new J matrix");
        std::vector<double> row;
        for (int c = 1; c <= atom_count; c += block_columns) {
            next_or_fail(file, raw, notes,
                         "the column numbers of the coupling matrix from column " + std::to_string(c));
            for (int r = c; r <= atom_count; ++r) {
                const std::string expected = "row " + std::to_string(r) + " of the coupling matrix";
                next_or_fail(file, raw, notes, expected);
                const std::string_view line = cut(raw, coupling_record);
                const long no = file.line_number();
                const auto label = get_int_value(line.substr(0, std::min(row_label, line.size())));
                if (!label || *label != r)
                    fail(notes, "read error: " + path + " line " + std::to_string(no) + ": expected " + expected +
                                    " (the file describes another molecule?)");
                const int count = std::min(block_columns, r - c + 1);
                row.clear();
                for (int k = 0; k < count; ++k) {
                    const auto value = matrix_value(line, k);
                    if (!value) break;
                    row.push_back(*value);
                }
                if (static_cast<int>(row.size()) < count) {
                    skip_line(notes, no, "expected " + std::to_string(count) + " couplings of " + expected);
                    continue;
                }
                if (!finite_values(notes, row, no)) continue;
                for (int k = 0; k < count; ++k) {
                    couplings[lin(r, c + k)] = row[static_cast<std::size_t>(k)];
                }
                notes.stored += count;
            }
        }
    }
    finish(notes, "couplings");
}

OutputEnd output_end_gaussian(const std::string& path) {
    return scan_output_end(path, "Normal termination of Gaussian", {shielding_heading, coupling_heading});
}

}  // namespace quib
