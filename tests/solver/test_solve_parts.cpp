#include "solver/solve_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "solver/solve.h"
#include "textio/log.h"

namespace quib {
namespace {

// Eight spins: a methyl group, a CH2 pair and a dummy spin among protons,
// so that there are several F combinations of different sizes.
SpinSystem grouped_system() {
    SpinSystem s = SpinSystem::make(8);
    for (int k = 1; k <= 8; ++k) s.shifts[k] = 0.9 + 0.37 * k;
    s.nuclei[1] = 3;
    s.nuclei[4] = 2;
    s.dummy[8] = 1;
    for (int k = 1; k < 8; ++k) {
        s.couplings[lin(k, k + 1)] = 7.1 - 0.4 * k;
        if (k + 2 <= 8) s.couplings[lin(k, k + 2)] = -1.3;
    }
    return s;
}

bool same_bits(const std::vector<Line>& a, const std::vector<Line>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Line)) == 0;
}

// The pieces give solve()'s lines bit for bit however the combinations are
// scheduled: here in reverse order, each with fresh scratch, then put back in
// combination order. Each combination's log is its own.
TEST(SolveParts, CombinationsInAnyOrderGiveTheLinesOfSolve) {
    const SpinSystem sys = grouped_system();
    LineList whole;
    std::string whole_log;
    log::capture = &whole_log;
    solve(sys, 400.0, whole);
    log::capture = nullptr;

    const SystemCombinations prepared = system_combinations(sys, 400.0);
    const std::size_t count = prepared.combos.count;
    ASSERT_EQ(count, 4u);  // methyl 3/2 or 1/2, CH2 1 or 0
    std::vector<std::vector<Line>> per_combination(count + 1);
    std::vector<std::string> logs(count + 1);
    for (std::size_t c = count; c >= 1; --c) {
        TransitionWork scratch;
        log::capture = &logs[c];
        solve_combination(prepared, c, 400.0, scratch, per_combination[c], LineList::default_capacity);
        log::capture = nullptr;
    }
    std::vector<Line> buf;
    std::string pieces_log;
    for (std::size_t c = 1; c <= count; ++c) {
        buf.insert(buf.end(), per_combination[c].begin(), per_combination[c].end());
        pieces_log += logs[c];
    }
    LineList pieces;
    append_scaled_lines(sys, buf, pieces);
    EXPECT_TRUE(same_bits(whole.lines, pieces.lines));
    EXPECT_EQ(pieces_log, whole_log);
}

// Costs: one per combination, the sum of the cubes of the Mt block sizes;
// the all-Fmax combination (the first) is the dearest.
TEST(SolveParts, CombinationCosts) {
    SpinSystem two = SpinSystem::make(2);
    two.couplings[lin(1, 2)] = 7.0;
    two.shifts[2] = 1.5;  // no spin symmetry
    const std::vector<double> plain = combination_costs(system_combinations(two, 400.0));
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1], 1.0 + 8.0 + 1.0);  // blocks of 1, 2 and 1 functions

    const std::vector<double> grouped = combination_costs(system_combinations(grouped_system(), 400.0));
    for (std::size_t c = 2; c < grouped.size(); ++c) EXPECT_LE(grouped[c], grouped[1]);
    EXPECT_TRUE(system_combinations(SpinSystem::make(1), 400.0).combos.count == 0);
}

}  // namespace
}  // namespace quib
