#include "driver/distributed_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quib {
namespace {

// Largest first to the least loaded process, ties to the lowest number.
TEST(DealUnits, LargestFirstToTheLeastLoaded) {
    struct Case {
        std::vector<double> costs;
        int processes;
        std::vector<int> owner;
    };
    const std::vector<Case> cases = {
        {{5, 3, 3, 2}, 2, {0, 1, 1, 0}},               // 5+2 against 3+3
        {{1, 1, 1, 1}, 3, {0, 1, 2, 0}},               // equal costs in unit order
        {{1, 9, 4}, 1, {0, 0, 0}},                     // one process takes all
        {{2, 8}, 4, {1, 0}},                           // more processes than units
        {{27, 1, 1, 1, 8, 8}, 2, {0, 1, 1, 1, 1, 1}},  // the largest unit bounds the time
        {{}, 3, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(deal_units(c.costs, c.processes), c.owner);
}

// The loads of a larger plan stay within the largest unit of each other.
TEST(DealUnits, LoadsStayLevel) {
    std::vector<double> costs;
    for (int k = 1; k <= 60; ++k) costs.push_back(static_cast<double>((k * 37) % 23 + 1));
    const std::vector<int> owner = deal_units(costs, 4);
    std::vector<double> load(4, 0.0);
    for (std::size_t u = 0; u < costs.size(); ++u) load[static_cast<std::size_t>(owner[u])] += costs[u];
    const auto [low, high] = std::minmax_element(load.begin(), load.end());
    EXPECT_LE(*high - *low, *std::max_element(costs.begin(), costs.end()));
}

}  // namespace
}  // namespace quib
