// End-to-end runs of the computed path: the quib binary in small working
// directories (coord, .quibrc, quib_pelk, quib_rotamer, CONF<n>/NMR/...),
// from the quantum-chemistry outputs to tmpquib_full.av, tmpquib_frag.av and
// quib.dat.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/spin_system.h"
#include "driver/computed_path.h"
#include "run_binary.h"
#include "spins/rotamer_file.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

constexpr double frequency_mhz = 400.0;  // MHz, from the resource file below

// Hydrogen active (reference shielding 31.8 ppm), carbon inactive, oxygen
// flagged acidic on line 1.
constexpr const char* quibrc =
    "8\n"
    "PELK mf= 400.0 lw= 1.0 T= 298.15\n"
    "# Z  reference shielding  reference shift  active\n"
    "1   31.8   0.0   1\n"
    "6  182.5   0.0   0\n";

constexpr const char* one_conformer = "# on conf rotconf pop E Gsolv RRHO gi\n1 1 1 1.0 -100.0 0.0 0.0 1.0\n";

std::string qc_fixture(const std::string& rel) {
    return std::string(QUIB_SHARED_DIR) + "/fixtures/qc/" + rel;
}

using Result = testing_support::RunResult;
using testing_support::last_line;

bool has(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

// Every text appears in the log, each after the one before it.
void expect_in_order(const std::string& log, std::initializer_list<std::string> texts) {
    std::size_t at = 0;
    for (const std::string& t : texts) {
        const std::size_t found = log.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing (in this order): \"" << t << "\"\n" << log;
        at = found + t.size();
    }
}

// The averaged spin system as written to tmpquib_full.av (1-based tables).
struct Averaged {
    int n = 0;
    std::vector<int> nuclei{0};
    std::vector<double> shift{0.0};
    std::vector<double> couplings{0.0};  // packed by lin
    double J(int a, int b) const { return couplings[lin(a, b)]; }
};

Averaged read_averaged(const fs::path& path) {
    std::ifstream in(path);
    Averaged av;
    EXPECT_TRUE(in >> av.n) << path;
    av.nuclei.resize(av.n + 1);
    av.shift.resize(av.n + 1);
    av.couplings.assign(npair(av.n) + 1, 0.0);
    for (int k = 1; k <= av.n; ++k) {
        double spin = 0.0;
        int flag = 0;
        in >> av.nuclei[k] >> spin >> av.shift[k] >> flag;
    }
    std::string line;
    while (std::getline(in, line) && line.find("end") == std::string::npos) {
        std::istringstream ls(line);
        int a = 0, b = 0;
        double j = 0.0;
        if (ls >> a >> b >> j) av.couplings[lin(a, b)] = j;
    }
    EXPECT_TRUE(in) << path << ": no end line";
    return av;
}

// Half the width of a first-order multiplet of spin s, in Hz.
double half_spread(const Averaged& av, int s) {
    double sum = 0.0;
    for (int t = 1; t <= av.n; ++t)
        if (t != s) sum += av.nuclei[t] * std::fabs(av.J(s, t));
    return 0.5 * sum;
}

// Spins whose multiplet windows overlap form one group of peaks.
struct Window {
    double lo, hi;  // ppm
    int nuclei;
    double max = 0.0, area = 0.0;  // filled by the scan
};

std::vector<Window> windows_of(const Averaged& av, double pad_hz) {
    std::vector<Window> w;
    for (int s = 1; s <= av.n; ++s) {
        const double half = (half_spread(av, s) + pad_hz) / frequency_mhz;
        w.push_back({av.shift[s] - half, av.shift[s] + half, av.nuclei[s]});
    }
    std::sort(w.begin(), w.end(), [](const Window& a, const Window& b) { return a.lo < b.lo; });
    std::vector<Window> merged;
    for (const Window& x : w) {
        if (!merged.empty() && x.lo <= merged.back().hi) {
            merged.back().hi = std::max(merged.back().hi, x.hi);
            merged.back().nuclei += x.nuclei;
        } else {
            merged.push_back(x);
        }
    }
    return merged;
}

// One pass over quib.dat: the strongest point, and per window its highest
// point and its summed intensity; the highest point outside all windows.
struct Scan {
    long records = 0;
    double max = 0.0, max_at = 0.0, outside_max = 0.0, total = 0.0;
};

Scan scan_spectrum(const fs::path& path, std::vector<Window>& windows) {
    Scan sc;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return sc;
    std::string text(fs::file_size(path), '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    const char* p = text.c_str();
    std::size_t w = 0;  // positions grow, so the current window only moves forward
    for (;;) {
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        if (end == p) break;
        p = end;
        const double y = std::strtod(p, &end);
        if (end == p) break;
        p = end;
        ++sc.records;
        sc.total += y;
        if (y > sc.max) sc.max = y, sc.max_at = x;
        while (w < windows.size() && x > windows[w].hi) ++w;
        if (w < windows.size() && x >= windows[w].lo) {
            windows[w].max = std::max(windows[w].max, y);
            windows[w].area += y;
        } else {
            sc.outside_max = std::max(sc.outside_max, y);
        }
    }
    return sc;
}

// quib.dat has its peaks where the averaged shifts say: the strongest point
// lies within the first-order multiplet of a spin (plus 2 Hz), every group
// of spins shows a peak, nothing stands outside the groups, and the groups
// share the intensity in proportion to their nuclei.
void expect_peaks_at_shifts(const fs::path& dir) {
    const Averaged av = read_averaged(dir / "tmpquib_full.av");
    ASSERT_GT(av.n, 0);
    std::vector<Window> windows = windows_of(av, 6.0);
    const Scan sc = scan_spectrum(dir / "quib.dat", windows);
    EXPECT_EQ(sc.records, 3'000'000);
    ASSERT_GT(sc.max, 0.0);

    double nearest = 1e30;
    for (int s = 1; s <= av.n; ++s)
        nearest = std::min(nearest, std::fabs(sc.max_at - av.shift[s]) * frequency_mhz - half_spread(av, s));
    EXPECT_LE(nearest, 2.0) << "strongest point at " << sc.max_at << " ppm";

    EXPECT_LE(sc.outside_max, 0.02 * sc.max) << "a peak away from every averaged shift";
    int nuclei = 0;
    double inside = 0.0;
    for (const Window& w : windows) nuclei += w.nuclei, inside += w.area;
    EXPECT_GT(inside, 0.9 * sc.total);
    for (const Window& w : windows) {
        SCOPED_TRACE("window " + std::to_string(w.lo) + " .. " + std::to_string(w.hi) + " ppm");
        EXPECT_GE(w.max, 0.05 * sc.max);
        EXPECT_NEAR(w.area / inside, static_cast<double>(w.nuclei) / nuclei, 0.05);
    }
}

// A temporary working directory with HOME pointing at it, and runs of the
// binary inside it.
class QuibRun : public testing_support::ScratchDirectoryTest {
  protected:
    QuibRun() : ScratchDirectoryTest("quib_e2e_") {}

    bool exists(const std::string& name) const { return fs::exists(dir / name); }

    // One rotamer (the reference) per conformer: every map is the identity.
    void write_rotamers(int atom_count, int conformer_count) {
        const std::vector<RotamerTables> conformers(conformer_count,
                                                    RotamerTables{std::vector<double>(npair(atom_count), 0.0)});
        write_rotamer_file((dir / "quib_rotamer").string(), conformers);
    }

    Result quib(const std::string& args) { return testing_support::run_quib(dir, args); }
};

// ---------------------------------------------------------------------------
// One run per source program.

// Acetaldehyde, xyz layout in Angstrom: methyl C, carbonyl C, O, aldehyde H,
// three methyl H.
constexpr const char* acetaldehyde_xyz =
    "7\nacetaldehyde\n"
    "C   0.000   0.000   0.000\n"
    "C   1.500   0.000   0.000\n"
    "O   2.100   1.050   0.000\n"
    "H   2.050  -0.950   0.000\n"
    "H  -0.360   1.020   0.000\n"
    "H  -0.360  -0.510   0.883\n"
    "H  -0.360  -0.510  -0.883\n";

// Shieldings of the 7 atoms, then couplings (the C-H one is masked away).
constexpr const char* acetaldehyde_nmrprop =
    "1 150.0\n2 -10.0\n3 -300.0\n4 22.1\n5 29.6\n6 29.6\n7 29.6\n"
    "4 5 2.9\n4 6 2.9\n4 7 2.9\n5 6 -12.0\n5 7 -12.0\n6 7 -12.0\n1 4 26.0\n";

// The methyl hydrogens 5, 6, 7 are chemically and magnetically equivalent.
std::string acetaldehyde_nucinfo() {
    std::string groups;
    for (int n = 1; n <= 7; ++n)
        groups += n >= 5 ? std::to_string(n) + " 3\n5 6 7\n" : std::to_string(n) + " 1\n" + std::to_string(n) + "\n";
    return "7\n" + groups + groups;
}

// Acetylene shieldings for the ADF couplings, in a TURBOMOLE-style control.
constexpr const char* acetylene_control =
    "$title\n"
    "$nmr dft shielding constants\n"
    "#   NO. TYPE   MULT.     ISOTROPIC        ANISOTROPIC  dD/dB-CONTRIBUTION\n"
    "     1   c       1       120.00000000       150.00000000      -140.00000000\n"
    "     2   c       1       120.00000000       150.00000000      -140.00000000\n"
    "     3   h       1        29.90000000         6.00000000        -7.00000000\n"
    "     4   h       1        29.50000000         6.00000000        -7.00000000\n"
    "$end\n";

struct SourceCase {
    std::string name;
    std::string option;
    int atom_count;
    std::string coord;                                       // fixture path, or "" for the hand-written one
    bool retitle;                                            // copy coord with a plain comment line (see below)
    std::vector<std::pair<std::string, std::string>> links;  // CONF1/NMR file -> fixture path
    std::vector<std::pair<std::string, std::string>> files;  // hand-written files
    std::vector<std::string> reader_lines;
    int spin_count;
    std::vector<double> shifts;  // expected averaged shifts, when known exactly
    double j21;                  // expected J(2,1) of the averaged file, when shifts are given
};

std::ostream& operator<<(std::ostream& os, const SourceCase& c) {
    return os << c.name;
}

const std::vector<SourceCase> source_cases = {
    {"tm",
     "-tm",
     20,
     "turbomole/dvb_nmr/coord",
     false,
     {{"control", "turbomole/dvb_nmr/control"},
      {"coord", "turbomole/dvb_nmr/coord"},
      {"escf.out", "turbomole/dvb_coupling_nmr/escf.out"}},
     {},
     {"reading CONF1/NMR/control", "reading from CONF1/NMR/escf.out"},
     10,
     {},
     0.0},
    {"orca",
     "-orca",
     20,
     "orca/dvb.xyz",
     false,
     {{"orcaS.out", "orca/dvb_coupling_nmr_orca5.0.4.out"}, {"orcaJ.out", "orca/dvb_coupling_nmr_orca5.0.4.out"}},
     {},
     {"reading CONF1/NMR/orcaS.out", "reading CONF1/NMR/orcaJ.out"},
     10,
     {},
     0.0},
    {"adf",
     "-adf",
     4,
     "adf/c2h2.xyz",
     true,
     {{"adf.out", "adf/adf-c2h2-cpl.out"}},
     {{"CONF1/NMR/control", acetylene_control}},
     {"reading CONF1/NMR/control", "reading CONF1/NMR/adf.out"},
     2,
     {1.9, 2.3},
     6.031},
    {"gauss",
     "-gauss",
     20,
     "gaussian/dvb.xyz",
     false,
     {{"g.out", "gaussian/dvb_nmr_g16.log"}},
     {},
     {"Reading <CONF1/NMR/g.out> for sigma", "Reading <CONF1/NMR/g.out> for J"},
     10,
     {},
     0.0},
    {"plain",
     "-plain",
     7,
     "",
     false,
     {},
     {{"coord", acetaldehyde_xyz},
      {"CONF1/NMR/nmrprop.dat", acetaldehyde_nmrprop},
      {"quib_nucinfo", acetaldehyde_nucinfo()}},
     {"reading from CONF1/NMR/nmrprop.dat", "reading from CONF1/NMR/nmrprop.dat"},
     2,
     {9.7, 2.2},
     2.9},
};

// A working directory for one conformer of a source case.
class SourceDir : public QuibRun {
  protected:
    // False (and nothing written) when the case needs the shared fixtures
    // and they are absent.
    bool prepare(const SourceCase& c) {
        const bool uses_fixtures = !c.coord.empty() || !c.links.empty();
        if (uses_fixtures && !fs::exists(qc_fixture(""))) return false;
        write(".quibrc", quibrc);
        write("quib_pelk", one_conformer);
        if (c.retitle) {
            // The number scanner finds exactly three numbers in the comment line
            // of c2h2.xyz, so the atom count would take it for an atom and the
            // coordinate reader would stop; the atom lines are used as they stand.
            std::ifstream in(qc_fixture(c.coord));
            std::string text, line;
            for (int k = 1; std::getline(in, line); ++k) text += (k == 2 ? std::string("acetylene") : line) + "\n";
            write("coord", text);
        } else if (!c.coord.empty()) {
            link("coord", qc_fixture(c.coord));
        }
        for (const auto& [name, target] : c.links) link("CONF1/NMR/" + name, qc_fixture(target));
        for (const auto& [name, text] : c.files) write(name, text);
        write_rotamers(c.atom_count, 1);
        return true;
    }
};

class SourceRun : public SourceDir, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceRun, SpectrumHasItsPeaksAtTheAveragedShifts) {
    const SourceCase& c = GetParam();
    if (!prepare(c)) GTEST_SKIP() << "no quantum-chemistry fixtures under " << qc_fixture("");

    const Result r = quib(c.option);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(last_line(r.log), "All done.");
    expect_in_order(r.log, {"reading J/sigma data for conformer  1", c.reader_lines[0], c.reader_lines[1],
                            "writing spin system data for this confomer to tmpquib.1", "average over conformers",
                            "building sub-systems", "=== FRAGMENTED SYSTEM ===", "spinsystem  1 with",
                            "spectrum on <quib.dat>", "All done."});
    EXPECT_TRUE(exists("tmpquib.1"));
    EXPECT_TRUE(exists("tmpquib_frag.av"));

    const Averaged av = read_averaged(dir / "tmpquib_full.av");
    EXPECT_EQ(av.n, c.spin_count);
    for (int s = 1; s <= av.n; ++s) {
        EXPECT_GT(av.shift[s], 0.0) << "spin " << s;  // shieldings became 1H shifts
        EXPECT_LT(av.shift[s], 12.0) << "spin " << s;
    }
    if (!c.shifts.empty()) {
        ASSERT_EQ(av.n, static_cast<int>(c.shifts.size()));
        for (int s = 1; s <= av.n; ++s) EXPECT_NEAR(av.shift[s], c.shifts[s - 1], 1e-4) << "spin " << s;
        EXPECT_NEAR(av.J(2, 1), c.j21, 1e-4);
    }
    expect_peaks_at_shifts(dir);
}

INSTANTIATE_TEST_SUITE_P(EachSource, SourceRun, testing::ValuesIn(source_cases),
                         [](const testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

// The ten dvb hydrogens in blocks smaller than the system: molecule scheme
// with -max_system_size 4 (four blocks with dummies), atom-centred scheme with -max_system_size 6
// (ten blocks of one own spin and five dummies).
TEST_F(SourceDir, SmallBlocksKeepThePeaksAtTheAveragedShifts) {
    if (!prepare(source_cases[1])) GTEST_SKIP() << "no quantum-chemistry fixtures under " << qc_fixture("");
    struct Case {
        std::string args;
        std::string last_block;
    } cases[] = {{"-orca -mss 4", "spinsystem  4 with  4 spins"},
                 {"-orca -afrag -mss 6", "spinsystem  10 with  6 spins"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = quib(c.args);
        ASSERT_EQ(r.status, 0) << r.log;
        expect_in_order(r.log, {"=== FRAGMENTED SYSTEM ===", c.last_block, "All done."});
        expect_peaks_at_shifts(dir);
    }
}

// ---------------------------------------------------------------------------
// Runs on methanol from nmrprop.dat: the O-H hydrogen (atom 3) lies 0.97 A
// from the oxygen, which .quibrc flags as acidic.

constexpr const char* methanol_xyz =
    "6\nmethanol\n"
    "C   0.000   0.000   0.000\n"
    "O   1.430   0.000   0.000\n"
    "H   1.430   0.970   0.000\n"
    "H  -0.363   1.027   0.000\n"
    "H  -0.363  -0.513   0.889\n"
    "H  -0.363  -0.513  -0.889\n";

// Methyl hydrogens at 31.8 ppm minus their shielding, O-H at 1.5 ppm; J(OH, CH3) 5.0 Hz,
// geminal -10.5 Hz.
std::string methanol_nmrprop(double methyl_shielding) {
    const std::string m = std::to_string(methyl_shielding);
    return "1 140.0\n2 300.0\n3 30.3\n4 " + m + "\n5 " + m + "\n6 " + m + "\n" +
           "3 4 5.0\n3 5 5.0\n3 6 5.0\n4 5 -10.5\n4 6 -10.5\n5 6 -10.5\n";
}

class MethanolRun : public QuibRun {
  protected:
    // quib_pelk lines "1 n n pop ..." for conformers 1..; each gets its own
    // CONF<n>/NMR/nmrprop.dat.
    void prepare(const std::vector<std::pair<double, double>>& pop_and_methyl_shielding,
                 const std::string& rc = quibrc) {
        write(".quibrc", rc);
        write("coord", methanol_xyz);
        std::string pelk = "# on conf rotconf pop E Gsolv RRHO gi\n";
        int n = 0;
        for (const auto& [pop, sigma] : pop_and_methyl_shielding) {
            ++n;
            pelk += "1 " + std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(pop) + " -100.0 0 0 1\n";
            write("CONF" + std::to_string(n) + "/NMR/nmrprop.dat", methanol_nmrprop(sigma));
        }
        write("quib_pelk", pelk);
        write_rotamers(6, n);
    }
};

TEST_F(MethanolRun, AcidicHydrogenIsRemovedUnlessAcidIsGiven) {
    prepare({{1.0, 28.4}});
    Result r = quib("-plain -onlyshifts");
    ASSERT_EQ(r.status, 0) << r.log;
    expect_in_order(r.log, {" removing acidic XH  3\n", "reading J/sigma data for conformer  1"});
    Averaged av = read_averaged(dir / "tmpquib_full.av");
    ASSERT_EQ(av.n, 3);  // the three methyl hydrogens
    for (int s = 1; s <= 3; ++s) EXPECT_NEAR(av.shift[s], 3.4, 1e-4);

    r = quib("-plain -onlyshifts -acid");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_FALSE(has(r.log, "removing acidic XH"));
    av = read_averaged(dir / "tmpquib_full.av");
    ASSERT_EQ(av.n, 4);
    EXPECT_NEAR(av.shift[1], 1.5, 1e-4);  // atom 3, the O-H hydrogen
}

TEST_F(MethanolRun, OnlyShiftsEndsAfterTheShiftAverage) {
    // ADF source with shieldings in control and no adf.out: the coupling
    // reader would stop on the missing file, so reaching the end shows it
    // was never called. Once from the command line, once from "J= off".
    struct Case {
        std::string rc;
        std::string args;
    } cases[] = {
        {quibrc, "-adf -onlyshifts"},
        {"8\nPELK mf= 400.0 J= off\nheader\n1 31.8 0.0 1\n6 182.5 0.0 0\n", "-adf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(dir);
        fs::create_directories(dir);
        prepare({{1.0, 28.4}}, c.rc);
        write("CONF1/NMR/control",
              "$nmr shielding constants\nheader\n 1 c 1 140.0\n 2 o 1 300.0\n 3 h 1 30.3\n"
              " 4 h 1 28.4\n 5 h 1 28.4\n 6 h 1 28.4\n$end\n");
        const Result r = quib(c.args + " -acid");
        EXPECT_EQ(r.status, 0) << r.log;
        expect_in_order(r.log, {"reading CONF1/NMR/control", "average over conformers",
                                " Stopped after shift averaging, requested by user.\nAll done.\n"});
        EXPECT_EQ(last_line(r.log), "All done.");
        EXPECT_FALSE(has(r.log, "adf.out"));
        EXPECT_FALSE(has(r.log, "building sub-systems"));
        EXPECT_FALSE(exists("quib.dat"));
        EXPECT_FALSE(exists("tmpquib_frag.av"));
        const Averaged av = read_averaged(dir / "tmpquib_full.av");
        ASSERT_EQ(av.n, 4);
        EXPECT_NEAR(av.shift[1], 1.5, 1e-4);
        EXPECT_NEAR(av.shift[2], 3.4, 1e-4);
        for (std::size_t p = 1; p < av.couplings.size(); ++p) EXPECT_EQ(av.couplings[p], 0.0) << "slot " << p;
    }
}

// ADF couplings of an AMS-era output: the AMS driver's atoms table is
// checked against coord atom by atom; a coupling run alone, which lists its
// atoms only in ADF's internal order, by the atoms of every element; an
// output listing no atoms is not checked (a warning) but read.
TEST_F(MethanolRun, AdfOutputsOfAmsAreCheckedAgainstCoordWhereTheyListTheAtoms) {
    const auto ams_atoms = [](const char* first, const char* second) {
        return std::string(
                   " *   Amsterdam Modeling Suite (AMS)              2023.101                      *\n"
                   "--------\nGeometry\n--------\nFormula: CH4O\nAtoms\n"
                   "  Index Symbol   x (angstrom)   y (angstrom)   z (angstrom)\n"
                   "      1      ") +
               first + "     0.00000000     0.00000000     0.00000000\n      2      " + second +
               "     1.43000000     0.00000000     0.00000000\n"
               "      3      H     1.43000000     0.97000000     0.00000000\n"
               "      4      H    -0.36300000     1.02700000     0.00000000\n"
               "      5      H    -0.36300000    -0.51300000     0.88900000\n"
               "      6      H    -0.36300000    -0.51300000    -0.88900000\n"
               " \nTotal System Charge             0.00000\n";
    };
    const auto cpl_atoms = [](const char* first, const char* second) {
        std::string block =
            " ==========================================\n"
            " Nuclear Coordinates and internal numbering\n"
            " ==========================================\n  \n";
        const char* elements[] = {first, second, "H", "H", "H", "H"};
        for (int k = 1; k <= 6; ++k)
            block += "  " + std::string(elements[k - 1]) + "  (  " + std::to_string(k) + "):   0.0000   0.0000   " +
                     std::to_string(k) + ".0000\n";
        return block + "\n";
    };
    std::string couplings;
    for (const auto& [a, b, j] : {std::tuple{3, 4, 5.0}, {3, 5, 5.0}, {3, 6, 5.0}}) {
        couplings += " Atom input numbers in the ADF calculation:  H(" + std::to_string(a) + ") perturbing  H(" +
                     std::to_string(b) +
                     ")\n total calculated spin-spin coupling:\n  isotropic    k=  0.4   j=  " + std::to_string(j) +
                     "\n";
    }
    couplings += "\n NORMAL TERMINATION\n";  // the run ended as ADF ends
    struct Case {
        std::string adf_out;
        int status;
        std::string message;
    } cases[] = {
        {ams_atoms("C", "O") + couplings, 0, "All done."},
        {ams_atoms("O", "C") + couplings, 1, "atom 1 is C in coord but O in CONF1/NMR/adf.out"},
        {cpl_atoms("O", "C") + couplings, 0,
         "note: CONF1/NMR/adf.out lists its atoms in ADF's internal order: their number and elements match coord"},
        {cpl_atoms("C", "C") + couplings, 1, "coord holds H4 C1 O1, CONF1/NMR/adf.out H4 C2"},
        {couplings, 0, "warning: CONF1/NMR/adf.out holds no atoms table quib reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove_all(dir);
        fs::create_directories(dir);
        prepare({{1.0, 28.4}});
        write("CONF1/NMR/control",
              "$nmr shielding constants\nheader\n 1 c 1 140.0\n 2 o 1 300.0\n 3 h 1 30.3\n"
              " 4 h 1 28.4\n 5 h 1 28.4\n 6 h 1 28.4\n$end\n");
        write("CONF1/NMR/adf.out", c.adf_out);
        const Result r = quib("-adf -acid");
        EXPECT_EQ(r.status, c.status) << r.log;
        EXPECT_TRUE(has(r.log, c.message)) << r.log;
        if (c.status == 0) EXPECT_NEAR(read_averaged(dir / "tmpquib_full.av").J(2, 1), 5.0, 1e-4);
    }
}

TEST_F(MethanolRun, ConformerBelowPthrIsReadButLeftOutOfTheAverage) {
    // Conformer 2 (4.4 ppm) would move the methyl shift from 3.4 to 3.6 ppm.
    prepare({{0.8, 28.4}, {0.2, 27.4}});
    const Result r = quib("-plain -acid -pthr 0.3");
    ASSERT_EQ(r.status, 0) << r.log;
    expect_in_order(r.log, {"reading J/sigma data for conformer  1", "reading from CONF1/NMR/nmrprop.dat",
                            " Population below pthr\n", "reading J/sigma data for conformer  2",
                            "reading from CONF2/NMR/nmrprop.dat", "average over conformers",
                            "conformer 1 (normalized) population :   0.800", "All done."});
    EXPECT_EQ(r.log.find("Population below pthr"), r.log.rfind("Population below pthr"));  // only conformer 2
    EXPECT_FALSE(has(r.log, "conformer 2 (normalized) population"));
    EXPECT_TRUE(exists("tmpquib.2"));
    const Averaged av = read_averaged(dir / "tmpquib_full.av");
    ASSERT_EQ(av.n, 4);
    for (int s = 2; s <= 4; ++s) EXPECT_NEAR(av.shift[s], 3.4, 1e-4) << "spin " << s;
}

TEST_F(MethanolRun, SwitchedOffConformersAreNeitherReadNorAveraged) {
    // Conformers 2 and 4 are switched off and have no directories; the
    // others have equal free energies, so each gets a third.
    prepare({{0.2, 28.4}, {0.2, 0.0}, {0.2, 28.1}, {0.2, 0.0}, {0.2, 27.8}});
    fs::remove_all(dir / "CONF2");
    fs::remove_all(dir / "CONF4");
    write("quib_pelk",
          "# on conf rotconf pop E Gsolv RRHO gi\n"
          "1 1 1 0.2 -100.0 0 0 1\n0 2 2 0.2 -100.0 0 0 1\n1 3 3 0.2 -100.0 0 0 1\n"
          "0 4 4 0.2 -100.0 0 0 1\n1 5 5 0.2 -100.0 0 0 1\n");
    const Result r = quib("-plain -acid -onlyshifts");
    ASSERT_EQ(r.status, 0) << r.log;
    expect_in_order(
        r.log,
        {"Considering conformers: 3", "reading J/sigma data for conformer  1", "reading J/sigma data for conformer  3",
         "reading J/sigma data for conformer  5", "conformer 1 (normalized) population :   0.333",
         "conformer 3 (normalized) population :   0.333", "conformer 5 (normalized) population :   0.333"});
    EXPECT_FALSE(has(r.log, "conformer  2\n"));
    EXPECT_FALSE(has(r.log, "conformer  4\n"));
    const Averaged av = read_averaged(dir / "tmpquib_full.av");
    ASSERT_EQ(av.n, 4);
    EXPECT_NEAR(av.shift[1], 1.5, 1e-4);
    for (int s = 2; s <= 4; ++s) EXPECT_NEAR(av.shift[s], 3.7, 1e-4) << "spin " << s;  // (3.4 + 3.7 + 4.0) / 3
}

TEST_F(MethanolRun, NoFragmentation) {
    prepare({{1.0, 28.4}});
    // Four spins with -acid: too many for -max_system_size 3 without fragmentation.
    Result r = quib("-plain -acid -nofrag -mss 3");
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_EQ(last_line(r.log),
              "the averaged system has 4 spins and the limit is 3: fragment it (-mfrag or -afrag) or raise -mss "
              "(at most 16)");
    EXPECT_FALSE(exists("tmpquib_frag.av"));
    EXPECT_FALSE(exists("quib.dat"));

    // Within the limit: the averaged file is solved as one system.
    r = quib("-plain -acid -nofrag");
    ASSERT_EQ(r.status, 0) << r.log;
    expect_in_order(r.log,
                    {"building sub-systems", "=== DOING FULL SYSTEM ===", "spinsystem  1 with  4 spins", "All done."});
    EXPECT_FALSE(has(r.log, "J neighbors of spin"));
    EXPECT_FALSE(has(r.log, "spinsystem  2"));
    EXPECT_FALSE(exists("tmpquib_frag.av"));
    expect_peaks_at_shifts(dir);
}

TEST_F(MethanolRun, CscalScalesEveryCouplingOnlyWhenGiven) {
    prepare({{1.0, 28.4}});
    // -scheme_choice -1 ends the run after the report: the averaged file is all we need.
    Result r = quib("-plain -acid -fragss -1");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_FALSE(has(r.log, "couplings are scaled"));
    const Averaged plain = read_averaged(dir / "tmpquib_full.av");

    r = quib("-plain -acid -fragss -1 -cscal 2.0");
    ASSERT_EQ(r.status, 0) << r.log;
    expect_in_order(r.log, {"spin-spin coupling scal factor         :    2.00", " all couplings are scaled by 2",
                            "reading J/sigma data for conformer  1"});
    const Averaged scaled = read_averaged(dir / "tmpquib_full.av");

    ASSERT_EQ(plain.n, 4);
    ASSERT_EQ(scaled.n, 4);
    EXPECT_NEAR(plain.J(2, 1), 5.0, 1e-4);  // as read: the default 1.07 is not applied
    EXPECT_NEAR(plain.J(3, 2), -10.5, 1e-4);
    for (std::size_t p = 1; p < plain.couplings.size(); ++p)
        EXPECT_NEAR(scaled.couplings[p], 2.0 * plain.couplings[p], 1e-4);
    for (int s = 1; s <= 4; ++s) EXPECT_EQ(scaled.shift[s], plain.shift[s]);
}

TEST_F(MethanolRun, NegativeFragssReportsAndStops) {
    prepare({{1.0, 28.4}});
    const Result r = quib("-plain -acid -fragss -1");
    EXPECT_EQ(r.status, 0) << r.log;
    expect_in_order(r.log, {"building sub-systems", "selected scheme", "system  largest neglected JAB"});
    EXPECT_EQ(last_line(r.log), "normal termination");
    EXPECT_FALSE(has(r.log, "=== FRAGMENTED SYSTEM ==="));
    EXPECT_TRUE(exists("tmpquib_full.av"));
    EXPECT_FALSE(exists("tmpquib_frag.av"));
    EXPECT_FALSE(exists("tmpquibss"));
    EXPECT_FALSE(exists("quib.dat"));
}

TEST_F(MethanolRun, MissingOrEmptyCoordStops) {
    struct Case {
        const char* coord;  // nullptr: no file
        std::string last;
    } cases[] = {
        {nullptr,
         "ERROR: File <coord> is missing! Need this information for nat, neighborlist, atomtype, nmr activenuclei, "
         "obonded nuclei!"},
        {"", "ERROR: File <coord> is empty!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        prepare({{1.0, 28.4}});
        fs::remove(dir / "coord");
        if (c.coord) write("coord", c.coord);
        const Result r = quib("-plain");
        EXPECT_EQ(r.status, 1) << r.log;
        EXPECT_EQ(last_line(r.log), c.last);
        EXPECT_FALSE(has(r.log, "reading from quib_pelk"));
        EXPECT_FALSE(exists("tmpquib.1"));
    }
}

TEST(ConformerPath, NamesTheFileInTheConformersNmrDirectory) {
    EXPECT_EQ(conformer_file_path(12, "orcaS.out"), "CONF12/NMR/orcaS.out");
    EXPECT_EQ(conformer_file_path(1, "g.out   "), "CONF1/NMR/g.out");
    EXPECT_EQ(conformer_file_path(100, "control"), "CONF100/NMR/control");
}

}  // namespace
}  // namespace quib
