// Atoms, geometry and energy of the real outputs: every program's geometry
// against the xyz file derived from it, and its final energy as printed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/stop.h"
#include "input/elements.h"
#include "reader_testing.h"
#include "readers/output_atoms.h"

namespace quib {
namespace {

using readers_test::qc_file;
using readers_test::TempDir;

// The atoms of an xyz file (symbol x y z in Angstrom after the two header
// lines), read here independently of the readers under test.
struct XyzAtom {
    // The atomic number takes the name z, which is why the third coordinate is called zc.
    int z;
    double x, y, zc;
};

std::vector<XyzAtom> read_xyz(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // The two header lines are read and dropped. The atom count in the first is not compared with
    // the rows; the size check in the test below compares the rows with what the reader found.
    std::getline(in, line);
    std::getline(in, line);
    std::vector<XyzAtom> atoms;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string symbol;
        XyzAtom a{};
        // A line counts as an atom only when a symbol and three numbers can be taken from it, so
        // blank lines are passed over and further columns are ignored. A file that cannot be
        // opened gives an empty list.
        if (ls >> symbol >> a.x >> a.y >> a.zc) atoms.push_back({element_number(symbol), a.x, a.y, a.zc});
    }
    return atoms;
}

struct OutputCase {
    std::string name;
    // The readers of the different programs share this signature, so one test body serves them
    // all.
    std::function<OutputAtoms(const std::string&)> read;
    std::string output;  // file or directory below the fixtures
    std::string xyz;     // the geometry derived from it
    // The tolerance follows the decimals that the program prints. Rounding to four decimals errs
    // by up to 0.00005, so the ADF case needs slightly more than that, 6e-5.
    double tolerance;    // Angstrom
    // An empty value is an expectation too: the reader must then return no energy.
    std::optional<double> energy;
};

// GoogleTest prints a test parameter with this operator when it finds one beside the type, so a
// failure shows the name of the case instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const OutputCase& c) {
    return os << c.name;
}

const std::vector<OutputCase> output_cases = {
    {"orca5", read_output_atoms_orca, "orca/dvb_coupling_nmr_orca5.0.4.out", "orca/dvb.xyz", 1e-6, -382.055108624992},
    {"orca6", read_output_atoms_orca, "orca/dvb_coupling_nmr_orca6.1.0.out", "orca/dvb.xyz", 1e-5, -382.055109258623},
    {"orca4", read_output_atoms_orca, "orca/ibuprofen_nmr_orca.out", "orca/ibuprofen.xyz", 1e-6, -656.306067336866},
    {"gaussian", read_output_atoms_gaussian, "gaussian/dvb_nmr_g16.log", "gaussian/dvb.xyz", 1e-6, -382.308241783},
    // The control file names its coord file; its energy file is not among the fixtures.
    {"turbomole", read_output_atoms_turbomole, "turbomole/dvb_nmr", "turbomole/dvb_nmr/dvb.xyz", 1e-6, std::nullopt},
    // ADF prints its geometry to four decimals.
    {"adf", read_output_atoms_adf, "adf/adf-c2h2-cpl.out", "adf/c2h2.xyz", 6e-5, -0.833798484038244},
};

// The class adds nothing to its base; it gives the parameterised tests a suite name that the
// instantiation below refers to.
class OutputAtomsOf : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputAtomsOf, GeometryAndEnergyAsPrinted) {
    const OutputCase& c = GetParam();
    QUIB_NEED_FILE(qc_file(c.output));
    const OutputAtoms atoms = c.read(qc_file(c.output));
    const std::vector<XyzAtom> expected = read_xyz(qc_file(c.xyz));
    // This has to be an ASSERT, because the loop uses the atom count of the output to index the
    // list from the xyz file.
    ASSERT_EQ(atoms.atom_count(), static_cast<int>(expected.size()));
    for (int i = 1; i <= atoms.atom_count(); ++i) {
        // The reader's atoms count from 1 and the list from the xyz file from 0, so atom 1 is
        // compared with element 0.
        const XyzAtom& e = expected[static_cast<std::size_t>(i - 1)];
        SCOPED_TRACE("atom " + std::to_string(i));
        EXPECT_EQ(atoms.atomic_numbers[i], e.z);
        const auto& p = atoms.positions[static_cast<std::size_t>(i)];
        // Positions are held in bohr, while the xyz file and the tolerance are in Angstrom, so
        // each coordinate is converted before the comparison.
        EXPECT_NEAR(p[0] * bohr_angstrom, e.x, c.tolerance);
        EXPECT_NEAR(p[1] * bohr_angstrom, e.y, c.tolerance);
        EXPECT_NEAR(p[2] * bohr_angstrom, e.zc, c.tolerance);
    }
    // Checked with an ASSERT before the value is used, so the next line dereferences the optional
    // only when both sides hold an energy.
    ASSERT_EQ(atoms.energy.has_value(), c.energy.has_value());
    if (c.energy) EXPECT_DOUBLE_EQ(*atoms.energy, *c.energy);
}

// The case names become the last part of the test names, for example "orca5". GoogleTest requires
// them to be unique and without blanks or punctuation, so a new entry of the table needs a plain
// name.
INSTANTIATE_TEST_SUITE_P(RealOutputs, OutputAtomsOf, testing::ValuesIn(output_cases),
                         [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// Runs f and hands back the text of the Stop it throws, so that a test can compare the message as
// a string. When f returns normally the result is "no stop", which then shows up in the failed
// comparison. Exceptions of other types pass through.
std::string stop_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Stop& s) {
        return s.what();
    }
    return "no stop";
}

TEST(OutputAtoms, TurbomoleDataGroupsInlineInControl) {
    TempDir d;
    // Both data groups stand directly in the control file. The symbol follows the coordinates in
    // lower case, and the extra "f" after the second atom must not disturb the row.
    d.write("control",
            "$title\n$coord\n    0.0 0.0 0.0  c\n    0.0 0.0 2.0  o f\n$energy    SCF       SCFKIN     SCFPOT\n"
            "     1   -112.70000000   112.0   -224.7\n     2   -112.71000000   112.0   -224.7\n$end\n");
    // The reader takes the directory, not a file, and looks for control inside it.
    const OutputAtoms atoms = read_output_atoms_turbomole(d.path(""));
    ASSERT_EQ(atoms.atom_count(), 2);
    EXPECT_EQ(atoms.atomic_numbers[2], 8);
    EXPECT_DOUBLE_EQ(atoms.positions[2][2], 2.0);  // bohr as written
    ASSERT_TRUE(atoms.energy.has_value());
    // The energy is the column after the cycle number; the following columns hold 112.0 and -224.7
    // and would be noticed if taken by mistake.
    EXPECT_DOUBLE_EQ(*atoms.energy, -112.71);  // the last cycle
}

TEST(OutputAtoms, TurbomoleEnergyFileNamedByControl) {
    TempDir d;
    // Both groups only name a file here, relative to the directory of control, so the reader has
    // to open two more files to get the atoms and the energy.
    d.write("control", "$coord file=coord\n$energy file=energy\n$end\n");
    d.write("coord", "$coord\n 0.0 0.0 0.0 h\n 0.0 0.0 1.4 h\n$end\n");
    d.write("energy", "$energy  SCF  SCFKIN  SCFPOT\n  1  -1.1336  1.0  -2.1\n$end\n");
    const OutputAtoms atoms = read_output_atoms_turbomole(d.path(""));
    EXPECT_EQ(atoms.atom_count(), 2);
    // The file recorded is the one that holds the coordinates, not the control file that names it.
    EXPECT_EQ(atoms.geometry_file, d.path("coord"));
    ASSERT_TRUE(atoms.energy.has_value());
    EXPECT_DOUBLE_EQ(*atoms.energy, -1.1336);
}

// The AMS driver (AMS 2019 and later) prints the system as below (layout of
// the "Geometry" block of public AMS 2023.101 outputs: an ADF workshop's
// geometry optimisation of water); the input geometry first, the optimised
// one at the end.
constexpr const char* ams_output =
    " *   Amsterdam Modeling Suite (AMS)              2023.101                      *\n"
    "--------\nGeometry\n--------\nFormula: H2O\nAtoms\n"
    "  Index Symbol   x (angstrom)   y (angstrom)   z (angstrom)\n"
    "      1      O     0.00000000     0.00000000     0.00000000\n"
    "      2      H     0.75757700     0.58613100     0.00000000\n"
    "      3      H    -0.75757700     0.58613100     0.00000000\n"
    " \nTotal System Charge             0.00000\n"
    "Optimized geometry:\n \n--------\nGeometry\n--------\nFormula: H2O\nAtoms\n"
    "  Index Symbol   x (angstrom)   y (angstrom)   z (angstrom)\n"
    "      1      O     0.00000000    -0.00572397     0.00000000\n"
    "      2      H     0.77158369     0.58899298     0.00000000\n"
    "      3      H    -0.77158369     0.58899298     0.00000000\n"
    " \nTotal System Charge             0.00000\n";

// A coupling run alone (excerpt of CPL 2017's adf-c2h2-cpl-nofrag.out, the
// test data of exatomic) lists its atoms only in ADF's internal order, which
// need not be the input order.
constexpr const char* cpl_only_output =
    " ==========================================\n"
    " Nuclear Coordinates and internal numbering\n"
    " ==========================================\n"
    "  \n"
    "  C  (  1):       0.0000      0.0000      0.0000\n"
    "  C  (  2):       0.0000      0.0000      1.2069\n"
    "  H  (  3):       0.0000      0.0000      2.2667\n"
    "  H  (  4):       0.0000      0.0000     -1.0598\n"
    "\n"
    " Internal CPL numbering of atoms:  C(1) perturbing  C(2)\n"
    " Atom input numbers in the ADF calculation:  C(1) perturbing  C(2)\n";

TEST(OutputAtoms, AmsAtomsTableInInputOrder) {
    TempDir d;
    // The text holds two tables with the same atoms but different coordinates, so the positions
    // tell which one was used.
    const OutputAtoms atoms = read_output_atoms_adf(d.write("ams.out", ams_output));
    ASSERT_EQ(atoms.atom_count(), 3);
    EXPECT_EQ(atoms.atomic_numbers[1], 8);
    EXPECT_EQ(atoms.atomic_numbers[3], 1);
    EXPECT_NEAR(atoms.positions[1][1] * bohr_angstrom, -0.00572397, 1e-12);  // the last table
    EXPECT_NEAR(atoms.positions[3][0] * bohr_angstrom, -0.77158369, 1e-12);
    // The excerpt prints no energy. That leaves the optional empty and is no reason to stop.
    EXPECT_FALSE(atoms.energy.has_value());

    // A table in bohr; a row that does not read stops naming its line.
    std::string bohr = ams_output;
    // rfind picks the header of the last table, and 42 is the length of the text replaced: three
    // labels of 12 characters and two gaps of 3. The first table keeps its Angstrom header, so the
    // unit must be taken from the table that is used.
    bohr.replace(bohr.rfind("x (angstrom)   y (angstrom)   z (angstrom)"), 42, "x (bohr)   y (bohr)   z (bohr)");
    // Compared without a factor, because a table in bohr already has the unit in which positions
    // are held.
    EXPECT_NEAR(read_output_atoms_adf(d.write("bohr.out", bohr)).positions[2][0], 0.77158369, 1e-12);
    std::string bad = ams_output;
    bad.replace(bad.rfind("      2      H"), 14, "      2      Q");
    const std::string bad_path = d.write("bad.out", bad);
    EXPECT_EQ(stop_message([&] { read_output_atoms_adf(bad_path); }),
              bad_path + " line 22: expected atom 2 \"Index Symbol x y z\" of the Atoms table");

    // The coupling run's atoms are found, marked as not in input order, and
    // never taken for the geometry.
    const std::string cpl = d.write("cpl.out", cpl_only_output);
    // The find function returns what it discovers together with the input_order flag, whereas the
    // read function stops on the same file a few lines below. A caller that can handle the
    // internal order uses the first.
    const std::optional<OutputAtoms> internal = find_output_atoms_adf(cpl);
    ASSERT_TRUE(internal.has_value());
    EXPECT_FALSE(internal->input_order);
    ASSERT_EQ(internal->atom_count(), 4);
    EXPECT_EQ(internal->atomic_numbers[2], 6);
    EXPECT_EQ(internal->atomic_numbers[3], 1);
    EXPECT_NEAR(internal->positions[3][2] * bohr_angstrom, 2.2667, 1e-12);
    // The counterpart to the flag above: atoms from an AMS table count as being in input order.
    EXPECT_TRUE(read_output_atoms_adf(d.write("ams.out", ams_output)).input_order);
    EXPECT_EQ(stop_message([&] { read_output_atoms_adf(cpl); }),
              cpl +
                  ": the atoms stand only in ADF's internal order (\"Nuclear Coordinates and internal numbering\"), "
                  "not in input order: give the output that also holds the geometry section (ADF) or the atoms "
                  "table (AMS)");

    // No atoms at all.
    const std::string none =
        d.write("none.out", " Atom input numbers in the ADF calculation:  C(1) perturbing  C(2)\n");
    // Without any atoms the find function gives an empty optional and does not stop; only the read
    // function turns this into an error.
    EXPECT_FALSE(find_output_atoms_adf(none).has_value());
    EXPECT_EQ(stop_message([&] { read_output_atoms_adf(none); }),
              none +
                  ": no geometry (neither an ADF geometry section \" G E O M E T R Y\" nor an AMS atoms table "
                  "\"Index Symbol x (angstrom) ...\")");
}

TEST(OutputAtoms, ErrorsNameTheFileAndLine) {
    TempDir d;
    // An energy alone is not enough; without coordinates the reader stops.
    const std::string orca = d.write("no_geometry.out", "FINAL SINGLE POINT ENERGY  -1.0\n");
    EXPECT_EQ(stop_message([&] { read_output_atoms_orca(orca); }),
              orca + ": no \"CARTESIAN COORDINATES (ANGSTROEM)\" block (no geometry)");

    const std::string bad_row = d.write("bad_row.out",
                                        "CARTESIAN COORDINATES (ANGSTROEM)\n---------\n  C 0.0 0.0 0.0\n"
                                        "  Q 1.0 0.0 0.0\n\n");
    EXPECT_EQ(stop_message([&] { read_output_atoms_orca(bad_row); }),
              bad_row + " line 4: expected an atom \"element x y z\" of the CARTESIAN COORDINATES (ANGSTROEM)");

    const std::string gaussian = d.write("short.log",
                                         "  Input orientation:\n ----\n Center Atomic Atomic Coordinates\n"
                                         " Number Number Type X Y Z\n ----\n      1   6   0   0.0 0.0 0.0\n"
                                         "      3   1   0   0.0 0.0 1.0\n ----\n");
    EXPECT_EQ(stop_message([&] { read_output_atoms_gaussian(gaussian); }),
              gaussian +
                  " line 7: expected row 2 \"center, atomic number, [type,] x, y, z\" of the Input orientation: table");

    // A center or atomic number without a whole-number form is no row either.
    for (const char* row : {"      1   1E400   0   0.0 0.0 0.0\n", "      1E99   6   0   0.0 0.0 0.0\n",
                            "      1   0D400   0   0.0 0.0 0.0\n"}) {
        const std::string odd = d.write("odd.log",
                                        "  Input orientation:\n ----\n Center Atomic Atomic Coordinates\n"
                                        " Number Number Type X Y Z\n ----\n" +
                                            std::string(row) + " ----\n");
        EXPECT_EQ(
            stop_message([&] { read_output_atoms_gaussian(odd); }),
            odd + " line 6: expected row 1 \"center, atomic number, [type,] x, y, z\" of the Input orientation: table")
            << row;
    }

    // The directory holds files from the steps above but no control file. The message names the
    // file that was looked for, not the directory passed in.
    EXPECT_EQ(stop_message([&] { read_output_atoms_turbomole(d.path("")); }),
              d.path("control") + ": file not found or not readable");
    EXPECT_EQ(stop_message([&] { read_output_atoms_adf(d.path("missing.out")); }),
              d.path("missing.out") + ": file not found or not readable");
}

TEST(OutputAtoms, ElementLabels) {
    EXPECT_EQ(element_label(1), "H");
    EXPECT_EQ(element_label(17), "Cl");
    // Atomic number 0 belongs to no element and gets the label X.
    EXPECT_EQ(element_label(0), "X");
}

}  // namespace
}  // namespace quib
