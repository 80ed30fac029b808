// Mt blocks diagonalised in helper processes (quib started as a helper) and
// the schedule that deals blocks to them.
#include "solver/eigen_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/stop.h"
#include "solver/hamiltonian.h"

namespace quib {
namespace {

// A symmetric block of n functions shaped like a spin Hamiltonian's: spread
// diagonal elements and small off-diagonal ones (lower triangle).
BlockMatrix test_block(std::size_t n, unsigned seed) {
    BlockMatrix m;
    m.size = n;
    m.a = Buffer<float>(n * n);
    m.eigenvalues.assign(n, 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i) m.a[j * n + i] = i == j ? 400.0f * u(rng) : 3.0f * u(rng);
    return m;
}

bool same_bits(const BlockMatrix& x, const BlockMatrix& y) {
    return x.size == y.size && std::memcmp(x.a.data(), y.a.data(), x.size * x.size * sizeof(float)) == 0 &&
           std::memcmp(x.eigenvalues.data(), y.eigenvalues.data(), x.size * sizeof(float)) == 0;
}

// The helper program for the scope; none after it.
class HelperProgram {
  public:
    explicit HelperProgram(const std::string& path) { set_eigen_helper_program(path); }
    ~HelperProgram() { set_eigen_helper_program(""); }
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;
};

TEST(EigenHelper, GivesTheBitsOfTheSameCallInThisProcess) {
    const HelperProgram program(QUIB_BINARY);
    ASSERT_TRUE(eigen_helpers_available());
    for (int threads : {1, 2, 3}) {
        BlockMatrix here = test_block(420, 7), there = test_block(420, 7);
        diagonalise_block(here, threads);
        ASSERT_TRUE(diagonalise_in_helper(there, threads)) << threads << " threads";
        EXPECT_TRUE(same_bits(here, there)) << threads << " threads";
    }
}

// A helper that cannot run leaves the block as it was, for this process to
// diagonalise; one that is killed stops the run saying so.
TEST(EigenHelper, AHelperThatEndsWithoutTheEigenvectorsIsNamedOrReplaced) {
    const std::string killed = ::testing::TempDir() + "quib_helper_killed.sh";
    if (FILE* f = std::fopen(killed.c_str(), "w")) {
        std::fputs("#!/bin/sh\nkill -9 $$\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(::chmod(killed.c_str(), 0755), 0);
    const struct {
        std::string program;
        const char* stop;  // the stop's message, or null for "left to this process"
    } cases[] = {
        {"/nonexistent/quib", nullptr},
        {"/bin/false", nullptr},
        {killed,
         "solve: the helper process that diagonalised an Mt block of 60 functions was ended by signal 9 (the "
         "machine may have run out of memory)"},
    };
    for (const auto& c : cases) {
        const HelperProgram program(c.program);
        BlockMatrix m = test_block(60, 3);
        const BlockMatrix original = test_block(60, 3);
        if (!c.stop) {
            EXPECT_FALSE(diagonalise_in_helper(m, 1)) << c.program;
            EXPECT_TRUE(same_bits(m, original)) << c.program;
            continue;
        }
        try {
            diagonalise_in_helper(m, 1);
            ADD_FAILURE() << c.program << ": no stop";
        } catch (const Stop& s) {
            EXPECT_STREQ(s.what(), c.stop);
            EXPECT_EQ(s.status, 1);
        }
    }
    std::filesystem::remove(killed);
}

// Blocks dealt to two teams give the bits of one process that diagonalises
// each with the same threads, with helpers and when none can be started.
TEST(EigenHelper, TeamsGiveTheBitsOfOneProcess) {
    const std::vector<std::size_t> sizes{260, 300, 220, 40, 1};
    BlockSchedule schedule;
    schedule.teams = 2;
    schedule.lapack_threads = {2, 2, 2, 1, 1};
    schedule.team = {1, 0, 1, -1, -1};
    auto blocks = [&] {
        std::vector<BlockMatrix> v;
        for (std::size_t b = 0; b < sizes.size(); ++b) v.push_back(test_block(sizes[b], 11 + static_cast<unsigned>(b)));
        return v;
    };
    std::vector<BlockMatrix> reference = blocks();
    diagonalise_blocks(reference, schedule.lapack_threads);
    for (const std::string program : {std::string(QUIB_BINARY), std::string("/nonexistent/quib")}) {
        const HelperProgram helper(program);
        std::vector<BlockMatrix> teams = blocks();
        std::vector<std::size_t> done;
        std::mutex done_mutex;
        diagonalise_blocks(teams, schedule, [&](std::size_t size) {
            const std::lock_guard<std::mutex> lock(done_mutex);
            done.push_back(size);
        });
        EXPECT_EQ(done.size(), sizes.size()) << program;
        for (std::size_t b = 0; b < sizes.size(); ++b) EXPECT_TRUE(same_bits(teams[b], reference[b])) << program;
    }
}

}  // namespace
}  // namespace quib
