#include "driver/solving_stage.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "core/stop.h"
#include "spectrum/broaden.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

class SolvingStage : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quib_solving_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        settings.frequency_mhz = 400.0;
        settings.program = 0;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        std::ofstream(p) << text;
        return p.string();
    }

    // Runs the stage with the log captured; a stop is kept in `stop`.
    std::string run(const std::string& spinfile, int system_count,
                    std::optional<std::span<const double>> shifts = std::nullopt, SolveFunction solver = nullptr,
                    RunRecord* record = nullptr) {
        stop_message.clear();
        stop_status = -1;
        testing::internal::CaptureStdout();
        try {
            solving_stage(settings, spinfile, system_count, shifts, spectrum().string(), solver, record);
        } catch (const Stop& s) {
            stop_message = s.what();
            stop_status = s.status;
        }
        return testing::internal::GetCapturedStdout();
    }

    fs::path spectrum() const { return dir / "quib.dat"; }

    fs::path dir;
    RunSettings settings;
    std::string stop_message;
    int stop_status = -1;
};

// True when the lines occur in the log in this order (other lines between).
bool in_order(const std::string& log, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& l : lines) {
        const std::size_t f = log.find(l + "\n", at);
        if (f == std::string::npos || (f > 0 && log[f - 1] != '\n')) return false;
        at = f + l.size();
    }
    return true;
}

struct Spectrum {
    std::vector<double> ppm, value;
    // The value at the first grid point at or above the shift.
    double at(double shift) const {
        return value[static_cast<std::size_t>(std::lower_bound(ppm.begin(), ppm.end(), shift) - ppm.begin())];
    }
};

Spectrum read_spectrum(const fs::path& p) {
    std::ifstream in(p);
    Spectrum s;
    s.ppm.reserve(spectrum_points);
    s.value.reserve(spectrum_points);
    double x, y;
    while (in >> x >> y) {
        s.ppm.push_back(x);
        s.value.push_back(y);
    }
    return s;
}

// A solver that finds no transition, and one that places a line 40 Hz above
// the first spin's Larmor offset.
void no_lines(SpinSystem, double, LineList&) {}
void offset_line(SpinSystem sys, double frequency_mhz, LineList& lines) {
    lines.lines.push_back({frequency_mhz * sys.shifts[1] + 40.0, 2.0});
}

constexpr const char* two_systems =
    "           1\n"
    "    3     0.5      2.0000   0\n"
    "end\n"
    "           2\n"
    "    1     0.5      5.0000   0\n"
    "    1     0.5      1.0000   1\n"
    "    2    1      7.0000\n"
    "end\n";

// A CF3 carbon's neighbour: a 13C doublet of J(CF) 245 Hz, the fluorine
// passive. With carbon the one observed element the spectrum is on the 13C
// scale (400 MHz * 0.25145020): the doublet is 245 Hz and 2.44 ppm wide in
// quib.lines and a 1 Hz line is 1 Hz wide in 13C Hz. With 1H observed as
// well, the lines stay on the 1H scale and the log says so.
TEST_F(SolvingStage, OneObservedElementOtherThanHydrogenIsOnItsOwnScale) {
    struct Case {
        std::vector<int> observed;
        double frequency;  // MHz of the scale
        std::string note;  // in the log
    };
    const double carbon = 400.0 * 0.25145020;
    const Case cases[] = {
        {{6}, carbon, "lines, line width and ppm on the scale of the observed nucleus: 100.58008 MHz (1H: 400.0 MHz)"},
        {{1, 6}, 400.0, "several elements are observed: the lines of C are placed on the 1H scale (400.0 MHz)"},
    };
    const std::string spins = file("cf.dat",
                                   "2\n"
                                   "    1     0.5    124.0000   0\n"
                                   "    1     0.5    -63.0000   2\n"
                                   "    2    1    245.0000\n"
                                   "end\n");
    for (const Case& c : cases) {
        settings.active_element.assign(n_ref_elements, 0);
        for (int z : c.observed) settings.active_element[z] = 1;
        settings.write_line_list = true;
        const std::string log = run(spins, 1);
        ASSERT_EQ(stop_message, "") << log;
        EXPECT_NE(log.find(c.note), std::string::npos) << log;

        std::ifstream in(dir / "quib.lines");
        std::string line;
        std::vector<double> ppm, hz;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            double p = 0, h = 0;
            fields >> p >> h;
            ppm.push_back(p);
            hz.push_back(h);
        }
        ASSERT_EQ(ppm.size(), 2u);
        EXPECT_NEAR(std::fabs(hz[0] - hz[1]), 245.0, 1e-3);
        EXPECT_NEAR(std::fabs(ppm[0] - ppm[1]), 245.0 / c.frequency, 2e-6);
        if (c.observed.size() == 1) EXPECT_NEAR(std::fabs(ppm[0] - ppm[1]), 2.44, 0.005);

        // Full width at half height of the upper line, in Hz of the scale.
        const Spectrum sp = read_spectrum(spectrum());
        const double centre = std::max(ppm[0], ppm[1]);
        auto k = static_cast<std::size_t>(std::lower_bound(sp.ppm.begin(), sp.ppm.end(), centre) - sp.ppm.begin());
        while (sp.value[k + 1] > sp.value[k]) ++k;
        while (sp.value[k - 1] > sp.value[k]) --k;
        std::size_t lo = k, hi = k;
        while (sp.value[lo] > 0.5 * sp.value[k]) --lo;
        while (sp.value[hi] > 0.5 * sp.value[k]) ++hi;
        EXPECT_NEAR((sp.ppm[hi] - sp.ppm[lo]) * c.frequency, 1.0, 0.01);
    }
}

TEST_F(SolvingStage, SolvesTwoSystemsWithADummySpinAndWritesTheSpectrum) {
    const std::string log = run(file("spins.dat", two_systems), 2);
    ASSERT_EQ(stop_message, "") << log;
    const std::string rule = " " + std::string(52, '=');
    EXPECT_TRUE(in_order(
        log, {rule, "      solving (J/sigma) averaged spin Hamiltonian", rule, "          spinsystem  1 with  1 spins",
              "          spinsystem  2 with  2 spins", " done.", "  3 non-zero transitions.",
              " spectrum on <" + spectrum().string() + ">", " Range (delta in ppm)  1.0 6.008768921", "All done."}))
        << log;
    // The lone spin is one line of intensity 3 at 2 ppm; the own spin of the
    // second system is a doublet (7 Hz) of total intensity 1 at 5 ppm, the
    // dummy spin has no line of its own.
    const Spectrum s = read_spectrum(spectrum());
    ASSERT_EQ(s.value.size(), static_cast<std::size_t>(spectrum_points));
    const double singlet = s.at(2.0);
    const double doublet = s.at(5.0 + 3.5 / 400.0);
    EXPECT_NEAR(singlet / doublet, 6.0, 0.1);
    EXPECT_NEAR(s.at(5.0 - 3.5 / 400.0), doublet, 1e-2 * doublet);
    EXPECT_LT(s.at(5.0), 0.05 * doublet);
    EXPECT_LT(s.at(1.0 + 0.05), 1e-3 * doublet);  // nothing at the dummy's shift
}

// Small systems (each solved on one thread) are solved side by side when
// there are threads to spare: the log and the spectrum are those of one
// thread, system by system.
TEST_F(SolvingStage, SmallSystemsSideBySideGiveTheLogAndSpectrumOfOneThread) {
    std::string text;
    for (int system = 0; system < 5; ++system) {
        const int n = 3 + system % 3;
        text += std::to_string(n) + "\n";
        for (int k = 1; k <= n; ++k)
            text += (k == 1 && system % 2 == 0 ? "3" : "1") + std::string(" 0.5 ") +
                    std::to_string(1.0 + 0.4 * system + 0.07 * k * k) + " 0\n";
        for (int k = 1; k < n; ++k) text += std::to_string(k) + " " + std::to_string(k + 1) + " 6.5\n";
        text += "1 " + std::to_string(n) + " -1.5\nend\n";
    }
    const std::string spins = file("spins.dat", text);
    const int saved = omp_get_max_threads();
    std::map<int, std::string> logs, spectra;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        logs[threads] = run(spins, 5);
        EXPECT_EQ(stop_message, "") << logs[threads];
        std::ifstream in(spectrum(), std::ios::binary);
        spectra[threads].assign(std::istreambuf_iterator<char>(in), {});
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(logs[1], logs[4]);
    EXPECT_FALSE(spectra[1].empty());
    EXPECT_TRUE(spectra[1] == spectra[4]);
}

// Twenty spins 0.5 ppm (200 Hz) apart along a chain: ten pairs coupled by
// 7 Hz, each pair coupled to the next by 0.5 Hz.
std::string twenty_spins() {
    std::string text = "          20\n";
    for (int k = 1; k <= 20; ++k) text += "    1     0.5      " + std::to_string(1.0 + 0.5 * k).substr(0, 6) + "   0\n";
    for (int k = 1; k < 20; ++k)
        text += "   " + std::to_string(k + 1) + "   " + std::to_string(k) + (k % 2 == 1 ? "   7.0\n" : "   0.5\n");
    return text + "end\n";
}

TEST_F(SolvingStage, WeakCouplingSolvesASystemBeyondSixteenSpins) {
    const std::string spins = file("spins.dat", twenty_spins());
    run(spins, 1);
    EXPECT_NE(stop_message.find("20 spins in one system besides its passive spins, the limit is 16"), std::string::npos)
        << stop_message;

    settings.weak_ratio = 20.0;
    const std::string log = run(spins, 1);
    ASSERT_EQ(stop_message, "") << log;
    EXPECT_TRUE(in_order(log, {"          weak coupling (|dnu| >= 20.0 |J|): 20 clusters",
                               "          cluster of  1 spin:  1, 2 states of the spins outside",
                               "          cluster of  1 spin:  2, 4 states of the spins outside",
                               "          largest weakened coupling: |J/dnu| = 0.035 (spins 1 and 2)", "All done."}))
        << log;
    // Every spin a doublet of doublets but the two ends: 2 x 2 + 18 x 4 lines.
    EXPECT_NE(log.find(" 76 non-zero transitions."), std::string::npos) << log;
}

TEST_F(SolvingStage, InputCheckStopsAfterReading) {
    settings.check_only = true;
    const std::string log = run(file("spins.dat", two_systems), 2);
    EXPECT_EQ(stop_message, "input check done.");
    EXPECT_EQ(stop_status, 0);
    EXPECT_EQ(log.find("spinsystem"), std::string::npos);
    EXPECT_FALSE(fs::exists(spectrum()));
}

TEST_F(SolvingStage, SolverPositionsReachThePlotInPpm) {
    const std::string log = run(file("spins.dat", "1\n1 0.5 2.0 0\nend\n"), 1, std::nullopt, offset_line);
    EXPECT_EQ(stop_message, "");
    // 2 ppm + 40 Hz at 400 MHz = 2.1 ppm; the range is that line's, widened.
    EXPECT_TRUE(
        in_order(log, {"  1 non-zero transitions.", " Range (delta in ppm)  1.1 3.1", " Min/max Int.      )   2.0"}))
        << log;
}

TEST_F(SolvingStage, WithoutTransitionsTheShiftsStandIn) {
    const std::string spins = file("spins.dat",
                                   "3\n3 0.5 2.0 0\n1 0.5 9.0 1\n2 0.5 4.0 0\nend\n"
                                   "1\n1 0.5 0.5 1\nend\n");
    // Prepared file: the own spins' shifts, intensity = multiplicity; the
    // dummy spins (9.0, 0.5 ppm) are left out.
    std::string log = run(spins, 2, std::nullopt, no_lines);
    EXPECT_EQ(stop_message, "");
    EXPECT_TRUE(in_order(log, {"  0 non-zero transitions.",
                               " no transition: the spectrum shows the shifts of the own spins of <" + spins +
                                   ">, each with its multiplicity as intensity",
                               " Range (delta in ppm)  1.0 5.0", " Min/max Int.      )   3.0", "All done."}))
        << log;

    // Computed path: the averaged shifts with intensity 1, without a remark.
    const std::vector<double> shifts = {1.5, 6.5};
    log = run(spins, 2, shifts, no_lines);
    EXPECT_EQ(stop_message, "");
    EXPECT_EQ(log.find("no transition:"), std::string::npos);
    EXPECT_TRUE(in_order(log, {" Range (delta in ppm)  0.5 7.5", " Min/max Int.      )   1.0"})) << log;

    // Nothing at all to draw: only dummy spins.
    fs::remove(spectrum());
    log = run(file("dummies.dat", "2\n1 0.5 2.0 1\n1 0.5 3.0 1\n2 1 7.0\nend\n"), 1, std::nullopt, no_lines);
    EXPECT_EQ(stop_message, "no transition and no shift to draw from <" + (dir / "dummies.dat").string() +
                                ">: the spectrum <" + spectrum().string() + "> is not written");
    EXPECT_FALSE(fs::exists(spectrum()));
}

TEST_F(SolvingStage, BadFilesStopNamingFileBlockAndPlace) {
    struct Case {
        const char* what;
        std::string text;
        int system_count;
        std::string message;  // after "read error: file <path>" or "ERROR: ..."
    };
    std::string seventeen = "17\n";
    for (int i = 0; i < 17; ++i) seventeen += "1 0.5 1.0 0\n";
    std::string thirty_three = "33\n";
    for (int i = 0; i < 33; ++i) thirty_three += i < 16 ? "1 0.5 1.0 0\n" : "1 0.5 -100.0 2\n";
    const std::vector<Case> cases = {
        {"no systems requested", two_systems, 0, "ERROR: file <@>: 0 spin systems requested; 1 to 200 can be solved"},
        {"too many systems", two_systems, 201, "ERROR: file <@>: 201 spin systems requested; 1 to 200 can be solved"},
        {"more than 16 spins", seventeen + "end\n", 1,
         "read error: file <@>, block 1: 17 spins in one system besides its passive spins, the limit is 16"},
        {"more than 16 passive spins", thirty_three + "end\n", 1,
         "read error: file <@>, block 1, line 1: 33 spins in one system, the limit is 32"},
        {"coupling index outside the block", "1\n1 0.5 1.0 0\nend\n2\n1 0.5 1.0 0\n1 0.5 2.0 0\n3 1 7.0\nend\n", 2,
         "read error: file <@>, block 2, line 7: coupling between spins 3 and 1, the system has 2 spins (does the "
         "count "
         "line match the spin records?)"},
        {"count that does not read", "two\n", 1,
         "read error: file <@>, block 1, line 1: spin count expected, found \"two\""},
        {"spin record cut short", "2\n1 0.5 1.0 0\n1 0.5\n", 1,
         "read error: file <@>, block 1, line 3: spin record 2 of 2 (multiplicity, spin, shift, dummy flag) expected, "
         "found: 1 0.5 (does the count line match the spin records?)"},
        {"file ends inside the spin records", "2\n1 0.5 1.0 0\n", 1,
         "read error: file <@>, block 1, line 2: end of file inside spin record 2 of 2"},
        {"file ends inside block 1 of 2", "1\n1 0.5 1.0 0\n", 2,
         "read error: file <@>, block 1, line 2: end of file before the \"end\" line, but 2 spin systems were "
         "requested"},
        {"file ends after block 1 of 2", "1\n1 0.5 1.0 0\nend\n", 2,
         "read error: file <@>, block 2, line 3: end of file where the spin count was expected"},
        {"multiplicity 0", "1\n0 0.5 1.0 0\nend\n", 1,
         "read error: file <@>, block 1, spin record 1: the multiplicity must be at least 1, not 0"},
        {"spin 0.3", "2\n1 0.5 1.0 0\n1 0.3 1.0 0\nend\n", 1,
         "read error: file <@>, block 1, spin record 2: the spin quantum number must be a positive multiple of 1/2, "
         "not 0.3"},
        {"dummy flag 3", "1\n1 0.5 1.0 3\nend\n", 1,
         "read error: file <@>, block 1, spin record 1: the dummy flag must be 0, 1 or 2 (passive), not 3"},
    };
    for (const Case& c : cases) {
        const std::string path = file("bad.dat", c.text);
        std::string expected = c.message;
        expected.replace(expected.find('@'), 1, path);
        run(path, c.system_count);
        EXPECT_EQ(stop_message, expected) << c.what;
        EXPECT_EQ(stop_status, 1) << c.what;
    }
    run((dir / "missing.dat").string(), 1);
    EXPECT_EQ(stop_message, "ERROR: spin-system file <" + (dir / "missing.dat").string() + "> not found");
    settings.frequency_mhz = 0.0;
    run(file("spins.dat", two_systems), 2);
    EXPECT_EQ(stop_message, "the 1H resonance frequency must be positive (-mf <real>), not 0.0");
    EXPECT_FALSE(fs::exists(spectrum()));
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the run left in its directory besides the named files.
std::vector<std::string> leftovers(const fs::path& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
    }
    return names;
}

TEST_F(SolvingStage, FurtherFilesBesideTheSpectrumOnlyWhenAsked) {
    const std::string spins = file("spins.dat", two_systems);
    run(spins, 2);
    ASSERT_EQ(stop_message, "");
    EXPECT_EQ(leftovers(dir, {"spins.dat", "quib.dat"}), std::vector<std::string>{});

    settings.active_element[1] = 1;  // protons
    settings.write_jcamp = settings.write_svg = settings.write_line_list = settings.write_peak_table = true;
    const std::string log = run(spins, 2);
    ASSERT_EQ(stop_message, "") << log;
    EXPECT_TRUE(
        in_order(log, {" spectrum on <" + spectrum().string() + ">", " writing output file ...", " done.",
                       " JCAMP-DX spectrum on <" + (dir / "quib.jdx").string() + ">",
                       " picture of the spectrum on <" + (dir / "quib.svg").string() + ">",
                       " line list on <" + (dir / "quib.lines").string() + ">",
                       " peaks, integrals and multiplets on <" + (dir / "quib.peaks").string() + ">", "All done."}))
        << log;
    EXPECT_EQ(leftovers(dir, {"spins.dat", "quib.dat", "quib.jdx", "quib.svg", "quib.lines", "quib.peaks"}),
              std::vector<std::string>{});
    // The title says what was simulated; no output named a solvent.
    const std::string jdx = slurp(dir / "quib.jdx");
    EXPECT_TRUE(jdx.starts_with("##TITLE=quib: simulated 1H NMR spectrum of the spin systems of spins.dat\n")) << jdx;
    EXPECT_NE(jdx.find("\n##SPECTROMETER/DATA SYSTEM=quib 0.1.0\n"), std::string::npos);
    EXPECT_EQ(jdx.find("SOLVENT"), std::string::npos);
    EXPECT_TRUE(slurp(dir / "quib.svg").ends_with("</svg>\n"));
    // The lone spin's line comes from system 1, the doublet from system 2 (in
    // the solver's order, pushed up by the second-order shift J^2/(2 dnu)).
    std::istringstream lines(slurp(dir / "quib.lines"));
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, "#        ppm              Hz     intensity  system");
    struct Record {
        double ppm, hz, intensity;
        int system;
    };
    const Record expected[] = {{2.0, 800.0, 3.0, 1}, {5.00877, 2003.5077, 0.5, 2}, {4.99127, 1996.5077, 0.5, 2}};
    for (const Record& e : expected) {
        Record r{};
        ASSERT_TRUE(lines >> r.ppm >> r.hz >> r.intensity >> r.system);
        EXPECT_NEAR(r.ppm, e.ppm, 1e-5);
        EXPECT_NEAR(r.hz, e.hz, 1e-3);
        EXPECT_NEAR(r.hz / 400.0, r.ppm, 1e-6);
        EXPECT_NEAR(r.intensity, e.intensity, 1e-6);
        EXPECT_EQ(r.system, e.system);
    }
    EXPECT_FALSE(lines >> header);
    // The groups of the prepared file: own spins only, the dummy splits.
    EXPECT_TRUE(slurp(dir / "quib.peaks")
                    .ends_with("# multiplets, first order, of the own spin groups of <" + spins +
                               ">, from high to low shift\nδ 5.00 (d, J = 7.0 Hz, 1H)\nδ 2.00 (s, 3H)\n"));
    EXPECT_NE(slurp(dir / "quib.peaks").find("the 4 own nuclei"), std::string::npos);
}

// Lines 0.0001 Hz wide over 200 ppm: quib.dat (the profile table) and the
// line list need only the lines and are written; what needs the full line
// shape (which would take 5e10 working points) is refused before any file is
// replaced, in a run with a record (Python's) as in the program.
TEST_F(SolvingStage, AFullLineShapeOutOfReachIsRefusedBeforeAnyFileIsReplaced) {
    const std::string spins = file("spins.dat", two_systems);
    settings.line_width = 0.0001;
    settings.range_min = -100.0;
    settings.range_max = 100.0;
    settings.write_line_list = true;
    file("quib.dat", "earlier run\n");
    std::string log = run(spins, 2);
    ASSERT_EQ(stop_message, "") << log;
    EXPECT_NE(slurp(spectrum()), "earlier run\n");
    EXPECT_EQ(leftovers(dir, {"spins.dat", "quib.dat", "quib.lines"}), std::vector<std::string>{});

    const struct {
        const char* what;
        bool RunSettings::*option;
    } needing[] = {{"-jdx", &RunSettings::write_jcamp},
                   {"-svg", &RunSettings::write_svg},
                   {"-peaks", &RunSettings::write_peak_table},
                   {"-fullshape", &RunSettings::full_shape},
                   {"a record", nullptr}};
    for (const auto& c : needing) {
        file("quib.dat", "earlier run\n");
        file("quib.lines", "earlier lines\n");
        if (c.option) settings.*c.option = true;
        RunRecord record;
        log = run(spins, 2, std::nullopt, nullptr, c.option ? nullptr : &record);
        if (c.option) settings.*c.option = false;
        EXPECT_EQ(stop_status, 1) << c.what << log;
        EXPECT_NE(stop_message.find(" Hz wide (-lw) over "), std::string::npos) << c.what << stop_message;
        EXPECT_NE(stop_message.find("cannot be computed"), std::string::npos) << c.what << stop_message;
        EXPECT_EQ(slurp(spectrum()), "earlier run\n") << c.what;
        EXPECT_EQ(slurp(dir / "quib.lines"), "earlier lines\n") << c.what;
        EXPECT_EQ(leftovers(dir, {"spins.dat", "quib.dat", "quib.lines"}), std::vector<std::string>{}) << c.what;
    }
}

// Textbook spin systems solved and read off as a chemist would, at 400 MHz
// with 1 Hz lines: a septet and a nonet beside the tall doublets of their
// methyls, an AB quartet (20 Hz apart, J 15 Hz), a first-order dd pattern
// and two protons coupled by 0.8 Hz. One integral per multiplet with its
// nuclei, labels that name what the maxima show. No resource file made an
// element active: the run observes 1H.
TEST_F(SolvingStage, TextbookSystemsGiveOneIntegralPerMultipletAndTheirLabels) {
    const std::string spins = file("textbook.dat",
                                   "           2\n"
                                   "    1     0.5      3.0000   0\n"
                                   "    6     0.5      1.2000   0\n"
                                   "    1    2      6.8000\n"
                                   "end\n"
                                   "           2\n"
                                   "    1     0.5      2.0000   0\n"
                                   "    8     0.5      0.9000   0\n"
                                   "    1    2      6.6000\n"
                                   "end\n"
                                   "           2\n"
                                   "    1     0.5      4.5000   0\n"
                                   "    1     0.5      4.4500   0\n"
                                   "    1    2    -15.0000\n"
                                   "end\n"
                                   "           3\n"
                                   "    1     0.5      7.0000   0\n"
                                   "    1     0.5      6.0000   0\n"
                                   "    1     0.5      5.0000   0\n"
                                   "    1    2     17.9000\n"
                                   "    1    3     11.7000\n"
                                   "    2    3      0.9000\n"
                                   "end\n"
                                   "           2\n"
                                   "    1     0.5      8.5000   0\n"
                                   "    1     0.5      8.0000   0\n"
                                   "    1    2      0.8000\n"
                                   "end\n");
    settings.write_peak_table = true;
    const std::string log = run(spins, 5);
    ASSERT_EQ(stop_message, "") << log;
    const std::string peaks = slurp(dir / "quib.peaks");
    EXPECT_TRUE(peaks.starts_with("# quib.peaks: maxima, integrals and multiplets of the simulated spectrum\n# 1H, "))
        << peaks;

    // The integration ranges, from high to low ppm: each holds its multiplet's lines.
    const std::size_t from = peaks.find("#       from          to    integral\n");
    ASSERT_NE(from, std::string::npos);
    std::istringstream ranges(peaks.substr(from + 37, peaks.find("#\n", from) - from - 37));
    const struct {
        double shift, nuclei;
    } expected[] = {{8.5, 1},   {8.0, 1}, {7.0, 1}, {6.0, 1}, {5.0, 1},
                    {4.475, 2}, {3.0, 1}, {2.0, 1}, {1.2, 6}, {0.9, 8}};
    for (const auto& e : expected) {
        double high = 0.0, low = 0.0, nuclei = 0.0;
        ASSERT_TRUE(ranges >> high >> low >> nuclei) << "the range at " << e.shift << "\n" << peaks;
        EXPECT_GT(high, e.shift) << peaks;
        EXPECT_LT(low, e.shift) << peaks;
        EXPECT_NEAR(nuclei, e.nuclei, 0.0051) << e.shift;
    }
    double extra = 0.0;
    EXPECT_FALSE(ranges >> extra) << peaks;
    // The septet's and the nonet's weak outer lines lie inside their ranges.
    const std::size_t septet = peaks.find("\n      3.0", from);
    ASSERT_NE(septet, std::string::npos) << peaks;
    EXPECT_GT(std::stod(peaks.substr(septet + 1, 12)), 3.0 + 3.0 * 6.8 / 400.0);

    EXPECT_TRUE(
        peaks.ends_with("δ 8.50 (d, J = 0.8 Hz, 1H)\n"
                        "δ 8.00 (d, J = 0.8 Hz, 1H)\n"
                        "δ 7.00 (dd, J = 17.9, 11.7 Hz, 1H)\n"
                        "δ 6.00 (dd, J = 17.9, 0.9 Hz, 1H)\n"
                        "δ 5.00 (dd, J = 11.7, 0.9 Hz, 1H)\n"
                        "δ 4.50, 4.45 (ABq, J = 15.0 Hz, 2H)\n"
                        "δ 3.00 (sept, J = 6.8 Hz, 1H)\n"
                        "δ 2.00 (non, J = 6.6 Hz, 1H)\n"
                        "δ 1.20 (d, J = 6.8 Hz, 6H)\n"
                        "δ 0.90 (d, J = 6.6 Hz, 8H)\n"))
        << peaks;
}

// A caller running quib in-process gets the spectrum, the lines, the systems
// and the peak table in memory, the same as the files hold, and no further
// file is written for it.
TEST_F(SolvingStage, RecordKeepsWhatTheFurtherFilesWouldHold) {
    const std::string spins = file("spins.dat", two_systems);
    settings.active_element[1] = 1;
    settings.intensity_offset = 0.5;
    RunRecord record;
    run(spins, 2, std::nullopt, nullptr, &record);
    ASSERT_EQ(stop_message, "");
    EXPECT_EQ(leftovers(dir, {"spins.dat", "quib.dat"}), std::vector<std::string>{});
    ASSERT_TRUE(record.filled);
    EXPECT_EQ(record.spectrum.values.size(), static_cast<std::size_t>(spectrum_points));
    EXPECT_EQ(record.intensity_offset, 0.5);
    EXPECT_EQ(record.lines.size(), 3u);
    EXPECT_EQ(record.lines[0].position, 800.0);  // Hz
    EXPECT_EQ(record.system_ends, (std::vector<std::size_t>{1, 3}));
    ASSERT_EQ(record.systems.size(), 2u);
    EXPECT_EQ(record.groups.size(), 2u);
    EXPECT_EQ(record.active_element, 1);
    const Spectrum s = read_spectrum(spectrum());
    // The values of quib.dat (its cut profile) beside the full line shape of the further files.
    const std::vector<float>& file_values = record.spectrum.file_values;
    ASSERT_EQ(file_values.size(), record.spectrum.values.size());
    const std::size_t peak =
        static_cast<std::size_t>(std::max_element(file_values.begin(), file_values.end()) - file_values.begin());
    EXPECT_NEAR(s.value[peak], file_values[peak] + 0.5, 1e-5 * s.value[peak]);

    settings.write_peak_table = true;
    run(spins, 2);
    ASSERT_EQ(stop_message, "");
    EXPECT_EQ(record.peak_table, slurp(dir / "quib.peaks"));
}

TEST_F(SolvingStage, PeakTableOfTheComputedPathDescribesTheAveragedSystem) {
    // The averaged system, an ethyl group, and its two sub-systems, each with
    // the other group as a dummy spin.
    file("tmpquib_full.av",
         "           2\n"
         "    3     0.5      1.2500   0\n"
         "    2     0.5      4.1200   0\n"
         "    2    1      7.1000\n"
         "end\n");
    const std::string frag = file("tmpquib_frag.av",
                                  "2\n3 0.5 1.25 0\n2 0.5 4.12 1\n2 1 7.1\nend\n"
                                  "2\n2 0.5 4.12 0\n3 0.5 1.25 1\n2 1 7.1\nend\n");
    const std::vector<double> averaged = {1.25, 4.12};
    settings.active_element[1] = 1;
    settings.write_peak_table = true;
    std::string log = run(frag, 2, averaged);
    ASSERT_EQ(stop_message, "") << log;
    const std::string peaks = slurp(dir / "quib.peaks");
    EXPECT_NE(peaks.find("the 5 own nuclei"), std::string::npos);
    EXPECT_TRUE(peaks.ends_with("<" + (dir / "tmpquib_full.av").string() +
                                ">, from high to low shift\nδ 4.12 (q, J = 7.1 Hz, 2H)\nδ 1.25 (t, J = 7.1 Hz, 3H)\n"))
        << peaks;

    fs::remove(dir / "tmpquib_full.av");
    log = run(frag, 2, averaged);
    EXPECT_EQ(stop_message, "the averaged spin system <" + (dir / "tmpquib_full.av").string() + "> is missing");
}

// A file that cannot be written stops the run naming it; the files before it
// are complete and no temporary file stays.
TEST_F(SolvingStage, AFurtherFileThatCannotBeWrittenStopsTheRun) {
    fs::create_directories(dir / "quib.lines");
    settings.write_jcamp = settings.write_line_list = true;
    run(file("spins.dat", two_systems), 2);
    EXPECT_EQ(stop_message, "cannot write the line list <" + (dir / "quib.lines").string() + ">: Is a directory");
    EXPECT_EQ(stop_status, 1);
    EXPECT_TRUE(slurp(dir / "quib.jdx").ends_with("##END=\n"));
    EXPECT_EQ(leftovers(dir, {"spins.dat", "quib.dat", "quib.jdx", "quib.lines"}), std::vector<std::string>{});
}

// The binary on the bundled example: "-f" with the example's resource file
// and ensemble list; then "-chk" and a broken file in the same directory.
TEST(SolvingStageRun, BundledExampleRunsEndToEnd) {
    const fs::path example = fs::path(QUIB_SOURCE_DIR) / "examples" / "prepared";
    if (!fs::exists(example / "spins.dat"))
        GTEST_SKIP() << "no bundled example: " << (example / "spins.dat").string() << " not present";
    const fs::path work = fs::temp_directory_path() / ("quib_example_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* f : {".quibrc", "quib_pelk", "spins.dat"}) fs::copy_file(example / f, work / f);
    std::ofstream(work / "broken.dat") << "2\n1 0.5 1.0 0\n1 0.5 2.0 0\n3 1 7.0\nend\n";

    // Runs quib in the work directory; returns the exit status and the log.
    auto quib = [&](const std::string& args, std::string& log) {
        const std::string cmd = "cd '" + work.string() + "' && '" + QUIB_BINARY + "' " + args + " > run.log 2>&1";
        const int status = std::system(cmd.c_str());
        std::ifstream in(work / "run.log");
        std::stringstream s;
        s << in.rdbuf();
        log = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string log;
    EXPECT_EQ(quib("-f spins.dat 2 -chk", log), 0) << log;
    EXPECT_TRUE(log.size() > 18 && log.substr(log.size() - 18) == "input check done.\n") << log;
    EXPECT_FALSE(fs::exists(work / "quib.dat"));

    EXPECT_EQ(quib("-f broken.dat 1", log), 1) << log;
    EXPECT_NE(log.find("read error: file <broken.dat>, block 1, line 4: coupling between spins 3 and 1, the system "
                       "has 2 spins (does the count line match the spin records?)\n"),
              std::string::npos)
        << log;

    EXPECT_EQ(quib("-f spins.dat 2 -mf 400", log), 0) << log;
    EXPECT_TRUE(in_order(log, {"          spinsystem  1 with  3 spins", "          spinsystem  2 with  2 spins",
                               " spectrum on <quib.dat>", "All done."}))
        << log;
    EXPECT_EQ(fs::file_size(work / "quib.dat"), 81'000'000u);
    fs::remove_all(work);
}

}  // namespace
}  // namespace quib
