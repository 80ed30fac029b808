#include "solver/hamiltonian.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <numeric>
#include <string>

#include "core/stop.h"
#include "solver/cancel.h"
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

void report_failure(const BlockMatrix& m, int info) {
    stop_error("solve: the eigenvalue solver failed on an Mt block of " + std::to_string(m.size) +
               " functions (info = " + std::to_string(info) + ")");
}

}  // namespace

void diagonalise_block(BlockMatrix& m) {
    check_size(m);
    EigenWork ws;
    if (const int info = eigen(m, ws); info != 0) report_failure(m, info);
}

void diagonalise_blocks(std::vector<BlockMatrix>& blocks, const std::function<void(std::size_t)>& block_done) {
    for (const auto& m : blocks) check_size(m);
    // Largest blocks first.
    std::vector<std::size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return blocks[x].size > blocks[y].size; });
    const int threads = omp_get_max_threads();
    if (threads == 1) {
        EigenWork ws;
        for (std::size_t b : order) {
            check_solve_cancel();
            if (const int info = eigen(blocks[b], ws); info != 0) report_failure(blocks[b], info);
            if (block_done) block_done(blocks[b].size);
        }
        return;
    }
    // Independent blocks side by side, each with single-threaded LAPACK,
    // largest first so that the small ones fill the gaps at the end. On two
    // cores this beats one multi-threaded call per block: a 14-spin system
    // spends about 5 s instead of 7 s in the eigensolver (BENCHMARKS.md).
    ThreadScope scope(threads, 1);
    const auto count = static_cast<long>(order.size());
    std::vector<int> info(blocks.size(), 0);
    std::exception_ptr failure;
#pragma omp parallel
    {
        EigenWork ws;
#pragma omp for schedule(dynamic, 1)
        for (long t = 0; t < count; ++t) {
            const std::size_t b = order[static_cast<std::size_t>(t)];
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
        if (info[b] != 0) report_failure(blocks[b], info[b]);
}

}  // namespace quib

namespace quib {

std::vector<int> block_lapack_threads(const std::vector<std::size_t>& sizes, int threads) {
    (void)threads;  // every block on one thread, side by side
    return std::vector<int>(sizes.size(), 1);
}

void diagonalise_blocks_with(std::vector<BlockMatrix>& blocks, const std::vector<int>& lapack_threads) {
    for (const auto& m : blocks) check_size(m);
    std::vector<std::size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return blocks[x].size > blocks[y].size; });
    const int threads = omp_get_max_threads();
    // The blocks given several threads one after another, every thread in the
    // library's call.
    std::vector<std::size_t> side_by_side;
    {
        EigenWork ws;
        for (std::size_t b : order) {
            if (lapack_threads[b] <= 1) {
                side_by_side.push_back(b);
                continue;
            }
            check_solve_cancel();
            ThreadScope scope(threads, lapack_threads[b]);
            if (const int info = eigen(blocks[b], ws); info != 0) report_failure(blocks[b], info);
        }
    }
    // The others side by side with single-threaded LAPACK, largest first.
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
            if (solve_cancel_requested()) continue;
            try {
                info[b] = eigen(blocks[b], ws);
            } catch (...) {
#pragma omp critical(quib_diag_failure)
                failure = std::current_exception();
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
    check_solve_cancel();
    for (std::size_t b = 0; b < blocks.size(); ++b)
        if (info[b] != 0) report_failure(blocks[b], info[b]);
}

}  // namespace quib
