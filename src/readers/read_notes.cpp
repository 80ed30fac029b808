/*
 * Collects what goes wrong while a reader works through a file and reports it at the end. The
 * checks return false for an entry the reader must pass over and leave a count or a warning in the
 * notes. The reader raises `stored` itself and closes with the summary, which prints the warnings;
 * an error that ends the run prints them first, since the summary is then never reached.
 */
#include "readers/read_notes.h"

#include <cmath>

#include "core/spin_system.h"
#include "core/stop.h"
#include "textio/fields.h"
#include "textio/keyword_line.h"
#include "textio/log.h"

namespace quib {

namespace {

constexpr double atom_limit = 1.0e12;  // far beyond any atom table

void print_warnings(const ReadNotes& notes) {
    for (const auto& w : notes.warnings) log::line(w);
}

// Runs before the tables are sized, so a negative count never becomes a table size.
void check_nat(int atom_count) {
    if (atom_count < 0) stop_error("number of atoms " + std::to_string(atom_count) + " is negative");
}

}  // namespace

void open_or_stop(TextFile& file, const std::string& path, const std::string& message) {
    if (file_exists(path) && file.open(path)) return;
    // The caller's message need not name the file, so the path is logged before the stop.
    log::free("file:", path);
    stop_error(message);
}

long long atom_number(double field) {
    // NaN names no atom: a number far outside every molecule (also after the
    // +1 of readers that count atoms from 0).
    if (std::isnan(field)) return -static_cast<long long>(atom_limit);
    // Clamping comes before the cast because converting a double outside the range of long long is
    // undefined; infinities are caught too. 2.9 gives 2, and 0.7 gives 0, which the range check
    // then refuses.
    const double t = std::trunc(field);
    return static_cast<long long>(std::clamp(t, -atom_limit, atom_limit));
}

bool atom_ok(ReadNotes& notes, long long atom, long line) {
    if (atom >= 1 && atom <= notes.atom_count) return true;
    // Only the first ignored entry leaves its atom and line; later ones just raise the count.
    if (notes.ignored++ == 0) {
        notes.first_ignored = atom;
        notes.first_ignored_line = line;
    }
    return false;
}

bool pair_ok(ReadNotes& notes, long long a, long long b, long line) {
    const bool a_ok = a >= 1 && a <= notes.atom_count;
    if (a_ok && b >= 1 && b <= notes.atom_count) return true;
    // Passes on the atom that is out of range, `a` first, so a bad pair counts once. With 10
    // atoms, (3, 99) reports 99 and (12, 99) reports 12.
    return atom_ok(notes, a_ok ? b : a, line);
}

void skip_line(ReadNotes& notes, long line, std::string_view why) {
    std::string w = " warning: " + notes.path + " line " + std::to_string(line) + ": ";
    w.append(why);
    w += "; line skipped";
    notes.warnings.push_back(std::move(w));
}

bool finite_value(ReadNotes& notes, double value, long line) {
    if (std::isfinite(value)) return true;
    skip_line(notes, line, "value out of range");
    return false;
}

// Stops at the first value that is not finite, so a line gets one warning however many bad values
// it holds.
bool finite_values(ReadNotes& notes, const std::vector<double>& values, long line) {
    for (double v : values)
        if (!std::isfinite(v)) return finite_value(notes, v, line);
    return true;
}

void warn(ReadNotes& notes, std::string_view text) {
    std::string w = " warning: " + notes.path + ": ";
    w.append(text);
    notes.warnings.push_back(std::move(w));
}

void finish(const ReadNotes& notes, std::string_view what) {
    print_warnings(notes);
    if (notes.ignored > 0) {
        std::string w = " warning: " + notes.path + ": ";
        w += std::to_string(notes.ignored);
        w += notes.ignored == 1 ? " entry" : " entries";
        w += " with atom numbers outside 1.." + std::to_string(notes.atom_count) + " ignored (first: atom ";
        w += std::to_string(notes.first_ignored) + " on line " + std::to_string(notes.first_ignored_line) + ")";
        log::line(w);
    }
    // Also reached when every entry was ignored or skipped, so this line can follow the summary
    // above.
    if (notes.stored == 0) {
        std::string w = " warning: no ";
        w.append(what);
        w += " found in " + notes.path;
        log::line(w);
    }
}

void fail(const ReadNotes& notes, const std::string& message) {
    print_warnings(notes);
    stop_error(message);
}

void not_a_number(const ReadNotes& notes, long line, int field, std::string_view what, const std::string& text) {
    log::free("Error in read!");
    fail(notes, "ERROR: file " + notes.path + ", line " + std::to_string(line) + ", field " + std::to_string(field) +
                    " (" + std::string(what) + "): \"" + text + "\" is not a number");
}

void check_value_after(const ReadNotes& notes, std::string_view line, long line_no, std::string_view tag,
                       std::string_view what) {
    // A cheap substring test that spares most lines the splitting; the loop below then wants the
    // tag as a field of its own.
    if (line.find(tag) == std::string_view::npos) return;
    const std::vector<std::string> f = parse(std::string(line), " \t");
    // Writing the bound as k + 1 keeps an empty field list from wrapping around, and a tag that
    // ends the line is passed over. Fields are reported from 1: a tag at k = 0 has its value in
    // field 2.
    for (std::size_t k = 0; k + 1 < f.size(); ++k)
        if (f[k] == tag && !get_real_field(f[k + 1]))
            not_a_number(notes, line_no, static_cast<int>(k + 2), what, f[k + 1]);
}

void reset_shieldings(OneBased<double>& shieldings, int atom_count) {
    check_nat(atom_count);
    shieldings.assign(atom_count, 0.0);
}

void reset_couplings(OneBased<double>& couplings, int atom_count) {
    check_nat(atom_count);
    couplings.assign(npair(atom_count), 0.0);
}

}  // namespace quib
