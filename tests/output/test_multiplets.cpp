/*
 * Checks that spin systems are described as the multiplets a chemist would write in a journal.
 * Small tables of spins and couplings are turned into SpinSystem objects, describe_groups reduces
 * these to group descriptions, and journal_style renders each as text that is compared whole.
 * Shifts are in ppm and couplings in Hz, so the 400 MHz passed in every call decides which pairs
 * count as strongly coupled, and the 1 Hz line width decides which splittings are seen or merged.
 */
#include "output/multiplets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quib {
namespace {

// A system from its spins (shift, nuclei, spin, dummy flag) and couplings.
struct SpinSpec {
    double shift;
    int nuclei = 1;
    double spin = 0.5;
    // Nonzero keeps the spin's couplings acting on its partners but drops its own entry from the
    // expected list.
    int dummy = 0;
};
struct CouplingSpec {
    // Spin numbers counted from 1 in the order of the SpinSpec list; every case gives the smaller
    // one first.
    int a, b;
    // In Hz and signed; the expected texts show the magnitude, so -8.6 reads as 8.6.
    double j;
};

SpinSystem make_system(const std::vector<SpinSpec>& spins, const std::vector<CouplingSpec>& couplings) {
    SpinSystem s = SpinSystem::make(static_cast<int>(spins.size()));
    // The system's arrays are filled from index 1, hence i + 1 here, while a and b below are
    // already 1-based and go to lin unchanged.
    for (std::size_t i = 0; i < spins.size(); ++i) {
        s.shifts[i + 1] = spins[i].shift;
        s.nuclei[i + 1] = spins[i].nuclei;
        s.nuclear_spin[i + 1] = spins[i].spin;
        s.dummy[i + 1] = spins[i].dummy;
    }
    for (const CouplingSpec& c : couplings) s.couplings[lin(c.a, c.b)] = c.j;
    return s;
}

// The journal lines of one system at 400 MHz with 1 Hz lines.
std::vector<std::string> lines_of(const SpinSystem& s) {
    const std::vector<SpinSystem> systems = {s};
    std::vector<std::string> out;
    // The label "H" follows the nucleus count directly, as in "3H".
    for (const GroupDescription& g : describe_groups(systems, 400.0, 1.0)) out.push_back(journal_style(g, "H"));
    return out;
}

TEST(Multiplets, FirstOrderPatternsStrongCouplingAndGroups) {
    struct Case {
        const char* what;
        std::vector<SpinSpec> spins;
        std::vector<CouplingSpec> couplings;
        // Ordered from high to low shift, whatever the order of the spins; the vectors are
        // compared whole, so a missing, extra or misplaced entry fails.
        std::vector<std::string> expected;
    };
    // At 400 MHz, 7.30 and 7.27 ppm lie 12 Hz apart: a coupling of 8 Hz makes both an m, one of 2
    // Hz leaves two doublets. In the sextet case, three couplings of 7.4 and two of 7.1 Hz merge
    // into five equal splittings, hence six lines, with the mean 36.4 / 5 = 7.28 printed as 7.3.
    const std::vector<Case> cases = {
        {"a lone methyl", {{2.10, 3}}, {}, {"δ 2.10 (s, 3H)"}},
        {"ethyl group",
         {{1.25, 3}, {4.12, 2}},
         {{1, 2, 7.1}},
         {"δ 4.12 (q, J = 7.1 Hz, 2H)", "δ 1.25 (t, J = 7.1 Hz, 3H)"}},
        {"vinyl proton: two couplings",
         {{5.73}, {5.10}, {2.50}},
         {{1, 2, 16.3}, {1, 3, -8.6}, {2, 3, 1.5}},
         {"δ 5.73 (dd, J = 16.3, 8.6 Hz, 1H)", "δ 5.10 (dd, J = 16.3, 1.5 Hz, 1H)",
          "δ 2.50 (dd, J = 8.6, 1.5 Hz, 1H)"}},
        {"a coupling the maxima do not resolve splits nothing (below 1/sqrt(3) of the line width)",
         {{7.00}, {6.00}},
         {{1, 2, 0.55}},
         {"δ 7.00 (s, 1H)", "δ 6.00 (s, 1H)"}},
        {"a coupling below the line width that the maxima resolve is named",
         {{7.00}, {6.00}, {5.00}},
         {{1, 2, 0.8}, {2, 3, 1.0}},
         {"δ 7.00 (d, J = 0.8 Hz, 1H)", "δ 6.00 (s, 1H)", "δ 5.00 (d, J = 1.0 Hz, 1H)"}},
        {"couplings that differ by less than the line width split alike",
         {{1.66, 2}, {0.95, 3}, {2.28, 2}},
         {{1, 2, 7.4}, {1, 3, 7.1}},
         {"δ 2.28 (t, J = 7.1 Hz, 2H)", "δ 1.66 (sext, J = 7.3 Hz, 2H)", "δ 0.95 (t, J = 7.4 Hz, 3H)"}},
        {"triplet of doublets: the larger coupling first",
         {{3.00, 1}, {2.00, 2}, {1.00, 1}},
         {{1, 2, 7.0}, {1, 3, 2.0}},
         {"δ 3.00 (td, J = 7.0, 2.0 Hz, 1H)", "δ 2.00 (d, J = 7.0 Hz, 2H)", "δ 1.00 (d, J = 2.0 Hz, 1H)"}},
        {"AB quartet: two protons coupled strongly to each other alone",
         {{4.13}, {4.08}, {1.20, 3}},
         {{1, 2, -15.0}},
         {"δ 4.13, 4.08 (ABq, J = 15.0 Hz, 2H)", "δ 1.20 (s, 3H)"}},
        {"overlapping multiplets: a strongly coupled pair with a third partner stays m",
         {{7.30}, {7.27}, {6.50}},
         {{1, 2, 8.0}, {1, 3, 2.0}},
         {"δ 7.30 (m, 1H)", "δ 7.27 (m, 1H)", "δ 6.50 (d, J = 2.0 Hz, 1H)"}},
        {"weakly enough coupled: 12 Hz apart from a 2 Hz coupling is first order",
         {{7.30}, {7.27}},
         {{1, 2, 2.0}},
         {"δ 7.30 (d, J = 2.0 Hz, 1H)", "δ 7.27 (d, J = 2.0 Hz, 1H)"}},
        // Two protons of one shift with the same couplings to the rest are one
        // group; their own coupling does not split.
        {"equivalent in effect",
         {{4.13}, {4.13}, {1.25, 3}},
         {{1, 2, -10.8}, {1, 3, 7.13}, {2, 3, 7.07}},
         {"δ 4.13 (q, J = 7.1 Hz, 2H)", "δ 1.25 (t, J = 7.1 Hz, 3H)"}},
        // Diastereotopic protons: one shift, different couplings: each an m,
        // one entry for both. Their partner, far from both, reads first order.
        {"diastereotopic pair",
         {{1.65}, {1.65}, {2.27, 2}},
         {{1, 2, -13.5}, {1, 3, 5.3}, {2, 3, 9.9}},
         {"δ 2.27 (dd, J = 9.9, 5.3 Hz, 2H)", "δ 1.65 (m, 2H)"}},
        {"a dummy spin splits but has no line",
         {{3.00}, {1.00, 3, 0.5, 1}},
         {{1, 2, 7.0}},
         {"δ 3.00 (q, J = 7.0 Hz, 1H)"}},
        {"a deuteron (spin 1) makes a 1:1:1 triplet",
         {{3.00}, {1.00, 1, 1.0, 1}},
         {{1, 2, 2.2}},
         {"δ 3.00 (t, J = 2.2 Hz, 1H)"}},
        {"isopropyl methine: seven lines",
         {{4.00}, {1.20, 6}},
         {{1, 2, 6.8}},
         {"δ 4.00 (sept, J = 6.8 Hz, 1H)", "δ 1.20 (d, J = 6.8 Hz, 6H)"}},
        {"more than four splittings",
         {{5.00}, {1.0}, {2.0}, {3.0}, {6.0}, {7.0}},
         {{1, 2, 2.0}, {1, 3, 4.0}, {1, 4, 6.0}, {1, 5, 8.0}, {1, 6, 10.0}},
         {"δ 7.00 (d, J = 10.0 Hz, 1H)", "δ 6.00 (d, J = 8.0 Hz, 1H)", "δ 5.00 (m, 1H)", "δ 3.00 (d, J = 6.0 Hz, 1H)",
          "δ 2.00 (d, J = 4.0 Hz, 1H)", "δ 1.00 (d, J = 2.0 Hz, 1H)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(make_system(c.spins, c.couplings)), c.expected) << c.what;
}

TEST(Multiplets, GroupsOfSeveralSystemsInOneListFromHighToLowShift) {
    // The highest shift sits in the second system and the first lists its shifts ascending, so
    // only sorting across systems gives the expected order.
    const std::vector<SpinSystem> systems = {make_system({{1.00, 3}, {2.00, 2}}, {{1, 2, 7.0}}),
                                             make_system({{3.00, 1}}, {})};
    std::vector<std::string> lines;
    // An empty label makes journal_style write "nuclei" after the count, also for a count of 1.
    for (const GroupDescription& g : describe_groups(systems, 400.0, 1.0)) lines.push_back(journal_style(g, ""));
    EXPECT_EQ(lines, (std::vector<std::string>{"δ 3.00 (s, 1 nuclei)", "δ 2.00 (q, J = 7.0 Hz, 2 nuclei)",
                                               "δ 1.00 (t, J = 7.0 Hz, 3 nuclei)"}));
}

}  // namespace
}  // namespace quib
