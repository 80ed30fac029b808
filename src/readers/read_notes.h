// Bookkeeping shared by the shielding and coupling readers.
//
// A reader never stores an entry whose atom numbers lie outside 1..atom_count and
// never reads numbers from a value line that lacks them. Such entries and
// lines are counted or remembered here while the file is read, and reported
// at the end as warnings that name the file, together with a warning when the
// file gave no value at all: an unknown layout must never pass silently as a
// molecule without shieldings or couplings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/one_based.h"
#include "textio/text_file.h"

namespace quib {

// Opens a file the reader cannot do without. When it is missing or cannot be
// read, prints "file:" and the path and ends the run with `message`.
void open_or_stop(TextFile& file, const std::string& path, const std::string& message);

// The first n characters of a line: readers of fixed-length records see no
// more than that (anchors included).
inline std::string_view cut(std::string_view line, std::size_t n) {
    return line.substr(0, std::min(n, line.size()));
}

// Anchors are case-sensitive substrings anywhere in the line.
inline bool contains(std::string_view line, std::string_view anchor) {
    return line.find(anchor) != std::string_view::npos;
}

// An atom number from a numeric field, truncated toward zero. Magnitudes no
// atom table can reach are clamped, so they stay out of range.
long long atom_number(double field);

struct ReadNotes {
    std::string path;
    int atom_count = 0;                 // atoms of the structure
    long stored = 0;                    // values stored
    long ignored = 0;                   // entries with atom numbers outside 1..atom_count
    long long first_ignored = 0;        // the first such atom number ...
    long first_ignored_line = 0;        // ... and its line
    std::vector<std::string> warnings;  // line warnings, in file order

    ReadNotes(std::string file, int atoms) : path(std::move(file)), atom_count(atoms) {}

    // Forget everything read so far (the reader starts over further down).
    void clear() {
        stored = ignored = 0;
        first_ignored = 0;
        first_ignored_line = 0;
        warnings.clear();
    }
};

// True when atom lies in 1..atom_count; otherwise the entry is counted as ignored.
bool atom_ok(ReadNotes& notes, long long atom, long line);

// Both atoms of a pair in 1..atom_count; otherwise the pair is counted as ignored.
bool pair_ok(ReadNotes& notes, long long a, long long b, long line);

// Remembers the warning for a line that is skipped, e.g. a value line with
// fewer numbers than its layout holds.
void skip_line(ReadNotes& notes, long line, std::string_view why);

// True when the value is finite. A number the file spells beyond the range
// of a double (1.0E999) is no value: the line is skipped with a warning
// instead of storing infinity.
bool finite_value(ReadNotes& notes, double value, long line);
bool finite_values(ReadNotes& notes, const std::vector<double>& values, long line);

// Any other warning about the file, printed with the others at the end.
void warn(ReadNotes& notes, std::string_view text);

// Prints the remembered warnings, the summary of ignored atom numbers and,
// when nothing was stored, a warning that no `what` ("shieldings",
// "couplings") were found in the file.
void finish(const ReadNotes& notes, std::string_view what);

// Prints the remembered warnings, then ends the run with the message.
[[noreturn]] void fail(const ReadNotes& notes, const std::string& message);

// A field where the layout puts a value holds no number (NaN, the asterisks
// of an overflowed Fortran field, text): prints "Error in read!" and ends the
// run naming the file, line and field. Skipping the value would lose it;
// taking the next number of the line would take another quantity.
[[noreturn]] void not_a_number(const ReadNotes& notes, long line, int field, std::string_view what,
                               const std::string& text);

// When the line holds the field `tag` ("iso=", "j=") followed by a field
// that is no number, ends the run as not_a_number does (the number scanner
// would pass over it and take another number of the line, or none).
void check_value_after(const ReadNotes& notes, std::string_view line, long line_no, std::string_view tag,
                       std::string_view what);

// The output tables, set to zero: shieldings with atom_count entries, couplings
// with npair(atom_count) entries.
void reset_shieldings(OneBased<double>& shieldings, int atom_count);
void reset_couplings(OneBased<double>& couplings, int atom_count);

}  // namespace quib
