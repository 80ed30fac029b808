// Bookkeeping of the spin Hamiltonian solver: total-spin values of equivalent
// groups, F combinations and their weights, the ordered product basis of one
// combination and its partition into Mt blocks.
//
// A spin standing for several equivalent nuclei is split into its total-spin
// states F; inside one F combination each spin is a single particle of spin F.
// Both enumerations (F combinations and product functions) are produced by
// product_functions, which fixes the order every later step indexes by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/one_based.h"
#include "core/spin_system.h"

namespace quib {

// Columns of per-spin values and their sums, in the order produced by
// product_functions. Column j (1-based) holds value(k, j) for spins k = 1..n
// and sum(j); stored as n + 1 doubles per column (the sum last) so that
// half-integer values and their sums are exact.
struct ComboTable {
    int n = 0;
    std::size_t count = 0;
    std::vector<double> data;         // column-major, n + 1 rows
    std::vector<std::uint32_t> code;  // code[j - 1]: the column's place before sorting (0-based)

    const double* column(std::size_t j) const { return data.data() + (j - 1) * static_cast<std::size_t>(n + 1); }
    double value(int k, std::size_t j) const { return column(j)[k - 1]; }
    double sum(std::size_t j) const { return column(j)[n]; }
};

// Every combination of per-spin values: spin k takes levels[k] values stepping
// down by 1.0 from top[k], wrapping back to top[k] below bottom[k]; spin 1
// changes slowest, spin n fastest. The columns are then ordered by their sum,
// largest first, exactly as a selection sort orders them that takes, among
// equal largest sums, the later column. The unsorted column of a combination
// is its mixed-radix code (digits top[k] - value, spin n fastest).
// top, bottom and levels hold one entry per spin; the product of the
// levels is the number of columns.
ComboTable product_functions(int n, const OneBased<double>& top, const OneBased<double>& bottom,
                             const OneBased<int>& levels);

// Binomial coefficient n! / (k! (n - k)!), 0 outside 0 <= k <= n. Exact while
// the result stays below 2^53, correctly rounded-ish (a few ulp) beyond.
double binomial(int n, int k);

// Total-spin values of each spin of a system (1-based tables): the largest
// total spin Fmax = nuclei * nuclear_spin, the smallest one that occurs among the
// group's nuclei, and the number of values between them in steps of 1.
struct TotalSpinLevels {
    OneBased<double> highest;
    OneBased<double> lowest;
    OneBased<int> level_count;
};
TotalSpinLevels total_spin_levels(const SpinSystem& sys);

// Number of times total spin f occurs when nuclei nuclei of spin nuclear_spin couple:
// the weight factor of one spin in a combination.
double total_spin_multiplicity(int nuclei, double nuclear_spin, double f);

// Weight of F combination c (1-based column of the combination table):
// product of the per-spin multiplicities.
double combination_weight(const SpinSystem& sys, const ComboTable& combos, std::size_t c);

// One Mt block: first and last product function (1-based, inclusive).
struct Block {
    std::size_t first;
    std::size_t last;
    std::size_t size() const { return last - first + 1; }
};
inline constexpr std::size_t max_mt_blocks = 99;

// Mt blocks of an ordered product basis: the runs of equal sums.
// Stops with "internal error" beyond 99 blocks.
std::vector<Block> mt_blocks(const ComboTable& basis);

// Block sizes of the product basis of spins with total spins f[1..n],
// found by counting projections without building the basis; used to judge a
// combination before its tables are allocated. Largest Mt first.
std::vector<std::size_t> mt_block_sizes(int n, const OneBased<double>& f);

// The ordered product basis of one F combination with what the Hamiltonian
// and the transitions need to find a function's partners quickly.
struct ProductBasis {
    int n = 0;
    OneBased<double> f;                   // F of each spin
    OneBased<int> mult;                   // 2F + 1 of each spin
    OneBased<std::size_t> stride;         // code step of one unit of spin k's digit
    ComboTable table;                     // the product functions, sorted
    std::vector<std::uint32_t> position;  // position[code]: 0-based place of a function
    std::vector<Block> blocks;
    std::size_t size() const { return table.count; }
};
ProductBasis product_basis(int n, const OneBased<double>& f);

}  // namespace quib
