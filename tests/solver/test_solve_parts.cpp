#include "solver/solve_parts.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/stop.h"
#include "solver/memory_room.h"
#include "solver/solve.h"
#include "solver/thread_scope.h"
#include "textio/log.h"

namespace quib {
namespace {

// Eight spins: a methyl group, a CH2 pair and a dummy spin among protons,
// so that there are several F combinations of different sizes.
SpinSystem grouped_system() {
    SpinSystem s = SpinSystem::make(8);
    for (int k = 1; k <= 8; ++k) s.shifts[k] = 0.9 + 0.37 * k;
    s.nuclei[1] = 3;
    s.nuclei[4] = 2;
    s.dummy[8] = 1;
    for (int k = 1; k < 8; ++k) {
        s.couplings[lin(k, k + 1)] = 7.1 - 0.4 * k;
        if (k + 2 <= 8) s.couplings[lin(k, k + 2)] = -1.3;
    }
    return s;
}

bool same_bits(const std::vector<Line>& a, const std::vector<Line>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Line)) == 0;
}

// The pieces give solve()'s lines bit for bit however the combinations are
// scheduled: here in reverse order, each with fresh scratch, then put back in
// combination order. Each combination's log is its own.
TEST(SolveParts, CombinationsInAnyOrderGiveTheLinesOfSolve) {
    const SpinSystem sys = grouped_system();
    LineList whole;
    std::string whole_log;
    log::capture = &whole_log;
    solve(sys, 400.0, whole);
    log::capture = nullptr;

    const SystemCombinations prepared = system_combinations(sys, 400.0);
    const std::size_t count = prepared.combos.count;
    ASSERT_EQ(count, 4u);  // methyl 3/2 or 1/2, CH2 1 or 0
    std::vector<std::vector<Line>> per_combination(count + 1);
    std::vector<std::string> logs(count + 1);
    for (std::size_t c = count; c >= 1; --c) {
        TransitionWork scratch;
        log::capture = &logs[c];
        solve_combination(prepared, c, 400.0, scratch, per_combination[c], LineList::default_capacity);
        log::capture = nullptr;
    }
    std::vector<Line> buf;
    std::string pieces_log;
    for (std::size_t c = 1; c <= count; ++c) {
        buf.insert(buf.end(), per_combination[c].begin(), per_combination[c].end());
        pieces_log += logs[c];
    }
    LineList pieces;
    append_scaled_lines(sys, buf, pieces);
    EXPECT_TRUE(same_bits(whole.lines, pieces.lines));
    EXPECT_EQ(pieces_log, whole_log);
}

// Costs: one per combination, the sum of the cubes of the Mt block sizes;
// the all-Fmax combination (the first) is the dearest.
TEST(SolveParts, CombinationCosts) {
    SpinSystem two = SpinSystem::make(2);
    two.couplings[lin(1, 2)] = 7.0;
    two.shifts[2] = 1.5;  // no spin symmetry
    const std::vector<double> plain = combination_costs(system_combinations(two, 400.0));
    ASSERT_EQ(plain.size(), 2u);
    // Blocks of 1, 2 and 1 functions: the cubes and the pairs (1, 2) and (2, 1).
    EXPECT_EQ(plain[1], 1.0 + 8.0 + 1.0 + 2 * 0.3 * 2.0);

    const std::vector<double> grouped = combination_costs(system_combinations(grouped_system(), 400.0));
    for (std::size_t c = 2; c < grouped.size(); ++c) EXPECT_LE(grouped[c], grouped[1]);
    EXPECT_TRUE(system_combinations(SpinSystem::make(1), 400.0).combos.count == 0);
}

// A chain of n protons with geminal, vicinal and long-range couplings and
// no symmetry.
SpinSystem chain(int n) {
    SpinSystem s = SpinSystem::make(n);
    for (int k = 1; k <= n; ++k) s.shifts[k] = 0.8 + 0.13 * k + (k % 2 == 0 ? 0.21 : 0.0);
    for (int a = 1; a <= n; ++a)
        for (int b = a + 1; b <= std::min(n, a + 3); ++b)
            s.couplings[lin(a, b)] = b - a == 1 ? 7.2 - 0.3 * (a % 4) : b - a == 2 ? -1.4 + 0.1 * (a % 3) : 0.6;
    return s;
}

// A combination solved as processes share it: each "process" fills and
// diagonalises the blocks `owner` gives it, a block whose next block belongs
// to another process is copied as it leaves the eigensolver, and each
// process forms the pairs that end at its blocks (in block order). Returns
// the pairs' lines in block order and sets `log` to the combination's log.
std::vector<Line> shared_lines(const SystemCombinations& system, const SplitCombination& split,
                               const std::vector<int>& owner, std::string& log) {
    const std::size_t nb = split.basis.blocks.size();
    EXPECT_EQ(owner.size(), nb);
    int processes = 0;
    for (int o : owner) processes = std::max(processes, o + 1);
    std::vector<std::vector<BlockMatrix>> mats(static_cast<std::size_t>(processes));
    std::vector<BlockMatrix*> block(nb, nullptr);
    std::map<std::size_t, BlockMatrix> sent;
    std::size_t elements = 0;
    for (int p = 0; p < processes; ++p) {
        std::vector<std::size_t> mine;
        for (std::size_t b = 0; b < nb; ++b)
            if (owner[b] == p) mine.push_back(b);
        // In reverse block order: any order gives the same blocks.
        std::reverse(mine.begin(), mine.end());
        mats[static_cast<std::size_t>(p)] = solved_blocks(system, split, 400.0, mine);
        elements += eigenvector_count(mats[static_cast<std::size_t>(p)]);
        for (std::size_t i = 0; i < mine.size(); ++i) {
            block[mine[i]] = &mats[static_cast<std::size_t>(p)][i];
            if (mine[i] + 1 < nb && owner[mine[i] + 1] != p) sent[mine[i]] = *block[mine[i]];
        }
    }
    std::vector<std::vector<Line>> pairs(nb);
    for (int p = 0; p < processes; ++p) {
        TransitionWork work;
        for (std::size_t b = 1; b < nb; ++b) {
            if (owner[b] != p) continue;
            BlockMatrix& upper = owner[b - 1] == p ? *block[b - 1] : sent.at(b - 1);
            split_pair_lines(system, split, b, upper, *block[b], work, pairs[b], LineList::default_capacity);
        }
    }
    log.clear();
    log::capture = &log;
    split_combination_log(system, split, elements);
    log::capture = nullptr;
    std::vector<Line> lines;
    for (const auto& p : pairs) lines.insert(lines.end(), p.begin(), p.end());
    return lines;
}

// The lines and the log of a combination shared among processes are those
// of solve_combination bit for bit, however the blocks are dealt, on one and
// on two threads (with two, 11 spins are threaded).
TEST(SharedCombination, LinesAndLogOfOneProcess) {
    const SystemCombinations chain11 = system_combinations(chain(11), 400.0);
    const SystemCombinations grouped = system_combinations(grouped_system(), 400.0);
    const std::vector<int> alternate{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    struct Case {
        const SystemCombinations* system;
        std::size_t combination;
        std::vector<int> owner;
        const char* what;
    };
    const std::vector<Case> cases = {
        {&chain11, 1, std::vector<int>(12, 0), "every block on one process"},
        {&chain11, 1, alternate, "every pair across processes"},
        {&chain11, 1, {2, 2, 1, 0, 1, 2, 0, 0, 1, 2, 1, 0}, "three processes, runs and gaps"},
        {&chain11, 1, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, "two halves"},
        {&grouped, 1, {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0}, "groups and a dummy spin"},
        {&grouped, 4, {0, 1, 0, 1, 0, 1, 0, 1}, "a later combination"},
    };
    for (const int threads : {1, 2}) {
        ThreadScope scope(threads, threads);
        for (const Case& c : cases) {
            const SplitCombination split = split_combination(*c.system, c.combination);
            if (split.basis.blocks.size() != c.owner.size()) {
                ADD_FAILURE() << c.what << ": " << split.basis.blocks.size() << " blocks";
                continue;
            }
            std::vector<Line> whole;
            std::string whole_log, log;
            TransitionWork work;
            log::capture = &whole_log;
            solve_combination(*c.system, c.combination, 400.0, work, whole, LineList::default_capacity);
            log::capture = nullptr;
            const std::vector<Line> shared = shared_lines(*c.system, split, c.owner, log);
            EXPECT_FALSE(whole.empty()) << c.what;
            EXPECT_TRUE(same_bits(whole, shared)) << c.what << ", " << threads << " threads";
            if (threads == 1) EXPECT_EQ(log, whole_log) << c.what;  // with more, the fill items come in any order
        }
    }
}

// Each shared block is diagonalised with the library threads one process
// gives it: with three threads for the three largest blocks of a 12-spin
// chain, the lines are those of the whole combination diagonalised with the
// same counts.
TEST(SharedCombination, EachBlockWithItsLibraryThreads) {
    ThreadScope scope(3, 3);
    const SystemCombinations system = system_combinations(chain(12), 400.0);
    SplitCombination split = split_combination(system, 1);
    ASSERT_EQ(split.basis.blocks.size(), 13u);
    split.lapack_threads.assign(13, 1);
    for (std::size_t b : {5, 6, 7}) split.lapack_threads[b] = 3;
    std::vector<BlockMatrix> blocks;
    std::vector<Line> whole;
    std::string log;
    log::capture = &log;
    blocks = fill_blocks(split.basis, system.sys, 400.0);
    diagonalise_blocks(blocks, split.lapack_threads);
    TransitionWork work;
    collect_transitions(split.basis, blocks, system.sys, split.weight, work, whole, LineList::default_capacity);
    log::capture = nullptr;
    const std::vector<int> owner{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
    EXPECT_TRUE(same_bits(whole, shared_lines(system, split, owner, log)));
}

// Under a spin symmetry only combinations solved as plain blocks are shared:
// one mapped onto another (its image gives no lines) carries its orbit's
// weight; one the symmetry maps onto itself is solved in symmetry-adapted
// blocks and stays whole.
TEST(SharedCombination, OnlyPlainBlocksUnderASymmetry) {
    SpinSystem mirrored = SpinSystem::make(4);
    for (int k = 1; k <= 4; ++k) mirrored.shifts[k] = k <= 2 ? 1.1 + 0.4 * k : 1.1 + 0.4 * (5 - k);
    mirrored.couplings[lin(1, 2)] = mirrored.couplings[lin(3, 4)] = 7.0;
    mirrored.couplings[lin(2, 3)] = 6.1;
    mirrored.couplings[lin(1, 4)] = 0.4;
    mirrored.nuclei[1] = mirrored.nuclei[4] = 3;
    const SystemCombinations system = system_combinations(mirrored, 400.0);
    ASSERT_FALSE(system.by_combination.empty());
    std::size_t shared = 0, whole = 0;
    for (std::size_t c = 1; c <= system.combos.count; ++c) {
        const CombinationSymmetry& cs = system.by_combination[c];
        if (!can_split(system, c)) {
            EXPECT_TRUE(cs.orbit == 0 || !cs.stabiliser.empty()) << c;
            ++whole;
            continue;
        }
        ++shared;
        EXPECT_EQ(cs.orbit, 2u) << c;
        const SplitCombination split = split_combination(system, c);
        std::vector<int> owner(split.basis.blocks.size());
        for (std::size_t b = 0; b < owner.size(); ++b) owner[b] = static_cast<int>(b % 2);
        std::vector<Line> lines;
        TransitionWork work;
        std::string log;
        log::capture = &log;
        solve_combination(system, c, 400.0, work, lines, LineList::default_capacity);
        log::capture = nullptr;
        EXPECT_TRUE(same_bits(lines, shared_lines(system, split, owner, log))) << c;
    }
    EXPECT_GE(shared, 1u);
    EXPECT_GE(whole, 1u);
}

// Limits the address space of this (death-test) process to leave about
// 0.25 GB beyond what it maps now; exits 3 where no limit can be set.
void leave_a_quarter_gigabyte() {
    double used = 0.0;  // VmSize, bytes
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmSize:", 7) == 0) used = 1024.0 * std::atof(line + 7);
        std::fclose(status);
    }
    // The checks take the library's work buffer of one thread as used too.
    omp_set_num_threads(1);
    const auto most = static_cast<rlim_t>(used + 129.0 * 1024.0 * 1024.0 + 0.25e9);
    const rlimit limit{most, most};
    if (used <= 0.0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
}

// Under an address-space limit that leaves 0.25 GB: checks a share that
// fits, then one that does not; exits 1 with the stop's message on standard
// error (2: the first share stopped, 3: no limit could be set, 0: no stop).
[[noreturn]] void check_shares_under_a_limit(const SystemCombinations& system, const SplitCombination& split,
                                             const std::vector<bool>& fits, const std::vector<bool>& too_large) {
    leave_a_quarter_gigabyte();
    try {
        check_share_memory(system, split, fits, 0.0);
    } catch (const Stop&) {
        std::exit(2);
    }
    try {
        check_share_memory(system, split, too_large, 0.0);
    } catch (const Stop& s) {
        std::fputs(s.what(), stderr);
        std::exit(1);
    }
    std::exit(0);
}

// The memory check of a share counts the share: the outer blocks of a
// 14-spin combination fit in 0.25 GB (about 0.14 GB with one pair's
// transition buffers), all of its blocks do not (about 0.4 GB), and the stop
// names the share.
TEST(SharedCombinationDeathTest, TheMemoryCheckCountsTheShare) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves its own address space";
#endif
    ThreadScope one(1, 1);  // one eigensolver workspace at a time
    const SystemCombinations system = system_combinations(chain(14), 400.0);
    const SplitCombination split = split_combination(system, 1);
    ASSERT_EQ(split.basis.blocks.size(), 15u);
    std::vector<bool> outer(15, false), every(15, true);
    for (std::size_t b : {0, 1, 2, 12, 13, 14}) outer[b] = true;
    EXPECT_EXIT(check_shares_under_a_limit(system, split, outer, every), testing::ExitedWithCode(1),
                "^solve: spin system too large: this process's share of an F combination of 16384 product functions "
                "\\(15 Mt blocks, the largest of 3432\\) needs about 0\\.4 GiB of memory; the address-space "
                "limit of the process \\(ulimit -v\\) leaves about 0\\.2 GiB$");
}

// Under an address-space limit that leaves 0.25 GB: checks the line list of
// a system that fits, then of one that does not; exits as
// check_shares_under_a_limit does.
[[noreturn]] void check_line_lists_under_a_limit(const std::vector<const SystemCombinations*>& fits,
                                                 const std::vector<const SystemCombinations*>& too_large) {
    leave_a_quarter_gigabyte();
    try {
        check_line_list_memory(fits);
    } catch (const Stop&) {
        std::exit(2);
    }
    try {
        check_line_list_memory(too_large);
    } catch (const Stop& s) {
        std::fputs(s.what(), stderr);
        std::exit(1);
    }
    std::exit(0);
}

// The check of the line lists that process 0 gathers from the processes,
// which it makes whether or not it owns any of a shared combination's
// blocks: a 14-spin chain's lines (about 0.06 GB) fit in 0.25 GB, a 16-spin
// chain's (about 0.9 GB) do not, nor do those of four 15-spin chains
// (about 0.2 GB each), and the stop names the line lists.
TEST(SharedCombinationDeathTest, TheLineListCheckCountsEverySystem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves its own address space";
#endif
    ThreadScope one(1, 1);
    const SystemCombinations chain14 = system_combinations(chain(14), 400.0, false);
    const SystemCombinations chain15 = system_combinations(chain(15), 400.0, false);
    const SystemCombinations chain16 = system_combinations(chain(16), 400.0, false);
    EXPECT_LT(system_line_bytes(chain14), 0.1e9);
    EXPECT_LT(system_line_bytes(chain15), 0.25e9);
    EXPECT_GT(system_line_bytes(chain16), 0.8e9);
    EXPECT_EXIT(check_line_lists_under_a_limit({&chain14}, {&chain16}), testing::ExitedWithCode(1),
                "^solve: spin system too large: the line list of its 1 F combinations \\(16 spins\\) needs about "
                "0\\.8 GiB of memory; the address-space limit of the process \\(ulimit -v\\) leaves about 0\\.2 GiB$");
    EXPECT_EXIT(check_line_lists_under_a_limit({&chain14}, {&chain15, &chain15, &chain15, &chain15}),
                testing::ExitedWithCode(1),
                "^solve: spin systems too large: the line lists of their 4 F combinations \\(4 spin systems\\) need "
                "about 0\\.9 GiB of memory; the address-space limit of the process \\(ulimit -v\\) leaves about "
                "0\\.2 GiB$");
}

}  // namespace
}  // namespace quib
