// Comparing computed with measured spectra: the scores, the fitted shift
// correction, the ranking of candidates and the fitted conformer populations,
// on "measured" spectra made from known spin systems plus noise.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../driver/run_binary.h"
#include "compare/compare_run.h"
#include "compare/comparison.h"
#include "core/stop.h"
#include "input/ensemble.h"
#include "output/line_list.h"
#include "solver/solve.h"
#include "spins/spin_file.h"
#include "textio/log.h"

namespace {

namespace fs = std::filesystem;
using quib::Line;
using quib::SpinSystem;

// Frequency in MHz for the solved, written and measured spectra of these tests. Dividing a line
// position in Hz by it gives ppm, so 0.02 ppm are 8 Hz.
constexpr double mf = 400.0;

// One entry of the coupling list of spin_system: the 1-based numbers of two spins and their
// coupling in Hz.
struct Coupling {
    int a, b;
    double j;
};

// Copies the 0-based lists into the 1-based tables of a spin system. nuclei gives the number of
// equivalent protons behind each spin, 3 for a methyl group, and must be at least as long as
// shifts, since both are read with the same index.
SpinSystem spin_system(const std::vector<double>& shifts, const std::vector<int>& nuclei,
                       const std::vector<Coupling>& couplings) {
    SpinSystem s = SpinSystem::make(static_cast<int>(shifts.size()));
    for (int i = 1; i <= s.n; ++i) {
        s.shifts[i] = shifts[static_cast<std::size_t>(i - 1)];
        s.nuclei[i] = nuclei[static_cast<std::size_t>(i - 1)];
    }
    for (const Coupling& c : couplings) s.couplings[quib::lin(c.a, c.b)] = c.j;
    return s;
}

// The lines (Hz) of the systems, with the system ends of a line list.
std::vector<Line> solved(const std::vector<SpinSystem>& systems, std::vector<std::size_t>* ends = nullptr) {
    quib::LineList list;
    std::string quiet;
    quib::log::capture = &quiet;
    for (const SpinSystem& s : systems) {
        quib::solve(s, mf, list);
        // The systems share one list, so its size after each solve is the end of that system's
        // lines: systems of 5 and 1 lines give the ends 5 and 6.
        if (ends) ends->push_back(list.lines.size());
    }
    // Reset while quiet still exists; the global pointer would otherwise refer to a destroyed
    // string at the next log message.
    quib::log::capture = nullptr;
    return list.lines;
}

// A candidate directory as quib leaves it: quib.lines of its systems.
void write_run(const fs::path& dir, const std::vector<SpinSystem>& systems) {
    fs::create_directories(dir);
    std::vector<std::size_t> ends;
    const std::vector<Line> lines = solved(systems, &ends);
    quib::write_line_list((dir / "quib.lines").string(), lines, ends, mf);
}

// A "measured" spectrum: the systems' lines with the shifts moved to
// scale*delta + offset, broadened with 1 Hz lines, plus noise of 1 % of the
// tallest point; two columns from 0 to 6 ppm every 0.1 Hz.
void write_measured(const fs::path& path, const std::vector<SpinSystem>& systems, double scale, double offset,
                    unsigned seed) {
    std::vector<Line> lines = solved(systems);
    // From Hz to ppm, through the correction and back to Hz. With scale 1.01 and offset -0.03 a
    // line at 1640 Hz is at 4.10 ppm, moves to 4.111 ppm and ends at 1644.4 Hz.
    for (Line& l : lines) l.position = (scale * l.position / mf + offset) * mf;
    // 2400 Hz in steps of 0.1 Hz are 24000 steps, and both ends count, hence one point more. 2400
    // Hz at 400 MHz are the 6 ppm of the upper end.
    const std::size_t points = 24001;
    const std::vector<double> y = quib::spectrum_on_grid(lines, 1.0, 0.0, 0.1, points);
    const double top = *std::max_element(y.begin(), y.end());
    // Each caller passes a fixed seed, which keeps the noise the same from run to run with the
    // same standard library, and with it the scores that the tests hold against fixed bounds.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.01 * top);
    std::ofstream out(path);
    out << "# ppm intensity\n";
    for (std::size_t k = 0; k < points; ++k)
        out << 0.1 * static_cast<double>(k) / mf << ' ' << y[k] + noise(random) << '\n';
}

// Two diastereomer-like candidates: CH(CH3)-CH2 with a methoxy group; they
// differ in the shifts of CH and the CH2 protons and in the vicinal couplings.
std::vector<SpinSystem> candidate_a() {
    // Spin 1 is the CH, spin 2 its CH3, and spins 3 and 4 are the CH2 protons, coupled to each
    // other by -16.0 Hz. The methoxy group couples to none of them and therefore forms a system of
    // its own.
    return {spin_system({4.10, 1.20, 2.45, 2.62}, {1, 3, 1, 1}, {{2, 1, 6.8}, {3, 1, 8.5}, {4, 1, 4.0}, {4, 3, -16.0}}),
            spin_system({3.70}, {3}, {})};
}
std::vector<SpinSystem> candidate_b() {
    // Against candidate_a the CH moves by 0.08 ppm and the CH2 protons are 0.04 instead of 0.17
    // ppm apart. The CH3 and methoxy shifts, 6 of the 9 protons, are the same in both, so the
    // ranking has to rest on the weaker signals.
    return {spin_system({4.02, 1.20, 2.52, 2.56}, {1, 3, 1, 1}, {{2, 1, 6.8}, {3, 1, 6.0}, {4, 1, 6.5}, {4, 3, -16.0}}),
            spin_system({3.70}, {3}, {})};
}

// Gives each test an empty directory of its own, so the tests can reuse names such as a and
// measured.txt without meeting each other's files.
class Comparing : public quib::testing_support::ScratchDirectoryTest {
  protected:
    Comparing() : ScratchDirectoryTest("quib_compare_") {}
};

TEST_F(Comparing, ScoresOfIdenticalAndSlightlyShiftedSpectra) {
    write_run(dir / "a", candidate_a());
    const quib::ComputedLines lines = quib::read_line_list((dir / "a" / "quib.lines").string());
    // The frequency has passed through the text of the line list; one part in a million, 0.0004
    // MHz, leaves room for rounding in print.
    EXPECT_NEAR(lines.frequency_mhz, mf, 1e-6 * mf);
    write_measured(dir / "same", candidate_a(), 1.0, 0.0, 1);
    const quib::CompareSettings settings;
    const quib::ComparisonGrid grid =
        quib::make_grid(quib::read_measured_spectrum((dir / "same").string()), lines, settings);
    // Scale 1.0 and offset 0.0 leave the computed lines where they are, so only the noise
    // separates the two spectra here.
    const quib::Scores same = quib::similarity(grid, quib::computed_on_grid(lines, 1.0, 0.0, 1.0, grid), 0.05);
    // The noise (1 % of the tallest point) costs the correlation a few per cent.
    EXPECT_GT(same.pearson, 0.95);
    EXPECT_GT(same.tolerant, 0.99);
    // 0.02 ppm (8 Hz) apart: the lines no longer overlap, but lie well within the tolerance.
    const quib::Scores shifted = quib::similarity(grid, quib::computed_on_grid(lines, 1.0, 0.02, 1.0, grid), 0.05);
    EXPECT_LT(shifted.pearson, 0.3);
    // Together with the bound on pearson this keeps the two scores apart: a tolerant score that
    // only repeated the plain correlation could not be below 0.3 and above 0.6 at once.
    EXPECT_GT(shifted.tolerant, 0.6);
}

TEST_F(Comparing, RankingPicksTheCandidateTheSpectrumWasMadeFromAndRecoversItsCorrection) {
    write_run(dir / "a", candidate_a());
    write_run(dir / "b", candidate_b());
    write_measured(dir / "measured.txt", candidate_a(), 1.01, -0.03, 7);
    // The same two candidates are given in both orders. A ranking that merely kept the order of
    // the request would pass the first round and fail the second.
    for (const auto& [order, kind] : {std::tuple{std::vector<std::string>{"a", "b"}, quib::CorrectionKind::linear},
                                      std::tuple{std::vector<std::string>{"b", "a"}, quib::CorrectionKind::linear}}) {
        quib::CompareRequest request;
        request.measured_path = (dir / "measured.txt").string();
        for (const std::string& d : order) request.directories.push_back((dir / d).string());
        request.settings.correction = kind;
        const quib::CompareOutcome outcome = quib::run_comparison(request);
        ASSERT_EQ(outcome.ranked.size(), 2u);
        EXPECT_EQ(outcome.ranked[0].directory, (dir / "a").string()) << outcome.report;
        const quib::Comparison& best = outcome.ranked[0].comparison;
        EXPECT_NEAR(best.correction.a, 1.01, 0.003) << outcome.report;
        // In a fit, an error in the scale is partly made up by one in the offset, so the offset is
        // not checked alone. Checked instead is where the correction puts 3.0 ppm, a place among
        // the signals: 3.03 - 0.03 = 3.00 ppm, within 0.002 ppm or 0.8 Hz.
        EXPECT_NEAR(best.correction.a * 3.0 + best.correction.b, 1.01 * 3.0 - 0.03, 0.002) << outcome.report;
        EXPECT_GT(best.corrected.pearson, 0.95) << outcome.report;
        EXPECT_GT(best.corrected.pearson, best.plain.pearson);
        EXPECT_GT(best.corrected.tolerant - outcome.ranked[1].comparison.corrected.tolerant, 0.02) << outcome.report;
        EXPECT_NE(outcome.report.find("margin between the best two"), std::string::npos);
        // The plot and its data are expected for both candidates, not just for the one that ranks
        // first.
        for (const std::string& d : order) {
            EXPECT_TRUE(fs::exists(dir / d / "quib-compare.svg"));
            EXPECT_TRUE(fs::exists(dir / d / "quib-compare.dat"));
        }
    }
}

TEST_F(Comparing, ExcludedRangesDoNotCount) {
    write_run(dir / "a", candidate_a());
    // A solvent peak at 3.0 ppm in the measured spectrum only.
    std::vector<SpinSystem> with_solvent = candidate_a();
    // Three equivalent protons without a coupling give a singlet as strong as that of the methoxy
    // group, so a peak the candidate lacks weighs heavily in the correlation.
    with_solvent.push_back(spin_system({3.0}, {3}, {}));
    write_measured(dir / "measured.txt", with_solvent, 1.0, 0.0, 3);
    quib::CompareRequest request;
    request.measured_path = (dir / "measured.txt").string();
    request.directories = {(dir / "a").string()};
    // With the correction off, the two runs below differ in the excluded range alone and not in a
    // fitted scale or offset as well.
    request.settings.correction = quib::CorrectionKind::none;
    const double with = quib::run_comparison(request).ranked[0].comparison.corrected.pearson;
    // The window is 40 Hz wide around the solvent line and stays clear of the candidate's nearest
    // signals, at 2.62 and 3.70 ppm, so no signal of the candidate is cut out with it.
    request.settings.excluded = {{2.95, 3.05}};
    const double without = quib::run_comparison(request).ranked[0].comparison.corrected.pearson;
    EXPECT_LT(with, 0.9);
    EXPECT_GT(without, 0.95);
}

TEST_F(Comparing, FaultsStopNamingTheFile) {
    write_measured(dir / "measured.txt", candidate_a(), 1.0, 0.0, 1);
    quib::CompareRequest request;
    request.measured_path = (dir / "measured.txt").string();
    request.directories = {(dir / "missing").string()};
    try {
        quib::run_comparison(request);
        // Reached only when run_comparison returned normally. FAIL also leaves the test, so the
        // second half runs only after the first stop came as expected.
        FAIL() << "no stop";
    } catch (const quib::Stop& s) {
        EXPECT_NE(std::string(s.what()).find((dir / "missing" / "quib.lines").string()), std::string::npos);
    }
    write_run(dir / "a", candidate_a());
    request.directories = {(dir / "a").string()};
    // The measured file ends at 6 ppm, so it has no point at all between 8 and 9 ppm.
    request.settings.range = quib::ShiftRange{8.0, 9.0};
    try {
        quib::run_comparison(request);
        FAIL() << "no stop";
    } catch (const quib::Stop& s) {
        EXPECT_NE(std::string(s.what()).find("does not cover the compared range"), std::string::npos);
    }
}

// Three conformers of a three-spin fragment in fast exchange; the measured
// spectrum is that of populations 0.6, 0.3, 0.1, the ensemble list says
// 0.34, 0.33, 0.33.
TEST_F(Comparing, PopulationFitRecoversThePopulationsOfTheMeasuredSpectrum) {
    const std::vector<SpinSystem> conformers = {
        spin_system({1.0, 2.0, 3.0}, {3, 1, 1}, {{2, 1, 7.0}, {3, 2, 2.0}}),
        spin_system({1.4, 2.3, 2.6}, {3, 1, 1}, {{2, 1, 5.0}, {3, 2, 8.0}}),
        spin_system({0.8, 2.8, 3.3}, {3, 1, 1}, {{2, 1, 3.0}, {3, 2, 4.0}}),
    };
    // The population-weighted mean of shifts and couplings, which is what fast exchange shows.
    // Spin 1 comes to 0.6 * 1.0 + 0.3 * 1.4 + 0.1 * 0.8 = 1.10 ppm with the true populations and
    // to 1.066 ppm with the listed ones. The copy of the first conformer supplies the size and the
    // nuclei; its shifts and couplings are set to zero first, or that conformer would count twice.
    auto average = [&](const std::vector<double>& p) {
        SpinSystem s = conformers[0];
        for (int i = 1; i <= s.n; ++i) s.shifts[i] = 0.0;
        for (double& j : s.couplings) j = 0.0;
        for (std::size_t c = 0; c < conformers.size(); ++c) {
            for (int i = 1; i <= s.n; ++i) s.shifts[i] += p[c] * conformers[c].shifts[i];
            for (std::int64_t k = 1; k <= s.couplings.size(); ++k) s.couplings[k] += p[c] * conformers[c].couplings[k];
        }
        return s;
    };
    const fs::path run = dir / "ensemble";
    write_run(run, {average({0.34, 0.33, 0.33})});
    // The unaveraged conformers go into files numbered from 1, like the entries of the ensemble
    // list written next.
    for (std::size_t c = 0; c < conformers.size(); ++c)
        quib::write_spin_file((run / ("tmpquib." + std::to_string(c + 1))).string(),
                              std::span<const SpinSystem>(&conformers[c], 1), quib::PairChoice::all);
    // The populations repeat those of the averaged run above and must be changed together with
    // them and with listed below. The remark after the second entry also has the reader cope with
    // a comment at the end of a line.
    write("ensemble/quib_pelk",
          "# on conf rotconf population E Gsolv RRHO gi\n"
          "1 1 1 0.3400 -100.0 0.0 0.0 1.0\n1 2 2 0.3300 -100.0 0.0 0.0 1.0  # second\n"
          "1 3 3 0.3300 -100.0 0.0 0.0 1.0\n");
    write_measured(dir / "measured.txt", {average({0.6, 0.3, 0.1})}, 1.0, 0.0, 11);

    quib::CompareRequest request;
    request.measured_path = (dir / "measured.txt").string();
    request.directories = {run.string()};
    request.fit_populations = true;
    const quib::CompareOutcome outcome = quib::run_comparison(request);
    const quib::PopulationFit& fit = *outcome.ranked[0].populations;
    const std::vector<double> truth = {0.6, 0.3, 0.1};
    const std::vector<double> listed = {0.34, 0.33, 0.33};
    ASSERT_EQ(fit.fitted.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(fit.reference[c], listed[c], 1e-9);
        // The bound is tight enough to reject a fit that stays at the listed values: 0.34 is 0.26
        // away from 0.6, and 0.33 is 0.23 away from 0.1.
        EXPECT_NEAR(fit.fitted[c], truth[c], 0.05) << outcome.report;
    }
    EXPECT_GT(fit.fitted_scores.pearson, 0.95) << outcome.report;
    EXPECT_GT(fit.fitted_scores.pearson, fit.reference_scores.pearson + 0.1) << outcome.report;

    // The fitted list is an ensemble list quib reads, with the fitted populations.
    quib::Ensemble ens;
    std::string quiet;
    quib::log::capture = &quiet;
    quib::count_conformers((run / "quib_pelk.fitted").string(), ens);
    quib::read_ensemble((run / "quib_pelk.fitted").string(), 298.15, ens);
    quib::log::capture = nullptr;
    // The populations were rounded when written as text, hence a tolerance and not equality. The
    // ensemble counts conformers from 1, the fit result from 0.
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(ens.population[c], fit.fitted[static_cast<std::size_t>(c - 1)], 1e-4);
}

TEST_F(Comparing, CommandLineRanksAndStopsWithAMessage) {
    write_run(dir / "a", candidate_a());
    write_run(dir / "b", candidate_b());
    write_measured(dir / "measured.txt", candidate_b(), 1.0, 0.02, 5);
    // The cd lets the program be called with relative names, as a user would. The directories are
    // given as a b while the spectrum was made from b, so the ranking has to reverse them.
    const std::string cmd = "cd '" + dir.string() +
                            "' && '" QUIB_COMPARE_BINARY "' --exp measured.txt --correction offset a b > out.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finds the table row of rank 1 by its line start, the number set right-aligned between
    // blanks.
    const auto first = text.find("\n     1 ");
    ASSERT_NE(first, std::string::npos) << text;
    // The directory closes the row, so the character before the row's line end is the name of the
    // winner.
    EXPECT_EQ(text.substr(text.find('\n', first + 1) - 1, 1), "b") << text;
    // The range is written with a dash where the option takes a colon. Directory a and the
    // measured file are in place, which leaves the option as the only mistake.
    const std::string bad =
        "cd '" + dir.string() + "' && '" QUIB_COMPARE_BINARY "' --exp measured.txt --exclude 3.0-3.1 a > out.txt 2>&1";
    EXPECT_NE(std::system(bad.c_str()), 0);
    std::ifstream in2(dir / "out.txt");
    std::string message((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("quib-compare: --exclude needs LOW:HIGH"), std::string::npos) << message;
}

}  // namespace
