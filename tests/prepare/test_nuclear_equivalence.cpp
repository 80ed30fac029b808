// Equivalent nuclei perceived from geometries: symmetry classes of the
// molecular graph, split by the configuration the geometry shows, and the
// freely rotating XY3 groups.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "input/elements.h"
#include "prepare/nuclear_equivalence.h"
#include "readers/output_atoms.h"

namespace quib {
namespace {

std::string qc_fixture(const std::string& rel) {
    return std::string(QUIB_SHARED_DIR) + "/fixtures/qc/" + rel;
}

using Groups = std::vector<std::vector<int>>;

// The groups of more than one atom, each once, in order of their first atom.
Groups groups_of(const OneBased<std::vector<int>>& per_atom) {
    Groups out;
    for (std::ptrdiff_t i = 1; i <= per_atom.size(); ++i)
        if (per_atom[i].size() > 1 && per_atom[i].front() == i) out.push_back(per_atom[i]);
    return out;
}

Groups rotor_groups(const NuclearEquivalence& eq) {
    Groups out;
    for (const auto& r : eq.rotors) out.push_back({r[0], r[1], r[2]});
    return out;
}

// X1-X2 along z with three substituents on each, staggered (Angstrom in,
// bohr out): atoms X1, X2, the three on X1, the three on X2.
OutputAtoms staggered(int x1, int x2, int on_x1, int on_x2, double bond, double sub1, double sub2) {
    OutputAtoms a;
    a.atomic_numbers = {x1, x2, on_x1, on_x1, on_x1, on_x2, on_x2, on_x2};
    a.positions = {};
    const auto put = [&](double x, double y, double z) {
        a.positions.push_back({x * angstrom_to_bohr, y * angstrom_to_bohr, z * angstrom_to_bohr});
    };
    put(0.0, 0.0, 0.0);
    put(0.0, 0.0, bond);
    const double pi = std::acos(-1.0), tilt = 109.47 * pi / 180.0;
    for (int k = 0; k < 3; ++k) {
        const double phi = k * 2.0 * pi / 3.0;
        put(sub1 * std::sin(tilt) * std::cos(phi), sub1 * std::sin(tilt) * std::sin(phi), sub1 * std::cos(tilt));
    }
    for (int k = 0; k < 3; ++k) {
        const double phi = k * 2.0 * pi / 3.0 + pi / 3.0;
        put(sub2 * std::sin(tilt) * std::cos(phi), sub2 * std::sin(tilt) * std::sin(phi), bond - sub2 * std::cos(tilt));
    }
    return a;
}

struct SmallCase {
    std::string name;
    OutputAtoms atoms;
    Groups chemical;
    Groups rotors;
    std::vector<std::string> unusual;  // atoms the perception warns about
};

std::ostream& operator<<(std::ostream& os, const SmallCase& c) {
    return os << c.name;
}

OutputAtoms methane() {
    OutputAtoms a = staggered(6, 1, 1, 1, 1.09, 1.09, 1.09);
    // Keep C1 and its four hydrogens: the second one along the axis is H.
    a.atomic_numbers.resize(5);
    a.positions.resize(5);
    return a;
}

// Methane with one C-H bond stretched to 2.7 A: a methyl radical and a hydrogen atom.
OutputAtoms stretched_methane() {
    OutputAtoms a = methane();
    for (double& x : a.positions[5]) x *= 2.5;
    return a;
}

const std::vector<SmallCase> small_cases = {
    {"ethane", staggered(6, 6, 1, 1, 1.54, 1.09, 1.09), {{1, 2}, {3, 4, 5, 6, 7, 8}}, {{3, 4, 5}, {6, 7, 8}}, {}},
    {"methylammonium",
     staggered(6, 7, 1, 1, 1.49, 1.09, 1.03),
     {{3, 4, 5}, {6, 7, 8}},
     {{3, 4, 5}, {6, 7, 8}},
     {"atom 2 (N): valence 4 (usual: 3)"}},
    {"trifluoroethane", staggered(6, 6, 9, 1, 1.50, 1.34, 1.09), {{3, 4, 5}, {6, 7, 8}}, {{3, 4, 5}, {6, 7, 8}}, {}},
    // Four equivalent hydrogens, but no single bond to rotate about.
    {"methane", methane(), {{2, 3, 4, 5}}, {}, {}},
    {"stretched_methane",
     stretched_methane(),
     {{2, 3, 4}},
     {},
     {"atom 1 (C): valence 3 (usual: 4)", "atom 5 (H): no bond"}},
};

class SmallMolecule : public testing::TestWithParam<SmallCase> {};

TEST_P(SmallMolecule, GroupsAndRotors) {
    const SmallCase& c = GetParam();
    const NuclearEquivalence eq = perceive_equivalence(c.atoms.atomic_numbers, c.atoms.positions);
    EXPECT_EQ(groups_of(eq.chemical), c.chemical) << eq.smiles;
    EXPECT_EQ(rotor_groups(eq), c.rotors) << eq.smiles;
    EXPECT_EQ(groups_of(eq.magnetic), c.rotors);
    EXPECT_EQ(eq.unusual_atoms, c.unusual) << eq.smiles;
}

INSTANTIATE_TEST_SUITE_P(Geometries, SmallMolecule, testing::ValuesIn(small_cases),
                         [](const testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

// Divinylbenzene: the four ring protons are equivalent, but the two protons of
// each =CH2 are not (one cis, one trans to the ring); the graph symmetry alone
// puts all four =CH2 protons in one class.
TEST(Equivalence, VinylProtonsCisAndTransApart) {
    const std::string out = qc_fixture("orca/dvb_coupling_nmr_orca5.0.4.out");
    if (!std::filesystem::exists(out)) GTEST_SKIP() << "fixture not present: " << out;
    const OutputAtoms atoms = read_output_atoms_orca(out);
    const NuclearEquivalence eq = perceive_equivalence(atoms.atomic_numbers, atoms.positions);
    EXPECT_EQ(eq.smiles, "C=Cc1ccc(cc1)C=C");
    const Groups expected = {{1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10}, {11, 12}, {13, 14}, {15, 16}, {17, 18}, {19, 20}};
    EXPECT_EQ(groups_of(eq.chemical), expected);
    EXPECT_TRUE(eq.rotors.empty());
}

// Ibuprofen, a chiral molecule: the protons of its CH2 group (12, 13) and the
// two methyl groups of its isobutyl group (carbons 16 and 20) are
// diastereotopic, so each stays on its own although the graph symmetry puts
// them together; every methyl group rotates.
TEST(Equivalence, DiastereotopicNucleiOfAChiralMoleculeApart) {
    const std::string out = qc_fixture("orca/ibuprofen_nmr_orca.out");
    if (!std::filesystem::exists(out)) GTEST_SKIP() << "fixture not present: " << out;
    const OutputAtoms atoms = read_output_atoms_orca(out);
    ASSERT_EQ(atoms.atom_count(), 33);
    const NuclearEquivalence eq = perceive_equivalence(atoms.atomic_numbers, atoms.positions);

    EXPECT_EQ(eq.chemical[12], std::vector<int>{12});
    EXPECT_EQ(eq.chemical[13], std::vector<int>{13});
    EXPECT_EQ(eq.chemical[16], std::vector<int>{16});
    EXPECT_EQ(eq.chemical[20], std::vector<int>{20});
    EXPECT_EQ(eq.chemical[17], (std::vector<int>{17, 18, 19}));
    EXPECT_EQ(eq.chemical[21], (std::vector<int>{21, 22, 23}));
    // The para-substituted ring keeps its two pairs of equivalent protons.
    EXPECT_EQ(eq.chemical[7], (std::vector<int>{7, 10}));
    EXPECT_EQ(eq.chemical[8], (std::vector<int>{8, 9}));
    EXPECT_EQ(rotor_groups(eq), (Groups{{17, 18, 19}, {21, 22, 23}, {27, 28, 29}}));
}

// Ethyl butanoate (achiral): the protons of each CH2 group are enantiotopic
// and stay together, as the example's hand-written quib_nucinfo has them.
TEST(Equivalence, EnantiotopicProtonsOfAnAchiralMoleculeTogether) {
    const OutputAtoms atoms = read_output_atoms_coord(std::string(QUIB_SOURCE_DIR) + "/examples/ethyl_butanoate/coord");
    const NuclearEquivalence eq = perceive_equivalence(atoms.atomic_numbers, atoms.positions);
    EXPECT_EQ(eq.smiles, "CCCC(=O)OCC");
    EXPECT_EQ(groups_of(eq.chemical), (Groups{{9, 10, 11}, {12, 13}, {14, 15}, {16, 17}, {18, 19, 20}}));
    EXPECT_EQ(rotor_groups(eq), (Groups{{9, 10, 11}, {18, 19, 20}}));
}

}  // namespace
}  // namespace quib
