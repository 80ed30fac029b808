/*
 * Turns three-atom rotating groups into atom permutations, and permutations into tables of marker
 * values. rotor_permutations gives each group a coefficient vector and each rotamer a base-3 code;
 * their dot product modulo 3 is the group's step count. marker_tables and write_rotamer_file_of
 * both take these permutations and fill their tables through marker_table, so the tables in memory
 * and in the file agree.
 */
#include "prepare/rotamer_design.h"

#include <cstdio>
#include <string>

#include "core/spin_system.h"
#include "core/stop.h"
#include "textio/atomic_write.h"

namespace quib {

namespace {

// The nonzero vectors of GF(3)^m whose first nonzero entry is 1: pairwise
// linearly independent, (3^m - 1) / 2 of them.
std::vector<std::vector<int>> independent_vectors(int m) {
    std::vector<std::vector<int>> out;
    int total = 1;
    for (int k = 0; k < m; ++k) total *= 3;
    // Code 0 is left out because a group with the zero vector would never turn. Digits are taken
    // lowest first: for m = 2 the codes 1, 3, 4 and 7 survive, giving (1,0), (0,1), (1,1) and
    // (1,2).
    for (int code = 1; code < total; ++code) {
        std::vector<int> v(static_cast<std::size_t>(m));
        int c = code;
        for (int k = 0; k < m; ++k) v[static_cast<std::size_t>(k)] = c % 3, c /= 3;
        int first = 0;
        for (int x : v)
            if (x != 0) {
                first = x;
                break;
            }
        // Of v and 2v only one is kept. Groups given both would turn in lockstep and run through
        // three of their nine combinations.
        if (first == 1) out.push_back(v);
    }
    return out;
}

std::vector<double> marker_table(int atom_count, const std::vector<int>& permutation) {
    const auto n = static_cast<std::size_t>(atom_count);
    std::vector<double> table(npair(n));
    for (std::size_t j = 1; j <= n; ++j) {
        for (std::size_t i = 1; i <= j; ++i) {
            const auto pi = static_cast<std::size_t>(permutation[i]);
            const auto pj = static_cast<std::size_t>(permutation[j]);
            // With group (1, 2, 3) turned one step, pair (1,2) moves to (2,3) and pair (1,3) to
            // (2,1), so lin has to accept its arguments in either order.
            table[lin(pi, pj) - 1] = static_cast<double>(lin(i, j));
        }
    }
    return table;
}

}  // namespace

std::vector<std::vector<int>> rotor_permutations(int atom_count, const std::vector<std::array<int, 3>>& rotors) {
    std::vector<int> identity(static_cast<std::size_t>(atom_count) + 1);
    for (int i = 0; i <= atom_count; ++i) identity[static_cast<std::size_t>(i)] = i;
    if (rotors.empty()) return {identity};

    int m = 1;
    while (static_cast<int>(independent_vectors(m).size()) < static_cast<int>(rotors.size())) ++m;
    const std::vector<std::vector<int>> columns = independent_vectors(m);
    int count = 1;
    for (int k = 0; k < m; ++k) count *= 3;

    std::vector<std::vector<int>> permutations;
    for (int code = 0; code < count; ++code) {  // code 0: the reference
        std::vector<int> v(static_cast<std::size_t>(m));
        int c = code;
        for (int k = 0; k < m; ++k) v[static_cast<std::size_t>(k)] = c % 3, c /= 3;
        // Starting from the identity leaves atoms outside the groups in place. Groups must not
        // share atoms, or the later one would overwrite entries of the earlier.
        std::vector<int> p = identity;
        for (std::size_t g = 0; g < rotors.size(); ++g) {
            int steps = 0;
            for (int k = 0; k < m; ++k)
                steps += columns[g][static_cast<std::size_t>(k)] * v[static_cast<std::size_t>(k)];
            // For example, coefficients (1,2) and code 5, digits (2,1), give 2 + 2 = 4, so one
            // step.
            steps %= 3;
            for (int a = 0; a < 3; ++a)
                p[static_cast<std::size_t>(rotors[g][static_cast<std::size_t>(a)])] =
                    rotors[g][static_cast<std::size_t>((a + steps) % 3)];
        }
        permutations.push_back(std::move(p));
    }
    return permutations;
}

RotamerTables marker_tables(int atom_count, const std::vector<std::vector<int>>& permutations) {
    RotamerTables tables;
    for (const auto& p : permutations) tables.push_back(marker_table(atom_count, p));
    return tables;
}

void write_rotamer_file_of(const std::string& path, int conformers, int atom_count,
                           const std::vector<std::vector<int>>& permutations) {
    AtomicFile file(path, "file");
    const auto put = [&](std::string_view payload) {
        std::string record;
        append_record(record, payload);
        file.write(record);
    };
    put(int_payload(conformers));
    std::vector<std::string> tables;
    for (const auto& p : permutations) tables.push_back(doubles_payload(marker_table(atom_count, p)));
    // The rotamer count is repeated for every conformer: 2 conformers with 3 rotamers make 1 + 2 *
    // (1 + 3) = 9 records.
    for (int m = 1; m <= conformers; ++m) {
        put(int_payload(static_cast<std::int32_t>(permutations.size())));
        for (const std::string& t : tables) put(t);
    }
    file.commit();
}

}  // namespace quib
