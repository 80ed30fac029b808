#include "solver/solve.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/stop.h"
#include "full_hilbert_space.h"

namespace quib {
namespace {

using testing_reference::brute_force;
using testing_reference::expect_same_spectrum;

double total_intensity(const std::vector<Line>& lines) {
    double s = 0;
    for (const Line& l : lines) s += l.intensity;
    return s;
}

// Solves with the console output captured.
std::vector<Line> run(const SpinSystem& sys, double frequency_mhz, std::string* console = nullptr) {
    LineList list;
    testing::internal::CaptureStdout();
    try {
        solve(sys, frequency_mhz, list);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    return list.lines;
}

SpinSystem spins(std::vector<double> shifts, std::vector<int> nuclei = {}) {
    SpinSystem s = SpinSystem::make(static_cast<int>(shifts.size()));
    for (std::size_t k = 0; k < shifts.size(); ++k) s.shifts[k + 1] = shifts[k];
    for (std::size_t k = 0; k < nuclei.size(); ++k) s.nuclei[k + 1] = nuclei[k];
    return s;
}

// ---------------------------------------------------------------------------

TEST(Solve, MatchesTheFullHilbertSpaceOnRandomSystems) {
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int trial = 0; trial < 14; ++trial) {
        // Up to 10 nuclei in 2..6 spins, groups of 1 to 3, some dummies.
        std::vector<int> group_sizes;
        int nuclei = 0;
        const int n = 2 + static_cast<int>(gen() % 5);
        for (int k = 0; k < n; ++k) {
            int c = 1 + static_cast<int>(gen() % 3);
            c = std::min(c, 10 - nuclei - (n - k - 1));
            group_sizes.push_back(c);
            nuclei += c;
        }
        SpinSystem sys = SpinSystem::make(n);
        // Shifts clustered so that some spins are strongly coupled.
        for (int k = 1; k <= n; ++k) sys.shifts[k] = 1.0 + 0.25 * static_cast<double>(gen() % 8) + 0.03 * uni(gen);
        for (int k = 1; k <= n; ++k) sys.nuclei[k] = group_sizes[static_cast<std::size_t>(k - 1)];
        for (std::int64_t p = 1; p <= sys.couplings.size(); ++p) sys.couplings[p] = -12.0 + 30.0 * uni(gen);
        if (trial % 3 == 1) sys.dummy[n] = 1;
        if (trial % 5 == 2 && n > 2) sys.dummy[1] = 1;
        const std::string what = "trial " + std::to_string(trial) + " (" + std::to_string(nuclei) + " nuclei)";

        const std::vector<Line> got = run(sys, 400.0);
        const std::vector<Line> want = brute_force(sys, 400.0);
        double own = 0;
        for (int k = 1; k <= n; ++k)
            if (sys.dummy[k] == 0) own += sys.nuclei[k];
        EXPECT_NEAR(total_intensity(got), own, 1e-9 * own) << what;
        expect_same_spectrum(got, want, what);
    }
}

TEST(Solve, MatchesTheFullHilbertSpaceOnALargerSystem) {
    // 11 spins: large enough for the threaded fill, the side-by-side
    // diagonalisation and the parallel transition steps.
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    SpinSystem sys = SpinSystem::make(11);
    for (int k = 1; k <= 11; ++k) sys.shifts[k] = 1.0 + 3.0 * uni(gen);
    for (std::int64_t p = 1; p <= sys.couplings.size(); ++p) sys.couplings[p] = -15.0 + 30.0 * uni(gen);
    sys.dummy[4] = 1;
    const std::vector<Line> got = run(sys, 400.0);
    EXPECT_NEAR(total_intensity(got), 10.0, 1e-8);
    expect_same_spectrum(got, brute_force(sys, 400.0), "11 spins");
}

TEST(Solve, MatchesTheFullHilbertSpaceWithSpinOneGroups) {
    // A CD3 group and a CD2 group (spin-1 nuclei) coupled to two protons:
    // total-spin states weighted by their true multiplicities.
    SpinSystem sys = spins({1.2, 1.25, 3.4, 3.45}, {3, 2, 1, 1});
    sys.nuclear_spin[1] = 1.0;
    sys.nuclear_spin[2] = 1.0;
    const double j[] = {2.0, 1.1, 0.4, 0.7, 2.3, 7.5};
    for (std::int64_t p = 1; p <= sys.couplings.size(); ++p) sys.couplings[p] = 0.0;
    sys.couplings[lin(1, 2)] = j[0];
    sys.couplings[lin(1, 3)] = j[1];
    sys.couplings[lin(1, 4)] = j[2];
    sys.couplings[lin(2, 3)] = j[3];
    sys.couplings[lin(2, 4)] = j[4];
    sys.couplings[lin(3, 4)] = j[5];
    expect_same_spectrum(run(sys, 400.0), brute_force(sys, 400.0), "spin-1 groups");

    // A lone spin-3/2 nucleus next to a proton.
    SpinSystem b = spins({1.0, 1.1}, {1, 1});
    b.nuclear_spin[1] = 1.5;
    b.couplings[lin(1, 2)] = 9.0;
    expect_same_spectrum(run(b, 400.0), brute_force(b, 400.0), "spin-3/2 nucleus");
}

TEST(Solve, TwoSpinSystemsExactly) {
    // nu1 = 400 Hz, nu2 = 400 * delta2; lines in the solver's order: lower
    // state block 2 (upper state block 1), then block 3 (upper states block 2).
    struct Case {
        const char* name;
        double delta2, j;
    };
    const Case cases[] = {{"uncoupled", 2.0, 0.0}, {"AX", 5.0, 7.0}, {"AB", 1.05, 10.0}, {"AB negative J", 1.03, -8.0}};
    for (const Case& c : cases) {
        SpinSystem sys = spins({1.0, c.delta2});
        sys.couplings[lin(1, 2)] = c.j;
        const std::vector<Line> got = run(sys, 400.0);
        ASSERT_EQ(got.size(), 4u) << c.name;
        const double center = 0.5 * (400.0 + 400.0 * c.delta2);
        const double d = std::hypot(400.0 * c.delta2 - 400.0, c.j);
        const double outer = 0.5 * (1 - c.j / d), inner = 0.5 * (1 + c.j / d);
        const Line want[] = {{center + 0.5 * (c.j + d), outer},
                             {center + 0.5 * (c.j - d), inner},
                             {center - 0.5 * (c.j + d), outer},
                             {center - 0.5 * (c.j - d), inner}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i].position, want[i].position, 2e-3) << c.name << " line " << i;
            EXPECT_NEAR(got[i].intensity, want[i].intensity, 1e-5) << c.name << " line " << i;
        }
        EXPECT_NEAR(total_intensity(got), 2.0, 1e-12) << c.name;
        if (c.j > 0 && c.delta2 < 2) EXPECT_GT(got[1].intensity, got[0].intensity) << "roof effect";
    }
}

TEST(Solve, SingleSpinGivesOneLineWithoutConsoleOutput) {
    SpinSystem sys = spins({2.5}, {3});
    std::string out;
    const std::vector<Line> got = run(sys, 400.0, &out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0].position, 1000.0);
    EXPECT_EQ(got[0].intensity, 3.0);
    EXPECT_EQ(out, "");
}

TEST(Solve, EquivalentPairGivesTripletOfItsPartner) {
    // A2X, weak coupling: X (spin 2) a 1:2:1 triplet, its centre line half
    // from the F = 1 and half from the F = 0 combination.
    SpinSystem sys = spins({1.0, 5.0}, {2, 1});
    sys.couplings[lin(1, 2)] = 4.0;
    std::string out;
    const std::vector<Line> got = run(sys, 400.0, &out);
    EXPECT_NEAR(total_intensity(got), 3.0, 1e-12);
    const double nu3 = 2000.0;
    double x_total = 0;
    std::vector<Line> x;
    for (const Line& l : got)
        if (std::fabs(l.position - nu3) < 20) x.push_back(l);
    for (const Line& l : x) x_total += l.intensity;
    EXPECT_NEAR(x_total, 1.0, 1e-3);
    auto near = [&](double pos) {
        double s = 0;
        for (const Line& l : x)
            if (std::fabs(l.position - pos) < 0.5) s += l.intensity;
        return s;
    };
    EXPECT_NEAR(near(nu3 - 4.0), 0.25, 3e-3);
    EXPECT_NEAR(near(nu3), 0.5, 3e-3);
    EXPECT_NEAR(near(nu3 + 4.0), 0.25, 3e-3);
    // The last line comes from the F = 0 combination and sits exactly at nu3.
    EXPECT_NEAR(got.back().position, nu3, 1e-3);
    EXPECT_NEAR(got.back().intensity, 0.25, 1e-6);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'M'), 2) << out;  // two combination lines
}

TEST(Solve, DummySpinShiftsLinesButHasNone) {
    // A2 coupled to a dummy X: A appears as a doublet, X has no lines (only
    // weak combination lines of A's raising operator remain near it).
    SpinSystem sys = spins({1.0, 3.0}, {2, 1});
    sys.dummy[2] = 1;
    sys.couplings[lin(1, 2)] = 8.0;
    const std::vector<Line> got = run(sys, 400.0);
    EXPECT_NEAR(total_intensity(got), 2.0, 1e-12);
    double doublet = 0;
    for (const Line& l : got) {
        if (l.intensity < 1e-3) continue;
        EXPECT_NEAR(std::fabs(l.position - 400.0), 4.0, 0.05) << l.position;
        doublet += l.intensity;
    }
    EXPECT_NEAR(doublet, 2.0, 1e-3);
}

// A dummy spin carries couplings but has no lines, also when it stands alone.
TEST(Solve, SystemsOfDummySpinsAloneHaveNoLines) {
    const struct {
        const char* what;
        SpinSystem sys;
    } cases[] = {
        {"one dummy spin",
         [] {
             SpinSystem s = spins({2.5}, {3});
             s.dummy[1] = 1;
             return s;
         }()},
        {"two coupled dummy spins",
         [] {
             SpinSystem s = spins({2.5, 4.0});
             s.dummy[1] = s.dummy[2] = 1;
             s.couplings[lin(1, 2)] = 7.0;
             return s;
         }()},
    };
    for (const auto& c : cases) EXPECT_TRUE(run(c.sys, 400.0).empty()) << c.what;
}

TEST(Solve, ConsoleLinesOfOneCombination) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // Uncoupled spins: exact unit eigenvectors, so both sparsities are known.
    std::string out;
    run(spins({1.0, 2.0, 3.0}), 400.0, &out);
    EXPECT_EQ(out,
              "             8 product functions     4 Mt blocks, largest is      3\n"
              "  1(   1)  2(   3)  3(   3)  4(   1)\n"
              "first maxtrix multiply,  sparsity in %    81.250 ...\n"
              "second maxtrix multiply, sparsity in %    87.500 ...\n");

    // Two pairs: the last combination has F = 0 for both, one function and
    // no lines.
    run(spins({1.0, 2.0}, {2, 2}), 400.0, &out);
    omp_set_num_threads(saved);
    const std::string tail =
        "             1 product functions     1 Mt blocks, largest is      1\n"
        "  1(   1)\n"
        "first maxtrix multiply,  sparsity in %   100.000 ...\n"
        "second maxtrix multiply, sparsity in %     0.000 ...\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// Combinations that run on one thread are solved side by side when there
// are threads to spare: the lines, their order and the log are those of one
// thread, and a line list that overflows stops the same way.
TEST(Solve, CombinationsSideBySideGiveTheLinesAndLogOfOneThread) {
    // Two methyl groups, a CH2 group and three protons: eight F combinations
    // of 96 to 864 product functions.
    SpinSystem sys = spins({1.1, 1.3, 2.2, 2.25, 3.0, 3.4}, {3, 3, 2, 1, 1, 1});
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> coupling(-9.0, 9.0);
    for (int a = 1; a < sys.n; ++a)
        for (int b = a + 1; b <= sys.n; ++b) sys.couplings[lin(a, b)] = coupling(gen);
    const int saved = omp_get_max_threads();
    std::map<int, std::vector<Line>> lines;
    std::map<int, std::string> logs;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        lines[threads] = run(sys, 400.0, &logs[threads]);
    }
    ASSERT_EQ(lines[1].size(), lines[4].size());
    for (std::size_t i = 0; i < lines[1].size(); ++i) {
        EXPECT_EQ(lines[1][i].position, lines[4][i].position) << i;
        EXPECT_EQ(lines[1][i].intensity, lines[4][i].intensity) << i;
    }
    EXPECT_EQ(logs[1], logs[4]);
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        LineList list;
        list.capacity = lines[1].size() - 1;
        testing::internal::CaptureStdout();
        try {
            solve(sys, 400.0, list);
            ADD_FAILURE() << threads << " threads: no stop";
        } catch (const Stop& stop) {
            EXPECT_STREQ(stop.what(), "too many transitions");
        }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(list.lines.empty()) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

TEST(Solve, LineListNeverGrowsBeyondItsCapacity) {
    SpinSystem sys = spins({1.0, 1.05});
    sys.couplings[lin(1, 2)] = 10.0;
    LineList list;
    list.capacity = 6;
    list.lines.assign(3, Line{0.0, 0.0});
    testing::internal::CaptureStdout();
    try {
        solve(sys, 400.0, list);
        testing::internal::GetCapturedStdout();
        FAIL() << "no stop";
    } catch (const Stop& s) {
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(s.what(), "too many transitions");
        EXPECT_EQ(s.status, 1);
    }
    EXPECT_EQ(list.lines.size(), 3u);
    list.capacity = 7;
    testing::internal::CaptureStdout();
    solve(sys, 400.0, list);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.lines.size(), 7u);
}

// The default list has no fixed ceiling: a run past ten million lines (the
// former one) goes on while memory lasts.
TEST(Solve, DefaultLineListGrowsPastTenMillionLines) {
    SpinSystem sys = spins({1.0, 1.05});
    sys.couplings[lin(1, 2)] = 10.0;
    LineList list;
    list.lines.assign(10'000'000, Line{0.0, 0.0});
    testing::internal::CaptureStdout();
    solve(sys, 400.0, list);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.lines.size(), 10'000'004u);
}

TEST(Solve, RejectsBadSpinSystems) {
    struct Case {
        const char* name;
        std::function<void(SpinSystem&)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"17 spins", [](SpinSystem& s) { s = SpinSystem::make(17); }, "at most 16 spins"},
        {"NCP 0", [](SpinSystem& s) { s.nuclei[2] = 0; }, "spin 2 has NCP = 0"},
        {"NCP negative", [](SpinSystem& s) { s.nuclei[1] = -3; }, "spin 1 has NCP = -3"},
        {"ISPIN 0.3", [](SpinSystem& s) { s.nuclear_spin[1] = 0.3; }, "spin 1 has ISPIN"},
        {"ISPIN 0", [](SpinSystem& s) { s.nuclear_spin[2] = 0.0; }, "positive multiple of 1/2"},
        {"ISPIN -1/2", [](SpinSystem& s) { s.nuclear_spin[2] = -0.5; }, "positive multiple of 1/2"},
        {"short tables", [](SpinSystem& s) { s.nuclei.resize(1); }, "fewer entries"},
        {"NaN shift", [](SpinSystem& s) { s.shifts[1] = std::nan(""); }, "not a finite number"},
        {"huge group", [](SpinSystem& s) { s.nuclei[1] = 200; },
         "spin system too large: its spins add up to a total spin of 100.5, 202 Mt blocks; at most 99"},
        {"spin 500", [](SpinSystem& s) { s.nuclear_spin[1] = 500.0; }, "a total spin of 500.5, 1002 Mt blocks"},
        {"absurd spin", [](SpinSystem& s) { s.nuclear_spin[1] = 1.0e10; }, "far too large"},
        {"too large",
         [](SpinSystem& s) {
             s = SpinSystem::make(16);
             for (int k = 1; k <= 16; ++k) s.nuclei[k] = 3;
         },
         "spin system too large"},
    };
    for (const Case& c : cases) {
        SpinSystem sys = spins({1.0, 2.0});
        c.spoil(sys);
        LineList list;
        try {
            run(sys, 400.0);
            ADD_FAILURE() << c.name << ": no stop";
        } catch (const Stop& s) {
            EXPECT_NE(std::string(s.what()).find(c.says), std::string::npos) << c.name << ": " << s.what();
            EXPECT_EQ(s.status, 1);
        }
    }
}

}  // namespace
}  // namespace quib
