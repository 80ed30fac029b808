#include "../core/padded_table.h"
#include "solver/hamiltonian.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace quib {
namespace {

// The element-by-element procedure: every pair of functions of a block, every
// pair of spins, the cheap product test first, then the count of differing
// spins. Returns the block as a dense lower triangle like fill_hamiltonian_block's.
std::vector<float> literal_block(const Block& blk, const ProductBasis& basis, const SpinSystem& sys,
                                 double frequency_mhz) {
    const std::size_t size = blk.size();
    const int n = basis.n;
    const auto& F = basis.f;
    std::vector<float> h(size * size, 0.0f);
    auto m = [&](int k, std::size_t i) { return basis.table.value(k, i); };
    for (std::size_t i = blk.first; i <= blk.last; ++i) {
        double e = 0.0;
        for (int k = 1; k <= n; ++k) e += frequency_mhz * sys.shifts[k] * m(k, i);
        for (int k = 1; k < n; ++k)
            for (int l = k + 1; l <= n; ++l) e += 2.0 * sys.couplings[lin(k, l)] * m(k, i) * m(l, i);
        h[(i - blk.first) * size + (i - blk.first)] = static_cast<float>(e);
    }
    for (std::size_t i = blk.first; i <= blk.last; ++i)
        for (std::size_t j = i + 1; j <= blk.last; ++j)
            for (int k = 1; k < n; ++k)
                for (int l = k + 1; l <= n; ++l) {
                    if ((m(l, i) - m(l, j)) * (m(k, i) - m(k, j)) != -1.0) continue;
                    int diff = 0;
                    for (int s = 1; s <= n && diff <= 2; ++s)
                        if (m(s, i) != m(s, j)) ++diff;
                    if (diff != 2) continue;
                    h[(i - blk.first) * size + (j - blk.first)] = static_cast<float>(
                        std::sqrt(F[k] * (F[k] + 1.0) - m(k, i) * m(k, j)) * sys.couplings[lin(k, l)] *
                        std::sqrt(F[l] * (F[l] + 1.0) - m(l, i) * m(l, j)));
                }
    return h;
}

SpinSystem random_system(int n, std::mt19937& gen) {
    SpinSystem sys = SpinSystem::make(n);
    std::uniform_real_distribution<double> shift(0.5, 8.0), coupling(-9.0, 16.0);
    for (int k = 1; k <= n; ++k) sys.shifts[k] = shift(gen);
    for (std::int64_t p = 1; p <= sys.couplings.size(); ++p)
        sys.couplings[p] = (gen() % 5 == 0) ? 0.0 : coupling(gen) / 2.0;
    return sys;
}

// fill_blocks with its progress items kept off the test output.
std::vector<BlockMatrix> fill_quiet(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz) {
    testing::internal::CaptureStdout();
    std::vector<BlockMatrix> b = fill_blocks(basis, sys, frequency_mhz);
    testing::internal::GetCapturedStdout();
    return b;
}

TEST(Hamiltonian, FillEqualsTheElementByElementProcedure) {
    std::mt19937 gen(11);
    const std::vector<std::vector<double>> fs = {
        {0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {0, 1.0, 0.5, 1.5, 0.0, 0.5}, {0, 2.0, 0.5, 1.0}};
    for (const auto& f : fs) {
        const int n = static_cast<int>(f.size()) - 1;
        const SpinSystem sys = random_system(n, gen);
        const ProductBasis basis = product_basis(n, from_padded(f));
        for (const Block& blk : basis.blocks) {
            std::vector<float> h(blk.size() * blk.size(), 0.0f);
            fill_hamiltonian_block(blk, basis, sys, 400.0, h.data());
            EXPECT_EQ(h, literal_block(blk, basis, sys, 400.0)) << "block at " << blk.first;
        }
    }
}

TEST(Hamiltonian, TwoSpinsHalfAndSpinOneElements) {
    // nu1 = 400 Hz, nu2 = 800 Hz, J = 10 Hz (halved to 5 before the fill).
    SpinSystem sys = SpinSystem::make(2);
    sys.shifts = {1.0, 2.0};
    sys.couplings = {0, 5.0, 0};
    const ProductBasis basis = product_basis(2, from_padded<double>({0, 0.5, 0.5}));
    std::vector<BlockMatrix> b = fill_quiet(basis, sys, 400.0);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_FLOAT_EQ(b[0].a[0], (400.0f + 800.0f) / 2 + 2.5f);
    // Middle block: (-1/2, +1/2) then (+1/2, -1/2).
    EXPECT_FLOAT_EQ(b[1].a[0], (800.0f - 400.0f) / 2 - 2.5f);
    EXPECT_FLOAT_EQ(b[1].a[3], (400.0f - 800.0f) / 2 - 2.5f);
    EXPECT_FLOAT_EQ(b[1].a[1], 5.0f);
    EXPECT_EQ(b[1].a[2], 0.0f);  // upper triangle untouched
    EXPECT_FLOAT_EQ(b[2].a[0], -(400.0f + 800.0f) / 2 + 2.5f);

    // A spin of F = 1 and a spin 1/2: <(+1, -1/2)| H |(0, +1/2)> = J/sqrt(2).
    const ProductBasis b1 = product_basis(2, from_padded<double>({0, 1.0, 0.5}));
    std::vector<BlockMatrix> m1 = fill_quiet(b1, sys, 400.0);
    // Block 2 (Mt = 1/2) holds (0, +1/2) and (+1, -1/2) in some order.
    ASSERT_EQ(m1[1].size, 2u);
    EXPECT_FLOAT_EQ(m1[1].a[1], static_cast<float>(10.0 / std::sqrt(2.0)));
}

TEST(Hamiltonian, DiagonalisationPerBlock) {
    std::mt19937 gen(5);
    const SpinSystem sys = random_system(6, gen);
    const ProductBasis basis = product_basis(6, from_padded<double>({0, 0.5, 0.5, 1.0, 0.5, 0.5, 0.5}));
    std::vector<BlockMatrix> blocks = fill_quiet(basis, sys, 400.0);
    const std::vector<BlockMatrix> h = blocks;
    diagonalise_blocks(blocks);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t d = blocks[b].size;
        if (d == 1) {
            EXPECT_EQ(blocks[b].eigenvalues[0], h[b].a[0]);
            EXPECT_EQ(blocks[b].a[0], 1.0f);
            continue;
        }
        for (std::size_t j = 1; j < d; ++j) EXPECT_LE(blocks[b].eigenvalues[j - 1], blocks[b].eigenvalues[j]);
        // H U = U diag(eigenvalues), H from its lower triangle. A backward-stable
        // single-precision eigensolver leaves residuals of the order of
        // d * eps * |H|; which BLAS kernels run (and so the rounding) varies
        // from CPU to CPU, so the bound is that order, not one kernel's result.
        double worst = 0.0, frobenius = 0.0;
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t r = 0; r < d; ++r) {
                double hu = 0.0;
                for (std::size_t c = 0; c < d; ++c) {
                    const float hrc = r >= c ? h[b].a[c * d + r] : h[b].a[r * d + c];
                    hu += static_cast<double>(hrc) * blocks[b].a[j * d + c];
                }
                const float hrj = r >= j ? h[b].a[j * d + r] : h[b].a[r * d + j];
                frobenius += static_cast<double>(hrj) * hrj;
                worst = std::max(
                    worst, std::fabs(hu - static_cast<double>(blocks[b].eigenvalues[j]) * blocks[b].a[j * d + r]));
            }
        const double bound = static_cast<double>(d) * std::numeric_limits<float>::epsilon() * std::sqrt(frobenius);
        EXPECT_LT(worst, bound) << "block " << b << " of size " << d;  // Hz
    }
}

TEST(Hamiltonian, ProgressItemsInBlockOrderWithOneThread) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const SpinSystem sys = SpinSystem::make(3);
    testing::internal::CaptureStdout();
    fill_blocks(product_basis(3, from_padded<double>({0, 0.5, 0.5, 0.5})), sys, 400.0);
    const std::string out = testing::internal::GetCapturedStdout();
    omp_set_num_threads(saved);
    EXPECT_EQ(out, "  1(   1)  2(   3)  3(   3)  4(   1)");
}

}  // namespace
}  // namespace quib

namespace quib {
namespace {

// Blocks given several library threads are diagonalised one after another
// with that many, the rest side by side: each block's eigenvectors are those
// of diagonalise_block with its count, bit for bit (what a process that
// diagonalises only some of the blocks relies on).
TEST(Diagonalisation, GivenThreadCountsGiveTheBitsOfEachBlockAlone) {
    std::mt19937 gen(11);
    const SpinSystem sys = random_system(9, gen);
    const ProductBasis basis = product_basis(9, OneBased<double>(9, 0.5));
    const std::vector<BlockMatrix> filled = fill_quiet(basis, sys, 400.0);
    std::vector<int> lapack_threads(filled.size(), 1);
    for (std::size_t b = 0; b < filled.size(); b += 2) lapack_threads[b] = 3;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    std::vector<BlockMatrix> together = filled;
    diagonalise_blocks(together, lapack_threads);
    omp_set_num_threads(saved);
    for (std::size_t b = 0; b < filled.size(); ++b) {
        BlockMatrix alone = filled[b];
        diagonalise_block(alone, lapack_threads[b]);
        const std::size_t d = alone.size;
        EXPECT_EQ(std::memcmp(alone.a.data(), together[b].a.data(), d * d * sizeof(float)), 0) << "block " << b;
        EXPECT_EQ(std::memcmp(alone.eigenvalues.data(), together[b].eigenvalues.data(), d * sizeof(float)), 0);
    }
}

// The Mt block sizes of n spins 1/2: binomial coefficients.
std::vector<std::size_t> binomial_blocks(int n) {
    std::vector<std::size_t> sizes{1};
    for (int k = 1; k <= n; ++k) sizes.push_back(sizes.back() * static_cast<std::size_t>(n - k + 1) / k);
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    return sizes;
}

TEST(Diagonalisation, LargestBlocksGetEveryThreadWhereOneWouldBeLeftAlone) {
    struct Case {
        int spins, threads;
        std::size_t least, most;
    };
    const Case cases[] = {
        {14, 1, 0, 0},  // one thread: nothing to share
        {14, 2, 0, 0},  // two cores: side by side is faster (BENCHMARKS.md)
        {13, 4, 0, 0},  // blocks of at most 1716 functions gain little from threads
        {10, 8, 0, 0},  // small blocks: side by side
        {15, 8, 4, 8},  // 2 x 6435 and 2 x 5005 would each keep one thread busy alone
        {16, 8, 5, 9},  // 12870, 2 x 11440, 2 x 8008
        {16, 15, 5, 11},
    };
    for (const Case& c : cases) {
        const std::size_t k = blocks_with_all_threads(binomial_blocks(c.spins), c.threads);
        EXPECT_GE(k, c.least) << c.spins << " spins, " << c.threads << " threads";
        EXPECT_LE(k, c.most) << c.spins << " spins, " << c.threads << " threads";
    }
}

// Sets an environment variable for the scope (unset when value is null).
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (had_)
            ::setenv(name_.c_str(), saved_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_, saved_;
    bool had_ = false;
};

// The per-block counts name the same blocks in the blocks' own order, equal
// sizes in the order they come; with idle threads asleep at once every block
// gets one thread.
TEST(Diagonalisation, LapackThreadsPerBlockInTheBlocksOrder) {
    std::vector<std::size_t> sizes = binomial_blocks(16);
    std::rotate(sizes.begin(), sizes.begin() + 5, sizes.end());  // Mt order is not size order
    const std::size_t alone = blocks_with_all_threads(binomial_blocks(16), 8);
    ASSERT_GT(alone, 0u);
    {
        const ScopedEnvironment policy("OMP_WAIT_POLICY", nullptr);
        const ScopedEnvironment spins("GOMP_SPINCOUNT", "10000");
        const std::vector<int> threads = block_lapack_threads(sizes, 8);
        ASSERT_EQ(threads.size(), sizes.size());
        std::size_t given = 0;
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            EXPECT_TRUE(threads[b] == 1 || threads[b] == 8);
            if (threads[b] == 8) {
                ++given;
                for (std::size_t o = 0; o < sizes.size(); ++o)
                    if (threads[o] == 1) EXPECT_GE(sizes[b], sizes[o]);
            }
        }
        EXPECT_EQ(given, alone);
        for (int t : block_lapack_threads(sizes, 1)) EXPECT_EQ(t, 1);
    }
    for (const char* spinning : {"10k", "1M", "infinite", "300000"}) {
        const ScopedEnvironment policy("OMP_WAIT_POLICY", nullptr);
        const ScopedEnvironment spins("GOMP_SPINCOUNT", spinning);
        std::size_t given = 0;
        for (int t : block_lapack_threads(sizes, 8)) given += t == 8;
        EXPECT_EQ(given, alone) << spinning;
    }
    const struct {
        const char* policy;
        const char* spins;
    } asleep[] = {{"passive", nullptr}, {"PASSIVE", "10000"}, {nullptr, "0"}, {nullptr, "500"}};
    for (const auto& c : asleep) {
        const ScopedEnvironment policy("OMP_WAIT_POLICY", c.policy);
        const ScopedEnvironment spins("GOMP_SPINCOUNT", c.spins);
        for (int t : block_lapack_threads(sizes, 8)) EXPECT_EQ(t, 1) << (c.policy ? c.policy : c.spins);
    }
}

// With helper processes the largest blocks go to teams that run at once
// where that is expected to end clearly sooner, each team with its share of
// the threads and all teams within half again the memory of one; without
// helpers, on few threads or with idle threads asleep, the plan of one team.
TEST(Diagonalisation, HelperTeamsTakeTheLargestBlocksWhereTheyEndSooner) {
    const struct {
        int spins, threads;
        bool helpers;
        int least_teams, most_teams;
    } cases[] = {
        {16, 8, true, 2, 4}, {15, 8, true, 2, 4}, {14, 8, true, 2, 4}, {16, 15, true, 2, 4}, {16, 8, false, 1, 1},
        {16, 4, true, 1, 1}, {14, 2, true, 1, 1}, {13, 8, true, 1, 1}, {10, 15, true, 1, 1},
    };
    const ScopedEnvironment policy("OMP_WAIT_POLICY", nullptr);
    const ScopedEnvironment spins("GOMP_SPINCOUNT", "10000");
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes = binomial_blocks(c.spins);
        std::rotate(sizes.begin(), sizes.begin() + 3, sizes.end());
        const BlockSchedule s = block_schedule(sizes, c.threads, c.helpers);
        const std::string name = std::to_string(c.spins) + " spins, " + std::to_string(c.threads) + " threads";
        EXPECT_GE(s.teams, c.least_teams) << name;
        EXPECT_LE(s.teams, c.most_teams) << name;
        if (s.teams == 1) {
            EXPECT_EQ(s.lapack_threads, block_lapack_threads(sizes, c.threads)) << name;
            continue;
        }
        std::vector<int> share(static_cast<std::size_t>(s.teams), 0);
        std::vector<double> largest(static_cast<std::size_t>(s.teams), 0.0);
        double matrices = 0.0, smallest_in_team = 1e300, largest_alone = 0.0;
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            const auto size = static_cast<double>(sizes[b]);
            matrices += size * size;
            if (s.team[b] < 0) {
                EXPECT_EQ(s.lapack_threads[b], 1) << name;
                largest_alone = std::max(largest_alone, size);
                continue;
            }
            ASSERT_LT(s.team[b], s.teams) << name;
            auto& t = share[static_cast<std::size_t>(s.team[b])];
            if (t == 0) t = s.lapack_threads[b];
            EXPECT_EQ(s.lapack_threads[b], t) << name << ": one count per team";
            EXPECT_GE(t, 2) << name;
            smallest_in_team = std::min(smallest_in_team, size);
            largest[static_cast<std::size_t>(s.team[b])] =
                std::max(largest[static_cast<std::size_t>(s.team[b])], size * size);
        }
        EXPECT_LE(std::accumulate(share.begin(), share.end(), 0), c.threads) << name;
        EXPECT_GE(smallest_in_team, largest_alone) << name;
        const auto first = static_cast<double>(binomial_blocks(c.spins).front());
        EXPECT_EQ(
            s.lapack_threads[static_cast<std::size_t>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin())],
            share[0])
            << name << ": the largest block stays in this process";
        EXPECT_LE(matrices + 2.0 * std::accumulate(largest.begin(), largest.end(), 0.0),
                  1.5 * (matrices + 2.0 * first * first))
            << name;
    }
    const ScopedEnvironment asleep("OMP_WAIT_POLICY", "passive");
    const BlockSchedule s = block_schedule(binomial_blocks(16), 8, true);
    EXPECT_EQ(s.teams, 1);
    for (int t : s.lapack_threads) EXPECT_EQ(t, 1);
}

}  // namespace
}  // namespace quib
