// Packed tables of pairs: the couplings of n atoms or spins are stored as a
// lower triangle including the diagonal, one entry per unordered pair, counted
// from 1 like every other table of the data model.
#pragma once

#include <cstdint>

namespace quib {

// Position of the pair (i, j) in a packed lower triangle including the
// diagonal, counted from 1; symmetric in its arguments.
inline constexpr std::int64_t lin(std::int64_t i, std::int64_t j) {
    const std::int64_t m = i > j ? i : j;
    const std::int64_t k = i > j ? j : i;
    return m * (m - 1) / 2 + k;
}

// Number of entries of a packed table of n items.
inline constexpr std::int64_t npair(std::int64_t n) {
    return n * (n + 1) / 2;
}

}  // namespace quib
