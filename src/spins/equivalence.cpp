/*
 * Reads which nuclei are chemically and magnetically equivalent from a text file into two tables
 * indexed by nucleus. Both entry points go through read_equivalence_file, which starts from tables
 * where each nucleus stands alone and overwrites them group by group, so a nucleus the file does
 * not head keeps its default. Format, range and count errors stop in either mode; strict mode also
 * rejects repeated and one-sided entries. Control runs from there through read_table to read_ints,
 * which pulls the integers off the lines.
 */
#include "spins/equivalence.h"

#include <string_view>

#include "core/stop.h"
#include "textio/keyword_line.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

// Never returns, so callers can use a value right after the check that rejects it.
[[noreturn]] void bad(const TextFile& file, const std::string& what) {
    const std::string line = file.line_number() > 0 ? ", line " + std::to_string(file.line_number()) : "";
    stop_error("read error in eqnuc: file <" + file.path() + ">" + line + ": " + what);
}

// A list-directed read of `count` integers: starts on the next line, takes
// values from as many lines as needed (blank lines pass over) and drops the
// rest of the last line. Returns false at the end of the file.
bool read_ints(TextFile& file, std::size_t count, std::vector<int>& out) {
    // A count of 0 returns true without consuming a line. With count 3, the lines "1 2" and "3 9"
    // give 1, 2, 3, and the 9 is dropped.
    out.clear();
    std::string line;
    while (out.size() < count) {
        if (getline(file, line) != 0) return false;
        std::size_t i = 0;
        const auto sep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
        while (i < line.size() && out.size() < count) {
            while (i < line.size() && sep(line[i])) ++i;
            if (i >= line.size()) break;
            const std::size_t b = i;
            while (i < line.size() && !sep(line[i])) ++i;
            const std::string_view token(line.data() + b, i - b);
            // Tokens after the last wanted value are never parsed, so trailing text on that line
            // does no harm: with count 1, "5 atoms" gives 5.
            const auto v = get_int_value(token);
            if (!v) bad(file, "integer expected, found \"" + std::string(token) + "\"");
            out.push_back(*v);
        }
    }
    return true;
}

// Reads the atom_count groups of one table into `table`.
void read_table(TextFile& file, int atom_count, const char* name, bool chemical, OneBased<std::vector<int>>& table,
                bool strict) {
    std::vector<int> head, members;
    OneBased<long> lines(atom_count, 0);  // the line that ends the list of each nucleus
    for (int g = 1; g <= atom_count; ++g) {
        if (!read_ints(file, 2, head))
            bad(file, std::string("end of file where group ") + std::to_string(g) + " of " + name +
                          " (nucleus and count) was expected");
        const int n = head[0], c = head[1];
        if (n < 1 || n > atom_count)
            bad(file, std::string(name) + " group names nucleus " + std::to_string(n) + ", the molecule has " +
                          std::to_string(atom_count));
        // Has to come before the conversion to size_t below, where a negative count would turn
        // into a huge one.
        if (c < 0 || c > atom_count)
            bad(file, std::string(name) + " count " + std::to_string(c) + " of nucleus " + std::to_string(n) +
                          " is outside 0.." + std::to_string(atom_count));
        // build_conformer_spins divides by the size of the chemical group, so it must not be
        // empty. An empty eqmag list is accepted and leaves the nucleus as a spin of its own.
        if (chemical && c == 0)
            bad(file, "eqchem count 0 for nucleus " + std::to_string(n) +
                          " (a nucleus is chemically equivalent at least to itself)");
        if (!read_ints(file, static_cast<std::size_t>(c), members))
            bad(file, std::string("end of file inside the ") + name + " list of nucleus " + std::to_string(n));
        for (std::size_t k = 0; k < members.size(); ++k) {
            const int m = members[k];
            if (m < 1 || m > atom_count)
                bad(file, std::string(name) + " list of nucleus " + std::to_string(n) + " names nucleus " +
                              std::to_string(m) + ", the molecule has " + std::to_string(atom_count));
            // A repeated nucleus would weigh twice in the mean shift: the list 1, 2, 2 averages as
            // (s1 + 2 * s2) / 3.
            for (std::size_t l = 0; strict && l < k; ++l)
                if (members[l] == m)
                    bad(file, std::string(name) + " list of nucleus " + std::to_string(n) + " names nucleus " +
                                  std::to_string(m) + " twice");
        }
        // Groups are stored under the nucleus they name, so they may come in any order; a later
        // group for the same nucleus replaces the earlier one.
        table[n] = members;
        lines[n] = file.line_number();
    }
    // Equivalence goes both ways: when n lists m, m lists n.
    for (int n = 1; strict && n <= atom_count; ++n) {
        if (lines[n] == 0) continue;
        for (int m : table[n]) {
            // A partner that heads no group in the file has no list to compare with. The check
            // waits until all groups are read because a partner's group may come later.
            if (m == n || lines[m] == 0) continue;
            bool back = false;
            for (int k : table[m]) back = back || k == n;
            // Calls stop_error directly because bad would name the line reached by now, not the
            // two lists that disagree.
            if (!back)
                stop_error("read error in eqnuc: file <" + file.path() + ">, line " + std::to_string(lines[n]) + ": " +
                           name + " list of nucleus " + std::to_string(n) + " names nucleus " + std::to_string(m) +
                           ", but the list of nucleus " + std::to_string(m) + " (line " + std::to_string(lines[m]) +
                           ") does not name " + std::to_string(n));
        }
    }
}

}  // namespace

EquivalenceTables EquivalenceTables::identity(int atom_count) {
    EquivalenceTables t;
    t.atom_count = atom_count;
    t.chemical_groups.assign(atom_count);
    for (int n = 1; n <= atom_count; ++n) t.chemical_groups[n] = {n};
    t.magnetic_groups = t.chemical_groups;
    return t;
}

// The lenient reading: repeated, one-sided and mixed-element groups are not checked for here.
EquivalenceTables read_equivalence(int atom_count, const std::string& path) {
    return read_equivalence_file(atom_count, path, false);
}

// The tables are used for checking only and then dropped. A file that does not exist passes, since
// the default groups hold just the nucleus itself. The caller must supply atomic_numbers for all
// atom_count nuclei, as their number is not checked.
void check_equivalence_file(int atom_count, const std::string& path, const OneBased<int>& atomic_numbers) {
    const EquivalenceTables eq = read_equivalence_file(atom_count, path, true);
    for (int pass = 0; pass < 2; ++pass) {
        const auto& table = pass == 0 ? eq.chemical_groups : eq.magnetic_groups;
        for (int n = 1; n <= table.size(); ++n)
            for (int m : table[n])
                if (atomic_numbers[m] != atomic_numbers[n])
                    stop_error(std::string("read error in eqnuc: file <") + path + ">: the " +
                               (pass == 0 ? "eqchem" : "eqmag") + " group of nucleus " + std::to_string(n) +
                               " holds nucleus " + std::to_string(m) + " of another element");
    }
}

EquivalenceTables read_equivalence_file(int atom_count, const std::string& path, bool strict) {
    EquivalenceTables t = EquivalenceTables::identity(atom_count);
    TextFile file;
    if (!file.open(path)) {
        stop_if_present_but_unreadable(path);
        return t;
    }

    std::vector<int> first;
    if (!read_ints(file, 1, first)) bad(file, "end of file where the number of nuclei was expected");
    if (first[0] != atom_count) {
        // Logged first because the stop message that follows carries neither the file name nor the
        // two counts.
        log::free("file <" + path + "> describes", first[0], " nuclei, the coordinates hold", atom_count);
        stop_error("read error in eqnuc");
    }
    // The order is that of the file: both calls continue reading from the same open file, so
    // eqchem has to be consumed before eqmag.
    read_table(file, atom_count, "eqchem", true, t.chemical_groups, strict);
    read_table(file, atom_count, "eqmag", false, t.magnetic_groups, strict);
    return t;
}

}  // namespace quib
