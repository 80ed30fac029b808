// ORCA: the shielding summary table of orcaS.out and the pair sections of
// orcaJ.out. When the output holds a relaxed-MP2 EPR/NMR step, only what
// follows its marker counts. Each file is read in one pass: on meeting the
// marker the reader forgets what it had read and starts over.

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

constexpr std::size_t record = 128;  // characters of a line that are read

constexpr std::string_view mp2_marker = "EPRNMR WITH MP2 RELAXED DENSITY";
constexpr std::string_view mp2_message = "shieldings were calculated with relaxed MP2 density";

constexpr std::string_view shielding_heading = "Nucleus  Element    Isotropic ";
constexpr std::string_view pair_heading = "NUCLEUS A =";
// ORCA 4 and 5 close a pair with " Total   <three eigenvalues>  iso=  <J>";
// ORCA 6 with " J[0,1](Total)   <three eigenvalues>  iso=  <J>".
constexpr std::string_view total_line = "Total       ";
constexpr std::string_view total_tag = "(Total)";
constexpr std::string_view iso_tag = "iso=";

// A row of the shielding table whose isotropic shielding is no number (NaN,
// asterisks): the number scanner would take the anisotropy in its place, or
// end the table there and lose the rows after it.
void check_shielding_row(const ReadNotes& notes, std::string_view line, long no) {
    const std::vector<std::string> f = parse(std::string(line), " \t");
    if (f.size() >= 3 && get_int_field(f[0]) && !get_real_field(f[1]) && !get_real_field(f[2]))
        not_a_number(notes, no, 3, "isotropic shielding", f[2]);
}

constexpr std::string_view normal_termination = "****ORCA TERMINATED NORMALLY****";
// "    Number of nuclear pairs to calculate something:      190"
constexpr std::string_view pairs_announcement = "Number of nuclear pairs to calculate something:";

// A "Total" line closing a pair (ORCA 4 and 5, or ORCA 6).
bool total_of_pair(std::string_view line) {
    return contains(line, total_line) || (contains(line, total_tag) && contains(line, iso_tag));
}

}  // namespace

void read_shieldings_orca(int atom_count, OneBased<double>& shieldings, const std::string& path,
                          OneBased<char>* given) {
    reset_shieldings(shieldings, atom_count);
    if (given) given->assign(atom_count, 0);
    TextFile file;
    open_or_stop(file, path, "read error");
    log::free("reading ", path);
    ReadNotes notes(path, atom_count);

    enum class Step { heading, rule, table, done } step = Step::heading;
    bool mp2 = false;
    std::string raw;
    std::vector<double> v;
    while (getline(file, raw) == 0) {
        const std::string_view line = cut(raw, record);
        if (!mp2 && contains(line, mp2_marker)) {
            mp2 = true;
            log::free(mp2_message);
            reset_shieldings(shieldings, atom_count);
            if (given) given->assign(atom_count, 0);
            notes.clear();
            step = Step::heading;
            continue;
        }
        switch (step) {
            case Step::heading:
                if (contains(line, shielding_heading)) step = Step::rule;
                break;
            case Step::rule:
                step = Step::table;
                break;
            case Step::table: {
                // "  <nucleus from 0>  <element>  <isotropic>  <anisotropy>"
                check_shielding_row(notes, line, file.line_number());
                read_numbers(line, v, record);
                if (v.size() < 3) {
                    step = Step::done;
                    break;
                }
                const long long atom = atom_number(v[0]) + 1;
                if (atom_ok(notes, atom, file.line_number()) && finite_value(notes, v[1], file.line_number())) {
                    shieldings[atom] = v[1];
                    if (given) (*given)[atom] = 1;
                    ++notes.stored;
                }
                break;
            }
            case Step::done:
                break;
        }
        // Without the marker seen, a later one could still void this table.
        if (step == Step::done && mp2) break;
    }
    finish(notes, "shieldings");
}

void read_couplings_orca(int atom_count, OneBased<double>& couplings, const std::string& path) {
    reset_couplings(couplings, atom_count);
    TextFile file;
    open_or_stop(file, path, "read error");
    log::free("reading ", path);
    ReadNotes notes(path, atom_count);

    bool open = false;  // a pair waits for its total coupling
    long long a = 0, b = 0;
    long opened = 0;
    const auto unfinished = [&](std::string_view why) {
        warn(notes, "no total coupling for the pair of atoms " + std::to_string(a) + " and " + std::to_string(b) +
                        " opened on line " + std::to_string(opened) + " (" + std::string(why) + ")");
    };
    const auto store = [&](double value, long line) {
        if (pair_ok(notes, a, b, opened) && finite_value(notes, value, line)) {
            couplings[lin(a, b)] = value;
            ++notes.stored;
        }
    };

    bool mp2 = false;
    std::string raw;
    std::vector<double> v;
    while (getline(file, raw) == 0) {
        const std::string_view line = cut(raw, record);
        const long no = file.line_number();
        if (!mp2 && contains(line, mp2_marker)) {
            mp2 = true;
            log::free(mp2_message);
            reset_couplings(couplings, atom_count);
            notes.clear();
            open = false;
            continue;
        }
        if (contains(line, pair_heading)) {
            // A pair that never got its total coupling is not handed the
            // value of the next pair.
            if (open) unfinished("a new pair starts on line " + std::to_string(no));
            open = false;
            read_numbers(line, v, record);
            if (v.size() < 2) {
                skip_line(notes, no, "expected the numbers of nucleus A and nucleus B");
                continue;
            }
            a = atom_number(v[0]) + 1;
            b = atom_number(v[1]) + 1;
            opened = no;
            open = true;
            continue;
        }
        if (!open) continue;
        if (contains(line, total_line) || (contains(line, total_tag) && contains(line, iso_tag)))
            check_value_after(notes, line, no, iso_tag, "isotropic coupling after iso=");
        if (contains(line, total_line)) {
            open = false;
            read_numbers(line, v, record);
            if (v.size() < 4) {
                skip_line(notes, no, "expected three eigenvalues and the isotropic coupling on the \"Total\" line");
                continue;
            }
            store(v[3], no);
        } else if (contains(line, total_tag) && contains(line, iso_tag)) {
            // The bracketed nucleus numbers are no values: read after "iso=".
            open = false;
            const auto after = static_cast<int>(line.find(iso_tag) + iso_tag.size()) + 1;
            int first = 0, next = 0;
            const double value = scan_number(line, record, after, first, next);
            if (first == 0) {
                skip_line(notes, no, "expected the isotropic coupling after \"iso=\"");
                continue;
            }
            store(value, no);
        }
    }
    if (open) unfinished("the file ends");
    finish(notes, "couplings");
}

OutputEnd output_end_orca(const std::string& path) {
    OutputEnd end = scan_output_end(path, normal_termination, {shielding_heading, pair_heading});
    TextFile file;
    if (!file.open(path)) return end;
    // The pairs announced and those closed by their total, counted as the
    // coupling reader takes them (after a relaxed-MP2 marker only what follows).
    bool open = false, mp2 = false;
    std::string raw;
    std::vector<double> v;
    while (getline(file, raw) == 0) {
        const std::string_view line = cut(raw, record);
        if (!mp2 && contains(line, mp2_marker)) {
            mp2 = true;
            end.pairs_given = 0;
            open = false;
        } else if (contains(line, pairs_announcement)) {
            read_numbers(line.substr(line.find(pairs_announcement) + pairs_announcement.size()), v, record);
            if (!v.empty()) end.pairs_announced = static_cast<long>(v[0]);
        } else if (contains(line, pair_heading)) {
            open = true;
        } else if (open && total_of_pair(line)) {
            open = false;
            ++end.pairs_given;
        }
    }
    return end;
}

}  // namespace quib
