#include "solver/hamiltonian.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "core/stop.h"
#include "solver/cancel.h"
#include "solver/eigen_helper.h"
#include "solver/thread_scope.h"
#include "textio/fortran_format.h"
#include "textio/log.h"

extern "C" void ssyevd_(const char* jobz, const char* uplo, const int* n, float* a, const int* lda, float* w,
                        float* work, const int* lwork, int* iwork, const int* liwork, int* info);

namespace quib {

void fill_hamiltonian_block(const Block& blk, const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz,
                            float* h) {
    const std::size_t f0 = blk.first - 1;
    const std::size_t size = blk.size();
    for (std::size_t i = f0; i < f0 + size; ++i) {
        float* col = h + (i - f0) * size;  // column i of the block
        // Each pair of functions is written once, from its earlier function,
        // into the lower triangle (the diagonal element is j == i).
        for_each_hamiltonian_element(basis, sys, frequency_mhz, i, [&](std::size_t j, double value) {
            if (j >= i) col[j - f0] = static_cast<float>(value);
        });
    }
}

std::string fill_item(std::size_t b, std::size_t size) {
    std::string item;
    ff::append_i(item, static_cast<long long>(b) + 1, 3);
    item += '(';
    ff::append_i(item, static_cast<long long>(size), 4);
    item += ')';
    return item;
}

BlockMatrix filled_block(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz, std::size_t b) {
    const Block& blk = basis.blocks[b];
    BlockMatrix m;
    m.first = blk.first;
    m.size = blk.size();
    m.a = Buffer<float>(m.size * m.size);
    m.eigenvalues.assign(m.size, 0.0f);
    fill_hamiltonian_block(blk, basis, sys, frequency_mhz, m.a.data());
    return m;
}

std::vector<BlockMatrix> fill_blocks(const ProductBasis& basis, const SpinSystem& sys, double frequency_mhz) {
    const auto nb = static_cast<long>(basis.blocks.size());
    std::vector<BlockMatrix> mats(basis.blocks.size());
    std::exception_ptr failure;
#pragma omp parallel for schedule(static)
    for (long b = 0; b < nb; ++b) {
        const auto bb = static_cast<std::size_t>(b);
        log::put(fill_item(bb, basis.blocks[bb].size()));
        try {
            mats[bb] = filled_block(basis, sys, frequency_mhz, bb);
        } catch (...) {
#pragma omp critical(quib_fill_failure)
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return mats;
}

namespace {

// Workspace of the divide-and-conquer driver, kept across the blocks one
// thread diagonalises (largest first, so it is allocated once).
struct EigenWork {
    Buffer<float> work;
    Buffer<int> iwork;
};

// LAPACK's status code of the diagonalisation of one block (0: success).
int eigen(BlockMatrix& m, EigenWork& ws) {
    const std::size_t d = m.size;
    if (d == 1) {
        m.eigenvalues[0] = m.a[0];
        m.a[0] = 1.0f;
        return 0;
    }
    // Workspace sizes of the driver with eigenvectors, in integer arithmetic
    // (the float workspace query rounds large sizes down).
    const auto dd = static_cast<long long>(d);
    const long long lwork = 1 + 6 * dd + 2 * dd * dd;
    const long long liwork = 3 + 5 * dd;
    if (ws.work.size() < static_cast<std::size_t>(lwork))
        ws.work = Buffer<float>(static_cast<std::size_t>(lwork), false);
    if (ws.iwork.size() < static_cast<std::size_t>(liwork))
        ws.iwork = Buffer<int>(static_cast<std::size_t>(liwork), false);
    const int n = static_cast<int>(d);
    const int line_width = static_cast<int>(lwork);
    const int liw = static_cast<int>(liwork);
    int info = 0;
    ssyevd_("V", "L", &n, m.a.data(), &n, m.eigenvalues.data(), ws.work.data(), &line_width, ws.iwork.data(), &liw,
            &info);
    return info;
}

void check_size(const BlockMatrix& m) {
    const auto dd = static_cast<long long>(m.size);
    if (1 + 6 * dd + 2 * dd * dd > INT_MAX)
        stop_error("solve: an Mt block of " + std::to_string(m.size) + " functions is too large for LAPACK");
}

}  // namespace

void report_eigen_failure(const BlockMatrix& m, int info) {
    stop_error("solve: the eigenvalue solver failed on an Mt block of " + std::to_string(m.size) +
               " functions (info = " + std::to_string(info) + ")");
}

void diagonalise_block(BlockMatrix& m) {
    check_size(m);
    EigenWork ws;
    if (const int info = eigen(m, ws); info != 0) report_eigen_failure(m, info);
}

namespace {

// Speed-up of one divide-and-conquer call on a block of `size` functions
// with `threads` threads over one thread, as measured with OpenBLAS 0.3.21
// (OpenMP build, idle threads spinning briefly) on Haswell cores
// (BENCHMARKS.md): 2, 4 and 8 threads at 500 to 12870 functions. Between the
// sizes the figures are interpolated on a log scale, between 2, 4 and 8
// threads too; more than 8 threads are counted as 8 (the library gains
// little more on so few functions).
double threaded_speedup(std::size_t size, int threads) {
    static constexpr std::array<double, 6> sizes{500.0, 1365.0, 3003.0, 5005.0, 6435.0, 12870.0};
    static constexpr std::array<std::array<double, 6>, 3> measured{{
        {1.0, 1.17, 1.54, 2.04, 2.03, 2.03},  // 2 threads
        {1.0, 1.40, 2.25, 3.44, 3.90, 3.90},  // 4 threads
        {1.0, 1.40, 2.50, 4.20, 5.00, 5.20},  // 8 threads
    }};
    if (threads <= 1) return 1.0;
    const double x = std::clamp(std::log(static_cast<double>(size)), std::log(sizes.front()), std::log(sizes.back()));
    std::size_t i = 0;
    while (i + 2 < sizes.size() && x > std::log(sizes[i + 1])) ++i;
    const double u = (x - std::log(sizes[i])) / (std::log(sizes[i + 1]) - std::log(sizes[i]));
    auto at = [&](std::size_t row) { return measured[row][i] + u * (measured[row][i + 1] - measured[row][i]); };
    // Rows at 2, 4 and 8 threads; 1 thread is a speed-up of 1.
    const double t = std::clamp(std::log2(static_cast<double>(threads)), 1.0, 3.0);
    const auto row = static_cast<std::size_t>(std::min(1.0, std::floor(t - 1.0)));
    const double v = t - 1.0 - static_cast<double>(row);
    return at(row) + v * (at(row + 1) - at(row));
}

// The time of the blocks from `first` on, sizes descending, run side by side
// on `threads` threads one block per thread (largest first, each to the
// thread that is free first), in units of size^3.
double side_by_side_time(const std::vector<double>& cost, std::size_t first, int threads) {
    std::vector<double> load(static_cast<std::size_t>(threads), 0.0);
    for (std::size_t i = first; i < cost.size(); ++i) *std::min_element(load.begin(), load.end()) += cost[i];
    return *std::max_element(load.begin(), load.end());
}

}  // namespace

std::size_t blocks_with_all_threads(const std::vector<std::size_t>& sizes, int threads) {
    if (threads <= 1) return 0;
    std::vector<double> cost;
    for (std::size_t s : sizes) cost.push_back(std::pow(static_cast<double>(s), 3.0));
    const double side_by_side = side_by_side_time(cost, 0, threads);
    std::size_t best = 0;
    double best_time = side_by_side, alone = 0.0;
    for (std::size_t k = 1; k <= sizes.size(); ++k) {
        alone += cost[k - 1] / threaded_speedup(sizes[k - 1], threads);
        const double t = alone + side_by_side_time(cost, k, threads);
        if (t < best_time) best = k, best_time = t;
    }
    // Ties go to the threaded calls: they hold fewer work buffers at once,
    // and MPI processes that share the blocks (each with the counts of one
    // process) are bounded by their largest block's call.
    return best_time <= side_by_side ? best : 0;
}

namespace {

// False when idle OpenMP threads sleep at once.
bool idle_threads_spin() {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    if (policy && (std::strcmp(policy, "passive") == 0 || std::strcmp(policy, "PASSIVE") == 0)) return false;
    const char* spins = std::getenv("GOMP_SPINCOUNT");
    if (!spins) return true;
    // A count, "infinite", or a count with a suffix k, M, G or T.
    char* end = nullptr;
    double turns = std::strtod(spins, &end);
    if (end && *end) {
        const char suffix = *end;
        turns *= suffix == 'k' || suffix == 'K' ? 1e3
                 : suffix == 'M'                ? 1e6
                 : suffix == 'G'                ? 1e9
                 : suffix == 'T'                ? 1e12
                                                : 1.0;
    }
    return turns >= 1000.0;
}

}  // namespace

std::vector<int> block_lapack_threads(const std::vector<std::size_t>& sizes, int threads) {
    std::vector<int> lapack_threads(sizes.size(), 1);
    // The library's threaded calls open thousands of short parallel regions;
    // threads that sleep between them make a call about three times slower
    // (more on a loaded machine), so then every block runs side by side.
    if (threads <= 1 || !idle_threads_spin()) return lapack_threads;
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return sizes[x] > sizes[y]; });
    std::vector<std::size_t> descending;
    for (std::size_t b : order) descending.push_back(sizes[b]);
    const std::size_t alone = blocks_with_all_threads(descending, threads);
    for (std::size_t t = 0; t < alone; ++t) lapack_threads[order[t]] = threads;
    return lapack_threads;
}

int eigen_status(BlockMatrix& m, int lapack_threads) {
    check_size(m);
    ThreadScope scope(lapack_threads, lapack_threads);
    EigenWork ws;
    return eigen(m, ws);
}

void diagonalise_block(BlockMatrix& m, int lapack_threads) {
    if (const int info = eigen_status(m, lapack_threads); info != 0) report_eigen_failure(m, info);
}

namespace {

// The threads of each of k teams sharing `threads`, as even as possible,
// the larger shares first (team 0, this process, has the largest).
std::vector<int> team_shares(int threads, int k) {
    std::vector<int> shares(static_cast<std::size_t>(k), threads / k);
    for (int t = 0; t < threads % k; ++t) ++shares[static_cast<std::size_t>(t)];
    return shares;
}

// What a block sent to a helper costs beyond its diagonalisation, in the
// units of side_by_side_time (size^3, about 1.6e10 a second on one core):
// the helper's start (about 5 ms) and the copy of the matrix into the
// memory it shares with the helper (about 4 GB/s).
double helper_overhead(std::size_t size) {
    const auto s = static_cast<double>(size);
    return 8.0e7 + 16.0 * s * s;
}

// The expected time (units of size^3) of the m largest blocks (sizes
// descending) dealt to teams of these shares of the threads, each block to
// the team that would end it first (team 0 this process, the others
// helpers), then the rest side by side on every thread. team_of receives
// the team of each of the m blocks.
double teams_time(const std::vector<std::size_t>& descending, const std::vector<double>& cost, std::size_t m,
                  const std::vector<int>& shares, int threads, std::vector<int>& team_of) {
    std::vector<double> end(shares.size(), 0.0);
    team_of.assign(m, 0);
    for (std::size_t i = 0; i < m; ++i) {
        std::size_t best = 0;
        double best_end = 0.0;
        for (std::size_t t = 0; t < shares.size(); ++t) {
            const double e = end[t] + cost[i] / threaded_speedup(descending[i], shares[t]) +
                             (t > 0 ? helper_overhead(descending[i]) : 0.0);
            if (t == 0 || e < best_end) best = t, best_end = e;
        }
        end[best] = best_end;
        team_of[i] = static_cast<int>(best);
    }
    return *std::max_element(end.begin(), end.end()) + side_by_side_time(cost, m, threads);
}

// True when teams hold at most half again the memory one team holds (in
// floats): every block's matrix, then one team's workspace (twice its
// largest block) against a workspace per team.
bool teams_fit(const std::vector<std::size_t>& descending, const std::vector<int>& team_of, std::size_t teams) {
    double matrices = 0.0;
    for (std::size_t s : descending) matrices += static_cast<double>(s) * static_cast<double>(s);
    std::vector<double> largest(teams, 0.0);
    for (std::size_t i = 0; i < team_of.size(); ++i) {
        const auto t = static_cast<std::size_t>(team_of[i]);
        largest[t] = std::max(largest[t], static_cast<double>(descending[i]) * static_cast<double>(descending[i]));
    }
    double workspaces = 0.0;
    for (double l : largest) workspaces += 2.0 * l;
    const double first = descending.empty() ? 0.0 : static_cast<double>(descending[0]);
    return matrices + workspaces <= 1.5 * (matrices + 2.0 * first * first);
}

// Teams must beat the plan of one team by this much: the model is rough.
constexpr double teams_margin = 0.95;

// Blocks below this size gain nothing from threads in the library's call:
// they run side by side.
constexpr std::size_t least_team_block = 500;

}  // namespace

BlockSchedule block_schedule(const std::vector<std::size_t>& sizes, int threads, bool helpers) {
    BlockSchedule schedule;
    schedule.lapack_threads = block_lapack_threads(sizes, threads);
    schedule.team.assign(sizes.size(), -1);
    for (std::size_t b = 0; b < sizes.size(); ++b)
        if (schedule.lapack_threads[b] > 1) schedule.team[b] = 0;
    // Teams of at least two threads each; none when the library's threaded
    // calls are slow (idle threads asleep at once).
    if (!helpers || threads < 4 || !idle_threads_spin()) return schedule;

    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return sizes[x] > sizes[y]; });
    std::vector<std::size_t> descending;
    std::vector<double> cost;
    for (std::size_t b : order) {
        descending.push_back(sizes[b]);
        cost.push_back(std::pow(static_cast<double>(sizes[b]), 3.0));
    }
    const std::size_t alone = blocks_with_all_threads(descending, threads);
    double one_team = side_by_side_time(cost, alone, threads);
    for (std::size_t i = 0; i < alone; ++i) one_team += cost[i] / threaded_speedup(descending[i], threads);

    double best_time = teams_margin * one_team;
    int best_k = 1;
    std::vector<int> best_teams, team_of;
    for (int k = 2; k <= std::min(4, threads / 2); ++k) {
        const std::vector<int> shares = team_shares(threads, k);
        for (std::size_t m = static_cast<std::size_t>(k);
             m <= descending.size() && descending[m - 1] >= least_team_block; ++m) {
            const double t = teams_time(descending, cost, m, shares, threads, team_of);
            if (t < best_time && teams_fit(descending, team_of, shares.size()))
                best_time = t, best_k = k, best_teams = team_of;
        }
    }
    if (best_k == 1) return schedule;
    const std::vector<int> shares = team_shares(threads, best_k);
    schedule.teams = best_k;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t b = order[i];
        schedule.team[b] = i < best_teams.size() ? best_teams[i] : -1;
        schedule.lapack_threads[b] = i < best_teams.size() ? shares[static_cast<std::size_t>(best_teams[i])] : 1;
    }
    return schedule;
}

namespace {

// The blocks dealt to helper processes, one stream of blocks per helper
// team, each run from a thread of this process that waits for its helper.
// Blocks no helper could take are left for this process.
class HelperTeams {
  public:
    HelperTeams(std::vector<BlockMatrix>& blocks, const std::vector<std::vector<std::size_t>>& streams,
                const std::vector<int>& lapack_threads, const std::function<void(std::size_t)>& block_done) {
        for (const auto& stream : streams)
            if (!stream.empty())
                waiters_.emplace_back([this, &blocks, &lapack_threads, &block_done, stream] {
                    run(blocks, stream, lapack_threads, block_done);
                });
    }
    // Left early (this process's own blocks failed): the helpers finish the
    // blocks they have, take no more, and are waited for.
    ~HelperTeams() {
        abandoned_ = true;
        join();
    }
    HelperTeams(const HelperTeams&) = delete;
    HelperTeams& operator=(const HelperTeams&) = delete;

    // Waits for every helper and rethrows the first failure; returns the
    // blocks left for this process.
    std::vector<std::size_t> finish() {
        join();
        if (failure_) std::rethrow_exception(failure_);
        return left_;
    }

  private:
    void run(std::vector<BlockMatrix>& blocks, const std::vector<std::size_t>& stream,
             const std::vector<int>& lapack_threads, const std::function<void(std::size_t)>& block_done) {
        try {
            for (std::size_t i = 0; i < stream.size(); ++i) {
                const std::size_t b = stream[i];
                if (solve_cancel_requested() || abandoned_) return;
                if (diagonalise_in_helper(blocks[b], lapack_threads[b])) {
                    if (block_done) block_done(blocks[b].size);
                    continue;
                }
                // No helper could be started: this stream's blocks are left
                // for this process.
                const std::lock_guard<std::mutex> lock(mutex_);
                left_.insert(left_.end(), stream.begin() + static_cast<std::ptrdiff_t>(i), stream.end());
                return;
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
    void join() {
        for (auto& w : waiters_)
            if (w.joinable()) w.join();
    }

    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::vector<std::size_t> left_;
    std::exception_ptr failure_;
    std::vector<std::thread> waiters_;
};

// Diagonalises the blocks one after another in this process, each with its
// count of the library's threads.
void diagonalise_in_turn(std::vector<BlockMatrix>& blocks, const std::vector<std::size_t>& which,
                         const std::vector<int>& lapack_threads, const std::function<void(std::size_t)>& block_done) {
    EigenWork ws;
    for (std::size_t b : which) {
        check_solve_cancel();
        ThreadScope scope(std::max(1, lapack_threads[b]), std::max(1, lapack_threads[b]));
        if (const int info = eigen(blocks[b], ws); info != 0) report_eigen_failure(blocks[b], info);
        if (block_done) block_done(blocks[b].size);
    }
}

}  // namespace

void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const std::function<void(std::size_t)>& block_done) {
    std::vector<std::size_t> sizes;
    for (const auto& m : blocks) sizes.push_back(m.size);
    diagonalise_blocks(blocks, block_schedule(sizes, omp_get_max_threads(), eigen_helpers_available()), block_done);
}

void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const std::vector<int>& lapack_threads,
                        const std::function<void(std::size_t)>& block_done) {
    BlockSchedule schedule;
    schedule.lapack_threads = lapack_threads;
    for (int t : lapack_threads) schedule.team.push_back(t > 1 ? 0 : -1);
    diagonalise_blocks(blocks, schedule, block_done);
}

void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const BlockSchedule& schedule,
                        const std::function<void(std::size_t)>& block_done) {
    const std::vector<int>& lapack_threads = schedule.lapack_threads;
    for (const auto& m : blocks) check_size(m);
    // Largest blocks first.
    std::vector<std::size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return blocks[x].size > blocks[y].size; });
    // The blocks given several threads run first: this process's one after
    // another, each with those threads in the library's call, while helper
    // processes take theirs; then the rest side by side, each with
    // single-threaded LAPACK, largest first so that the small ones fill the
    // gaps at the end. The library threads no call made inside a parallel
    // region (nested teams included), so the two kinds cannot overlap here.
    const int threads = omp_get_max_threads();
    std::vector<std::size_t> side_by_side, here;
    std::vector<std::vector<std::size_t>> helper_streams(static_cast<std::size_t>(std::max(schedule.teams, 1)));
    for (std::size_t b : order) {
        if (lapack_threads[b] <= 1 && threads > 1)
            side_by_side.push_back(b);
        else if (schedule.team[b] > 0 && static_cast<std::size_t>(schedule.team[b]) < helper_streams.size())
            helper_streams[static_cast<std::size_t>(schedule.team[b])].push_back(b);
        else
            here.push_back(b);
    }
    {
        HelperTeams helpers(blocks, helper_streams, lapack_threads, block_done);
        diagonalise_in_turn(blocks, here, lapack_threads, block_done);
        diagonalise_in_turn(blocks, helpers.finish(), lapack_threads, block_done);
    }
    if (side_by_side.empty()) return;
    ThreadScope scope(threads, 1);
    const auto count = static_cast<long>(side_by_side.size());
    std::vector<int> info(blocks.size(), 0);
    std::exception_ptr failure;
#pragma omp parallel
    {
        EigenWork ws;
#pragma omp for schedule(dynamic, 1)
        for (long t = 0; t < count; ++t) {
            const std::size_t b = side_by_side[static_cast<std::size_t>(t)];
            if (solve_cancel_requested()) continue;  // the blocks left are dropped
            try {
                info[b] = eigen(blocks[b], ws);
                if (block_done) block_done(blocks[b].size);
            } catch (...) {
#pragma omp critical(quib_diag_failure)
                failure = std::current_exception();
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
    check_solve_cancel();
    for (std::size_t b = 0; b < blocks.size(); ++b)
        if (info[b] != 0) report_eigen_failure(blocks[b], info[b]);
}

}  // namespace quib
