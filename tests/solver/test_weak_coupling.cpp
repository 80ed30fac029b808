#include "solver/weak_coupling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/stop.h"
#include "full_hilbert_space.h"
#include "solver/solve.h"

namespace quib {
namespace {

using testing_reference::broadened;

struct Spin {
    double shift;  // ppm
    int nuclei = 1;
    int flag = 0;  // 0 own, 1 dummy, passive_spin
};

struct Coupling {
    int a, b;
    double j;
};

SpinSystem make_system(const std::vector<Spin>& spins, const std::vector<Coupling>& couplings) {
    SpinSystem s = SpinSystem::make(static_cast<int>(spins.size()));
    for (int k = 1; k <= s.n; ++k) {
        const Spin& x = spins[static_cast<std::size_t>(k - 1)];
        s.shifts[k] = x.shift;
        s.nuclei[k] = x.nuclei;
        s.dummy[k] = x.flag;
    }
    for (const Coupling& c : couplings) s.couplings[lin(c.a, c.b)] = c.j;
    return s;
}

// Largest difference of the two broadened spectra as a fraction of the
// tallest point of the reference.
double deviation(const std::vector<Line>& got, const std::vector<Line>& want, double width = 1.0) {
    double lo = 1e300, hi = -1e300;
    for (const Line& l : want)
        if (l.intensity > 1e-9) lo = std::min(lo, l.position), hi = std::max(hi, l.position);
    const std::vector<double> a = broadened(got, lo - 10.0, hi + 10.0, width);
    const std::vector<double> b = broadened(want, lo - 10.0, hi + 10.0, width);
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst / *std::max_element(b.begin(), b.end());
}

std::vector<Line> weak_lines(const SpinSystem& sys, double mhz, double ratio) {
    LineList l;
    solve_weak(sys, mhz, ratio, l);
    return l.lines;
}

std::vector<Line> exact_lines(const SpinSystem& sys, double mhz) {
    LineList l;
    solve(sys, mhz, l);
    return l.lines;
}

TEST(StrongClusters, JoinWhereTheShiftDifferenceIsNotManyCouplings) {
    struct Case {
        std::string name;
        std::vector<Spin> spins;
        std::vector<Coupling> couplings;
        double ratio;
        std::vector<std::vector<int>> clusters;
        double largest_dropped;
    };
    // At 400 MHz 0.1 ppm is 40 Hz.
    const Case cases[] = {
        {"AX: 40 Hz apart, J 1 Hz", {{1.0}, {1.1}}, {{1, 2, 1.0}}, 20.0, {{1}, {2}}, 1.0 / 40.0},
        {"AB: 40 Hz apart, J 4 Hz", {{1.0}, {1.1}}, {{1, 2, 4.0}}, 20.0, {{1, 2}}, 0.0},
        {"the same at ratio 5", {{1.0}, {1.1}}, {{1, 2, 4.0}}, 5.0, {{1}, {2}}, 4.0 / 40.0},
        {"transitively: 1-2 and 2-3 strong, 1-3 weak",
         {{1.0}, {1.1}, {1.2}, {3.0}},
         {{1, 2, 4.0}, {2, 3, 4.0}, {1, 3, 0.5}, {3, 4, 1.0}},
         20.0,
         {{1, 2, 3}, {4}},
         1.0 / 720.0},
        // Spin 4 moves spins 2 and 3 (40 Hz apart) apart by 7 Hz: their
        // states mix with its own, the X part of an ABX system.
        {"a field that differs across a cluster joins it",
         {{1.0}, {1.1}, {1.2}, {3.0}},
         {{1, 2, 4.0}, {2, 3, 4.0}, {1, 3, 0.5}, {3, 4, 7.0}},
         20.0,
         {{1, 2, 3, 4}},
         0.0},
        // Ethyl butanoate's two CH2 groups: AA'XX' (248 Hz apart, J_AX 5.3
        // and 10.2 Hz) is one cluster; a methyl coupled alike to an A2 pair is not.
        {"AA'XX' and A2X3",
         {{1.6549}, {1.6549}, {2.2749}, {2.2749}, {4.1299}, {4.1299}, {1.2549, 3}},
         {{1, 2, -13.5},
          {1, 3, 5.255},
          {1, 4, 9.928},
          {2, 3, 10.228},
          {2, 4, 5.455},
          {3, 4, -15.0},
          {5, 6, -10.8},
          {5, 7, 7.1333},
          {6, 7, 7.0667}},
         20.0,
         {{1, 2, 3, 4}, {5, 6}, {7}},
         7.1333 / (2.875 * 400.0)},
        // Spins 1 and 2 are 20 Hz apart (J 0.9 Hz, weak by their shifts), but
        // spins 3 and 4 widen their multiplets by 7 Hz toward each other:
        // their closest lines are 13 Hz apart, and they mix (and so 3 and 4,
        // which move them unequally, join them).
        {"multiplets that come close join",
         {{1.0}, {1.05}, {3.0}, {3.5}},
         {{1, 2, 0.9}, {1, 3, 7.0}, {2, 4, 7.0}},
         20.0,
         {{1, 2, 3, 4}},
         0.0},
        {"the same farther apart",
         {{1.0}, {1.1}, {3.0}, {3.5}},
         {{1, 2, 0.9}, {1, 3, 7.0}, {2, 4, 7.0}},
         20.0,
         {{1}, {2}, {3}, {4}},
         0.9 / 40.0},
        {"equal shifts join when they couple", {{2.0}, {2.0}, {2.0}}, {{1, 2, 0.1}}, 20.0, {{1, 2}, {3}}, 0.0},
        {"passive spins join no cluster",
         {{1.0}, {1.0, 1, passive_spin}, {1.02}},
         {{1, 2, 50.0}, {1, 3, 7.0}},
         20.0,
         {{1, 3}},
         0.0},
    };
    for (const Case& c : cases) {
        const WeakClusters wc = strong_clusters(make_system(c.spins, c.couplings), 400.0, c.ratio);
        EXPECT_EQ(wc.clusters, c.clusters) << c.name;
        EXPECT_NEAR(wc.largest_dropped, c.largest_dropped, 1e-12) << c.name;
    }
}

TEST(FieldStates, OutsideGroupsActThroughTheirTotalSpinStates) {
    // Spin 1 (1 ppm, 400 MHz) sees a methyl group at 3 ppm (J 7 Hz) by its
    // total spin F and projection M (F = 3/2: 4 states; F = 1/2: 2 states of
    // two multiplets each) and two protons at 5 ppm (J 2 Hz) that move it
    // alike in 3 ways: 18 states of 32 product states.
    const double nu1_minus_methyl = -800.0, nu1_minus_protons = -1600.0;
    const SpinSystem sys = make_system({{1.0}, {3.0, 3}, {5.0}, {5.0}}, {{1, 2, 7.0}, {1, 3, 2.0}, {1, 4, 2.0}});
    const std::vector<FieldState> states = field_states(sys, 400.0, {1}, 1000);
    ASSERT_EQ(states.size(), 18u);
    double total = 0.0;
    for (const FieldState& st : states) total += st.weight;
    EXPECT_NEAR(total, 1.0, 1e-12);
    // Every spin up: the first-order field, the second-order shift
    // J^2 (F(F+1) - M^2) / (2 dnu) and the tilt 1 - sum J M / dnu.
    const auto top = std::max_element(states.begin(), states.end(), [](const FieldState& x, const FieldState& y) {
        return x.offset[0] < y.offset[0];
    });
    const double second =
        49.0 * (15.0 / 4.0 - 9.0 / 4.0) / (2.0 * nu1_minus_methyl) + 2.0 * 4.0 * 0.5 / (2.0 * nu1_minus_protons);
    EXPECT_NEAR(top->offset[0], 7.0 * 1.5 + 2.0 + second, 1e-9);
    EXPECT_NEAR(top->weight, 1.0 / 8.0 * 1.0 / 4.0, 1e-12);
    EXPECT_NEAR(top->raise[0], 1.0 - (7.0 * 1.5 / nu1_minus_methyl + 2.0 * 0.5 * 2.0 / nu1_minus_protons), 1e-12);

    // More states than allowed: merged on a coarser grid, the shares kept.
    double quantum = 0.0;
    const std::vector<FieldState> few = field_states(sys, 400.0, {1}, 5, &quantum);
    EXPECT_LE(few.size(), 5u);
    EXPECT_GT(quantum, 1e-3);
    double share = 0.0;
    for (const FieldState& st : few) share += st.weight;
    EXPECT_NEAR(share, 1.0, 1e-12);
}

TEST(FieldStates, EigenstatesOfAnUnmixedClusterGiveTheProductStatesTerms) {
    // A methyl and a CH (cluster 1 4) beside two protons whose own coupling
    // is zero: the outside cluster's eigenstates are its product states, and
    // the second-order terms taken with its eigenstates' energies are those
    // of the bare shift differences.
    const SpinSystem sys = make_system({{1.0, 3}, {1.5}, {2.0}, {1.1}},
                                       {{1, 2, 7.0}, {1, 3, 5.0}, {4, 2, 6.0}, {4, 3, -2.0}, {1, 4, 7.0}});
    WeakClusters wc;
    wc.clusters = {{1, 4}, {2, 3}};
    wc.ratio = 20.0;
    auto by_offset = [](std::vector<FieldState> v) {
        std::sort(v.begin(), v.end(), [](const FieldState& x, const FieldState& y) { return x.offset < y.offset; });
        return v;
    };
    const std::vector<FieldState> product = by_offset(field_states(sys, 400.0, {1, 4}, 1000));
    const std::vector<FieldState> eigen = by_offset(field_states(sys, 400.0, {1, 4}, 1000, nullptr, &wc));
    ASSERT_EQ(product.size(), 4u);
    ASSERT_EQ(eigen.size(), 4u);
    for (std::size_t s = 0; s < 4; ++s) {
        EXPECT_NEAR(eigen[s].weight, product[s].weight, 1e-12);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(eigen[s].offset[i], product[s].offset[i], 1e-9) << s << " " << i;
            EXPECT_NEAR(eigen[s].raise[i], product[s].raise[i], 1e-12) << s << " " << i;
            EXPECT_NEAR(eigen[s].quadratic[i], product[s].quadratic[i], 1e-9) << s << " " << i;
        }
        EXPECT_NEAR(eigen[s].flip_flop[0], product[s].flip_flop[0], 1e-9) << s;
        EXPECT_NE(product[s].flip_flop[0], 0.0);
        EXPECT_NE(product[s].quadratic[0], 0.0);
    }
}

// Small systems at 400 MHz with couplings just weak enough to be weakened at
// the default ratio (J/dnu 1/36 to 1/25): the first-order spectrum alone is
// off by 4-12 % of the tallest point (the second-order shifts of about
// J^2/(2 dnu) against 1 Hz lines); corrected, within 1e-2.
TEST(WeakCoupling, SmallSystemsCloseToTheExactSolution) {
    struct Case {
        std::string name;
        std::vector<Spin> spins;
        std::vector<Coupling> couplings;
    };
    const Case cases[] = {
        {"AX", {{1.0}, {1.4375}}, {{1, 2, 7.0}}},
        {"A2X (one group spin)", {{1.60}, {0.95, 2}}, {{1, 2, 7.2}}},
        {"A3X (one group spin)", {{1.60}, {0.95, 3}}, {{1, 2, 7.2}}},
        {"ABX", {{1.60}, {1.70}, {0.95}}, {{1, 2, -13.5}, {1, 3, 7.2}, {2, 3, 7.1}}},
        {"ABX3", {{1.60}, {1.70}, {0.95, 3}}, {{1, 2, -13.5}, {1, 3, 7.2}, {2, 3, 7.1}}},
        // The averaged system of examples/ethyl_butanoate.
        {"ethyl butanoate",
         {{0.9549, 3}, {1.6549}, {1.6549}, {2.2749}, {2.2749}, {4.1299}, {4.1299}, {1.2549, 3}},
         {{1, 2, 7.4333},
          {1, 3, 7.3667},
          {2, 3, -13.5},
          {1, 4, 0.3},
          {2, 4, 5.255},
          {3, 4, 9.928},
          {1, 5, -0.2},
          {2, 5, 10.228},
          {3, 5, 5.455},
          {4, 5, -15.0},
          {6, 7, -10.8},
          {6, 8, 7.1333},
          {7, 8, 7.0667}}},
        // The isobutyl group of ibuprofen (ORCA shieldings, couplings from
        // the geometry): two methyls 150 and 190 Hz from the CH (J 6.45 Hz)
        // mix through their F = 3/2 states twice as much as single protons.
        {"isobutyl: methyls on a CH",
         {{1.498}, {2.191}, {0.889}, {0.5087, 3}, {0.4107, 3}},
         {{1, 2, -12.5}, {1, 3, 12.5906}, {2, 3, 2.9168}, {3, 4, 6.45}, {3, 5, 6.45}, {2, 5, 0.5}, {4, 5, 0.1667}}},
        // A CH 130 and 155 Hz from a diastereotopic CH2 (the X part of an
        // ABX system) whose pair is strongly coupled on to an isobutyl group:
        // a cluster of 11 nuclei, too many to be taken whole in its
        // eigenstates. The CH sees the CH2's own eigenstates (1.5e-2 from
        // exact through product states).
        {"a CH beside a CH2 of a large cluster",
         {{1.4528}, {1.9007}, {1.9644}, {1.6707}, {1.6683}, {1.75}, {1.12, 3}, {1.15, 3}},
         {{1, 2, 5.52},
          {1, 3, 7.59},
          {2, 3, -12.98},
          {2, 4, 7.0},
          {2, 5, 6.5},
          {3, 4, 7.3},
          {3, 5, 6.8},
          {4, 5, -12.5},
          {4, 6, 6.9},
          {5, 6, 7.4},
          {6, 7, 6.8},
          {6, 8, 6.7}}},
        {"a dummy spin in the weak partner", {{1.60}, {1.70}, {0.95, 1, 1}}, {{1, 2, -13.5}, {1, 3, 7.2}, {2, 3, 7.1}}},
    };
    for (const Case& c : cases) {
        const SpinSystem sys = make_system(c.spins, c.couplings);
        const std::vector<Line> weak = weak_lines(sys, 400.0, default_weak_ratio);
        double own = 0.0, total = 0.0;
        for (const Spin& s : c.spins) own += s.flag == 0 ? s.nuclei : 0;
        for (const Line& l : weak) total += l.intensity;
        EXPECT_NEAR(total, own, 1e-6 * own) << c.name;
        EXPECT_LT(deviation(weak, exact_lines(sys, 400.0)), 1e-2) << c.name;
    }
}

// A 12-spin molecule of strongly and weakly coupled parts at 400 MHz: an
// aromatic ABC, a diastereotopic benzylic CH2, a CH with an OH, a CH2 and a
// methyl of three spins.
SpinSystem twelve_spins() {
    const std::vector<Spin> spins = {{7.20}, {7.28}, {7.35}, {2.90}, {2.98}, {4.10},
                                     {3.50}, {1.60}, {1.70}, {0.95}, {0.95}, {0.95}};
    const std::vector<Coupling> couplings = {
        {1, 2, 7.8},  {2, 3, 7.6},  {1, 3, 1.5},  {1, 4, 0.5},  {1, 5, 0.4},   {4, 5, -14.0}, {4, 6, 7.0},
        {5, 6, 7.0},  {6, 7, 5.0},  {6, 8, 6.2},  {6, 9, 6.2},  {8, 9, -13.5}, {8, 10, 7.2},  {8, 11, 7.2},
        {8, 12, 7.2}, {9, 10, 7.1}, {9, 11, 7.1}, {9, 12, 7.1}, {4, 8, 0.3},   {10, 11, 0.0},
    };
    return make_system(spins, couplings);
}

TEST(WeakCoupling, TwelveSpinsCloseToTheExactSolution) {
    const SpinSystem sys = twelve_spins();
    const std::vector<Line> exact = exact_lines(sys, 400.0);
    const double at_20 = deviation(weak_lines(sys, 400.0, 20.0), exact);
    const double at_50 = deviation(weak_lines(sys, 400.0, 50.0), exact);
    EXPECT_LT(at_20, 1e-2);
    EXPECT_LT(at_50, at_20);
}

TEST(WeakCoupling, PassiveSpinsActAsInTheExactSolver) {
    // A CHF group beside a CH2: the fluorine passive, the protons in two clusters.
    const SpinSystem sys =
        make_system({{4.50}, {1.20, 2}, {-200.0, 1, passive_spin}}, {{1, 2, 7.0}, {1, 3, 48.0}, {2, 3, 20.0}});
    EXPECT_LT(deviation(weak_lines(sys, 400.0, 20.0), exact_lines(sys, 400.0)), 1e-2);
}

TEST(WeakCoupling, RefusesAClusterBeyondSixteenSpins) {
    // 17 spins 0.1 ppm (40 Hz) apart, each coupled to the next by 7 Hz: one cluster.
    SpinSystem sys = SpinSystem::make(17);
    for (int k = 1; k <= 17; ++k) sys.shifts[k] = 1.0 + 0.1 * k;
    for (int k = 2; k <= 17; ++k) sys.couplings[lin(k, k - 1)] = 7.0;
    try {
        weak_lines(sys, 400.0, 20.0);
        ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
        EXPECT_EQ(s.status, 1);
        EXPECT_NE(std::string(s.what()).find("spins 1-17 form one strongly coupled cluster of 17 spins"),
                  std::string::npos)
            << s.what();
    }
    // At a ratio that cuts every coupling each spin is its own cluster: a
    // doublet at either end, doublets of doublets between. (Neighbours'
    // multiplets come within 40 - 7 = 33 Hz of each other: 4 x 7 Hz cuts
    // them, 5 x 7 Hz does not.)
    const std::vector<Line> cut = weak_lines(sys, 400.0, 4.0);
    EXPECT_EQ(cut.size(), 2u * 2u + 15u * 4u);
}

}  // namespace
}  // namespace quib
