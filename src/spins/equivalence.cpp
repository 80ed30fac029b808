#include "spins/equivalence.h"

#include <string_view>

#include "core/stop.h"
#include "textio/keyword_line.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

[[noreturn]] void bad(const TextFile& file, const std::string& what) {
    const std::string line = file.line_number() > 0 ? ", line " + std::to_string(file.line_number()) : "";
    stop_error("read error in eqnuc: file <" + file.path() + ">" + line + ": " + what);
}

// A list-directed read of `count` integers: starts on the next line, takes
// values from as many lines as needed (blank lines pass over) and drops the
// rest of the last line. Returns false at the end of the file.
bool read_ints(TextFile& file, std::size_t count, std::vector<int>& out) {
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
            const auto v = get_int_value(token);
            if (!v) bad(file, "integer expected, found \"" + std::string(token) + "\"");
            out.push_back(*v);
        }
    }
    return true;
}

// Reads the atom_count groups of one table into `table`.
void read_table(TextFile& file, int atom_count, const char* name, bool chemical, OneBased<std::vector<int>>& table) {
    std::vector<int> head, members;
    for (int g = 1; g <= atom_count; ++g) {
        if (!read_ints(file, 2, head))
            bad(file, std::string("end of file where group ") + std::to_string(g) + " of " + name +
                          " (nucleus and count) was expected");
        const int n = head[0], c = head[1];
        if (n < 1 || n > atom_count)
            bad(file, std::string(name) + " group names nucleus " + std::to_string(n) + ", the molecule has " +
                          std::to_string(atom_count));
        if (c < 0 || c > atom_count)
            bad(file, std::string(name) + " count " + std::to_string(c) + " of nucleus " + std::to_string(n) +
                          " is outside 0.." + std::to_string(atom_count));
        if (chemical && c == 0)
            bad(file, "eqchem count 0 for nucleus " + std::to_string(n) +
                          " (a nucleus is chemically equivalent at least to itself)");
        if (!read_ints(file, static_cast<std::size_t>(c), members))
            bad(file, std::string("end of file inside the ") + name + " list of nucleus " + std::to_string(n));
        for (int m : members)
            if (m < 1 || m > atom_count)
                bad(file, std::string(name) + " list of nucleus " + std::to_string(n) + " names nucleus " +
                              std::to_string(m) + ", the molecule has " + std::to_string(atom_count));
        table[n] = members;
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

EquivalenceTables read_equivalence(int atom_count, const std::string& path) {
    EquivalenceTables t = EquivalenceTables::identity(atom_count);
    TextFile file;
    if (!file.open(path)) return t;

    std::vector<int> first;
    if (!read_ints(file, 1, first)) bad(file, "end of file where the number of nuclei was expected");
    if (first[0] != atom_count) {
        log::free("file <" + path + "> describes", first[0], " nuclei, the coordinates hold", atom_count);
        stop_error("read error in eqnuc");
    }
    read_table(file, atom_count, "eqchem", true, t.chemical_groups);
    read_table(file, atom_count, "eqmag", false, t.magnetic_groups);
    return t;
}

}  // namespace quib
