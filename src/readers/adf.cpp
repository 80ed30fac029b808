// ADF (CPL): couplings from adf.out. Each pair section names the two atoms
// by their input numbers; the isotropic total coupling in Hz is the last
// number on the line after "total calculated spin-spin coupling:". The
// section repeats that heading for the principal-axis frame; only the first
// one after the pair's opening line is read.

#include <string>
#include <vector>

#include "core/spin_system.h"
#include "readers/output_end.h"
#include "readers/read_notes.h"
#include "readers/readers.h"
#include "textio/log.h"
#include "textio/number_scan.h"

namespace quib {

namespace {

constexpr std::size_t record = 128;  // characters of a line that are read

constexpr std::string_view pair_heading = "input numbers in the ADF calculation:";
constexpr std::string_view total_heading = "total calculated spin-spin coupling:";

}  // namespace

void read_couplings_adf(int atom_count, OneBased<double>& couplings, const std::string& path) {
    reset_couplings(couplings, atom_count);
    TextFile file;
    open_or_stop(file, path, "read error");
    log::free("reading ", path);
    ReadNotes notes(path, atom_count);

    enum class Step { pair, total, value } step = Step::pair;
    long long a = 0, b = 0;
    long opened = 0;
    const auto unfinished = [&](std::string_view why) {
        warn(notes, "no total coupling for the pair of atoms " + std::to_string(a) + " and " + std::to_string(b) +
                        " opened on line " + std::to_string(opened) + " (" + std::string(why) + ")");
    };

    std::string raw;
    std::vector<double> v;
    while (getline(file, raw) == 0) {
        const std::string_view line = cut(raw, record);
        const long no = file.line_number();
        if (step == Step::value) {
            step = Step::pair;
            // "isotropic  k= <reduced coupling>  j= <coupling>": a j that is
            // no number would leave k as the last number of the line.
            check_value_after(notes, line, no, "j=", "isotropic coupling j");
            read_numbers(line, v, record);
            if (v.empty()) {
                skip_line(notes, no, "expected the coupling after \"total calculated spin-spin coupling:\"");
                continue;
            }
            if (pair_ok(notes, a, b, opened) && finite_value(notes, v.back(), no)) {
                couplings[lin(a, b)] = v.back();
                ++notes.stored;
            }
            continue;
        }
        if (contains(line, pair_heading)) {
            // A pair without its total is not handed the next pair's value.
            if (step == Step::total) unfinished("a new pair starts on line " + std::to_string(no));
            step = Step::pair;
            read_numbers(line, v, record);
            if (v.size() < 2) {
                skip_line(notes, no, "expected the input numbers of the two atoms");
                continue;
            }
            a = atom_number(v[0]);
            b = atom_number(v[1]);
            opened = no;
            step = Step::total;
            continue;
        }
        if (step == Step::total && contains(line, total_heading)) step = Step::value;
    }
    if (step != Step::pair) unfinished("the file ends");
    finish(notes, "couplings");
}

OutputEnd output_end_adf(const std::string& path) {
    return scan_output_end(path, "NORMAL TERMINATION", {pair_heading, total_heading});
}

}  // namespace quib
