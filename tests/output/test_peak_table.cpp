#include "output/peak_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "broadened_testing.h"
#include "spectrum/broaden.h"

namespace quib {
namespace {

using testing_support::broadened;

// The grid point of a line's centre (lines in Hz, as plot leaves them).
std::int64_t centre(const BroadenedSpectrum& sp, const Line& l) {
    return profile_start(l, sp.imax, sp.grid, sp.half_width) + sp.half_width;
}

// Plain local maxima at or above the cut, as a naive reader finds them.
int naive_maxima(const BroadenedSpectrum& sp) {
    const auto& v = sp.values;
    const float top = *std::max_element(v.begin(), v.end());
    int count = 0;
    for (std::size_t k = 1; k + 1 < v.size(); ++k)
        if (v[k] >= maximum_cut * top && v[k] > v[k - 1] && v[k] >= v[k + 1]) ++count;
    return count;
}

TEST(SpectrumMaxima, DoubletAndSingletFromHighToLowWithTheirHeights) {
    // A doublet (7 Hz) of 1 at 5 ppm and a singlet of 2 at 2 ppm.
    const auto b = broadened({{2.0, 2.0}, {5.0 - 3.5 / 400.0, 0.5}, {5.0 + 3.5 / 400.0, 0.5}});
    const auto found = spectrum_maxima(b.spectrum, b.lines);
    ASSERT_EQ(found.size(), 3u);
    const std::int64_t expected[] = {centre(b.spectrum, b.lines[2]), centre(b.spectrum, b.lines[1]),
                                     centre(b.spectrum, b.lines[0])};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(static_cast<double>(found[i].index), static_cast<double>(expected[i]), 2.0) << i;
        EXPECT_EQ(found[i].height, b.spectrum.values[found[i].index]);
        EXPECT_NEAR(found[i].hz, found[i].ppm * 400.0, 1e-9);
    }
    EXPECT_NEAR(found[0].ppm, 5.0 + 3.5 / 400.0, 1e-5);
    EXPECT_NEAR(found[2].ppm, 2.0, 1e-5);
    EXPECT_NEAR(found[2].height / found[0].height, 4.0, 0.05);
}

// Line A (30) with a cut profile of +-1000 points whose end lies on the
// rising flank of line B (100), 1800 points further: the spectrum drops by
// A's cut step there, which a naive search takes for a maximum. The flank
// makes up for the step only some 90 points on, farther than a line width
// (200 points) / 8: only taking the step out tells it from a peak.
TEST(SpectrumMaxima, StepsWhereCutProfilesEndMakeNoMaximum) {
    const double step = 800.0 / (spectrum_points - 1800.3);  // the grid of lines 1800.3 points apart
    const double line_width = 200.0 * step;                  // 200 points at half height
    const auto b = broadened({{2.0, 30.0}, {2.0 + 1800.3 * step / 400.0, 100.0}}, 400.0, line_width, 2001);
    const BroadenedSpectrum& sp = b.spectrum;
    ASSERT_EQ(sp.half_width, 1000);
    ASSERT_NEAR(sp.line_width / sp.grid.step, 200.0, 1.0);
    const std::int64_t a = centre(sp, b.lines[0]), c = centre(sp, b.lines[1]);
    ASSERT_NEAR(static_cast<double>(c - a), 1800.0, 1.0);
    EXPECT_EQ(naive_maxima(sp), 3);  // A, B and A's profile end

    const auto found = spectrum_maxima(sp, b.lines);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(static_cast<double>(found[0].index), static_cast<double>(c), 2.0);
    EXPECT_NEAR(static_cast<double>(found[1].index), static_cast<double>(a), 3.0);
}

// Values made by hand: a flat top is one maximum at its first point; of two
// equal tops within an eighth of a line width, the left one counts.
TEST(SpectrumMaxima, FlatAndWobblingTops) {
    BroadenedSpectrum sp;
    sp.grid = {0.0, 20.0, 1.0};
    sp.frequency_mhz = 1.0;
    sp.line_width = 16.0;  // a window of two points
    sp.values = {0, 1, 2, 3, 3, 3, 2, 1, 0, 0, 1, 2, 3, 2.9999f, 3, 2, 1, 0, 0, 0};
    const auto found = spectrum_maxima(sp, {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].index, 12u);
    EXPECT_EQ(found[1].index, 3u);
}

TEST(IntegrationRanges, IntegralsInNucleiAddUpToTheNucleiOnTheGrid) {
    // One proton at 2 ppm, a methyl at 3 ppm, and a weak line (0.3 % of the
    // methyl) at 2.5 ppm that rises above the baseline but is no peak.
    const auto b = broadened({{2.0, 1.0}, {3.0, 3.0}, {2.5, 0.009}});
    const double scale = nuclei_per_area(b.spectrum, b.lines, 4.0);
    EXPECT_NEAR(scale, 4.0 * 4.009 / 4.009 / 100.0, 1e-12);
    const auto ranges = integration_ranges(b.spectrum, scale);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_GT(ranges[0].high_ppm, 3.0);
    EXPECT_LT(ranges[0].low_ppm, 3.0);
    EXPECT_GT(ranges[1].high_ppm, 2.0);
    EXPECT_LT(ranges[1].low_ppm, 2.0);
    EXPECT_GT(ranges[1].high_ppm - ranges[1].low_ppm, 0.02);  // Lorentzian tails: +-16 line widths and more
    EXPECT_NEAR(ranges[0].nuclei + ranges[1].nuclei, 4.0, 1e-6);
    EXPECT_NEAR(ranges[0].nuclei, 3.0, 0.01);
    EXPECT_NEAR(ranges[1].nuclei, 1.0, 0.01);

    // A -r range that leaves the methyl out: the area stands for the proton alone.
    const auto part = broadened({{2.0, 1.0}, {5.0, 3.0}}, 400.0, 1.0, 35001, 1.5, 2.5);
    EXPECT_NEAR(nuclei_per_area(part.spectrum, part.lines, 4.0), 0.01, 1e-12);
    const auto one = integration_ranges(part.spectrum, 0.01);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].nuclei, 1.0, 1e-6);
}

TEST(PeakTable, SectionsAndTheirLayout) {
    const auto b = broadened({{1.25 - 7.0 / 400, 0.75}, {1.25, 1.5}, {1.25 + 7.0 / 400, 0.75}});
    PeakTableInput in;
    in.nucleus = "1H";
    in.element = "H";
    in.frequency = 400.0;
    in.own_nuclei = 3;
    in.groups_source = "spins.dat";
    in.groups = {{1.25, 3, "t", {7.0}}};
    const std::string text = peak_table_text(b.spectrum, b.lines, in);
    EXPECT_EQ(text.rfind("# quib.peaks: maxima, integrals and multiplets of the simulated spectrum\n"
                         "# 1H, 400.000 MHz, line width 1.00 Hz; Hz = ppm * 400.000 (as in quib.dat and quib.lines)\n",
                         0),
              0u);
    EXPECT_NE(text.find("#        ppm              Hz        height\n"
                        "      1.2675         507.000"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("      1.2500         500.000"), std::string::npos);
    EXPECT_NE(text.find("      1.2325         493.000"), std::string::npos);
    EXPECT_NE(text.find("the 3 own nuclei"), std::string::npos);
    EXPECT_NE(text.find("#       from          to    integral\n"), std::string::npos);
    EXPECT_NE(text.find("        3.00\n#\n# multiplets, first order, of the own spin groups of <spins.dat>"),
              std::string::npos)
        << text;
    EXPECT_TRUE(
        text.ends_with("\n# multiplets, first order, of the own spin groups of <spins.dat>, from high to low "
                       "shift\nδ 1.25 (t, J = 7.0 Hz, 3H)\n"))
        << text;
}

}  // namespace
}  // namespace quib
