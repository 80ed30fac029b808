// Rotamers of freely rotating groups: every pair of groups runs through all
// combinations of rotation steps equally often, and quib recovers each
// rotamer's permutation from the marker tables exactly.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "prepare/rotamer_design.h"
#include "spins/rotamer_maps.h"

namespace quib {
namespace {

namespace fs = std::filesystem;
using Rotors = std::vector<std::array<int, 3>>;

// Steps (0, 1, 2) that permutation p turns group g by.
int steps(const std::vector<int>& p, const std::array<int, 3>& g) {
    for (int s = 0; s < 3; ++s)
        if (p[static_cast<std::size_t>(g[0])] == g[static_cast<std::size_t>(s)]) return s;
    return -1;
}

// Rotors of `count` methyl-like groups on atoms 2.., atom 1 fixed.
Rotors rotors_of(int count) {
    Rotors r;
    for (int g = 0; g < count; ++g) r.push_back({2 + 3 * g, 3 + 3 * g, 4 + 3 * g});
    return r;
}

class RotorCount : public testing::TestWithParam<std::pair<int, int>> {};  // groups, rotamers

TEST_P(RotorCount, EveryPairOfGroupsThroughAllStepCombinationsEquallyOften) {
    const auto [groups, expected_rotamers] = GetParam();
    const Rotors rotors = rotors_of(groups);
    const int atoms = 1 + 3 * groups;
    const auto perms = rotor_permutations(atoms, rotors);
    ASSERT_EQ(static_cast<int>(perms.size()), expected_rotamers);
    for (int i = 0; i <= atoms; ++i) EXPECT_EQ(perms[0][static_cast<std::size_t>(i)], i);  // the reference

    for (const auto& p : perms) {
        EXPECT_EQ(p[1], 1);  // atom 1 never moves
        for (const auto& g : rotors) {
            const int s = steps(p, g);
            ASSERT_GE(s, 0);
            // A cyclic step: a -> b -> c -> a.
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(p[static_cast<std::size_t>(g[static_cast<std::size_t>(a)])],
                          g[static_cast<std::size_t>((a + s) % 3)]);
        }
    }
    for (std::size_t g = 0; g < rotors.size(); ++g) {
        for (std::size_t h = g; h < rotors.size(); ++h) {
            std::map<std::pair<int, int>, int> seen;
            for (const auto& p : perms) ++seen[{steps(p, rotors[g]), steps(p, rotors[h])}];
            const std::size_t combinations = g == h ? 3 : 9;
            ASSERT_EQ(seen.size(), combinations) << "groups " << g << ", " << h;
            for (const auto& [steps_pair, count] : seen)
                EXPECT_EQ(static_cast<std::size_t>(count), perms.size() / combinations);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, RotorCount,
                         testing::Values(std::pair{0, 1}, std::pair{1, 3}, std::pair{2, 9}, std::pair{4, 9},
                                         std::pair{5, 27}, std::pair{13, 27}));

// quib's map builder, run on the written rotamer file, gives back every
// permutation (one map per rotamer and conformer).
TEST(RotamerFile, QuibRecoversEveryPermutation) {
    const fs::path dir = fs::temp_directory_path() / ("quib_rotamers_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const int atoms = 10;
    const Rotors rotors = {{2, 3, 4}, {6, 8, 10}};
    const auto perms = rotor_permutations(atoms, rotors);
    write_rotamer_file_of((dir / "quib_rotamer").string(), 2, atoms, perms);
    // Chemical equivalence: each group; every atom active.
    std::ofstream nucinfo(dir / "quib_nucinfo");
    nucinfo << atoms << "\n";
    for (int table = 0; table < 2; ++table) {
        for (int i = 1; i <= atoms; ++i) {
            std::vector<int> group{i};
            for (const auto& g : rotors)
                if (std::find(g.begin(), g.end(), i) != g.end()) group.assign(g.begin(), g.end());
            nucinfo << i << " " << group.size() << "\n";
            for (int a : group) nucinfo << a << " ";
            nucinfo << "\n";
        }
    }
    nucinfo.close();
    const OneBased<int> active(atoms, 1);
    OneBased<int> rotamer_entry;
    rotamer_entry = {1, 2};
    const RotamerMaps maps = build_rotamer_maps((dir / "quib_rotamer").string(), (dir / "quib_nucinfo").string(),
                                                (dir / "no_pelk").string(), 2, rotamer_entry, atoms, active);
    ASSERT_EQ(maps.map_count, 2 * static_cast<int>(perms.size()));
    for (int t = 1; t <= maps.map_count; ++t) {
        const auto& p = perms[static_cast<std::size_t>((t - 1) % static_cast<int>(perms.size()))];
        for (std::size_t j = 2; j <= static_cast<std::size_t>(atoms); ++j)
            for (std::size_t i = 1; i < j; ++i)
                EXPECT_EQ(maps.map(lin(i, j), t), lin(static_cast<std::size_t>(p[i]), static_cast<std::size_t>(p[j])))
                    << "map " << t << ", pair " << i << "-" << j;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quib
