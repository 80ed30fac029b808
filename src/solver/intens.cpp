#include "solver/intens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "driver/stop.h"
#include "textio/fortran_format.h"
#include "textio/log.h"

extern "C" void sgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const float* alpha, const float* a, const int* lda, const float* b, const int* ldb,
                       const float* beta, float* c, const int* ldc);

namespace quib {

namespace {

// Columns of T formed and scanned at a time.
constexpr std::size_t chunk_columns = 512;

// The raising operator between block p (upper) and block p + 1 (lower),
// column by column (compressed sparse columns): column l lists the functions
// u of block p with <u|F+|l> != 0 (local indices) and their elements.
struct Raising {
    std::vector<std::size_t> start;  // size + 1 entries
    std::vector<std::uint32_t> row;
    std::vector<float> value;
};

Raising raising(const ProductBasis& basis, const SpinSystem& sys, const Block& upper, const Block& lower) {
    Raising r;
    r.start.reserve(lower.size() + 1);
    r.start.push_back(0);
    const int n = basis.n;
    for (std::size_t l = lower.first; l <= lower.last; ++l) {
        const double* m = basis.table.column(l);
        const std::size_t code = basis.table.code[l - 1];
        for (int s = 1; s <= n; ++s) {
            if (sys.dumsp[s] != 0 || !(m[s - 1] < basis.f[s])) continue;
            const std::size_t u = basis.position[code - basis.stride[s]] + 1;  // 1-based
            const double f = basis.f[s];
            const double mu = m[s - 1] + 1.0;
            r.row.push_back(static_cast<std::uint32_t>(u - upper.first));
            r.value.push_back(static_cast<float>(std::sqrt(f + mu) * std::sqrt(f - m[s - 1])));
        }
        r.start.push_back(r.row.size());
    }
    return r;
}

// Number of non-zero elements of the raising operator of the own spins over
// the whole basis: every function whose own spin s is below its top has one
// partner.
std::size_t raising_count(const ProductBasis& basis, const SpinSystem& sys) {
    std::size_t count = 0;
    for (std::size_t j = 1; j <= basis.size(); ++j) {
        const double* m = basis.table.column(j);
        for (int s = 1; s <= basis.n; ++s)
            if (sys.dumsp[s] == 0 && m[s - 1] < basis.f[s]) ++count;
    }
    return count;
}

// Number of eigenvector elements above the threshold, over all blocks.
std::size_t eigenvector_count(const std::vector<BlockMatrix>& blocks) {
    std::size_t count = 0;
    for (const auto& m : blocks) {
        const float* a = m.a.data();
        const auto len = static_cast<long>(m.a.size());
        std::size_t c = 0;
#pragma omp parallel for reduction(+ : c) schedule(static) if (len > 1000000)
        for (long x = 0; x < len; ++x)
            if (std::fabs(static_cast<double>(a[x])) > eigenvector_threshold) ++c;
        count += c;
    }
    return count;
}

void sparsity_line(const char* text, std::size_t nnz, std::size_t total) {
    const double n2 = static_cast<double>(total) * static_cast<double>(total);
    const auto sparsity = static_cast<float>(100.0 - 100.0 * static_cast<double>(nnz) / n2);
    std::string s(text);
    ff::append_f(s, sparsity, 9, 3);
    s += " ...";
    log::line(s);
}

void thin(std::vector<float>& u) {
    const auto len = static_cast<long>(u.size());
    float* a = u.data();
#pragma omp parallel for schedule(static) if (len > 1000000)
    for (long x = 0; x < len; ++x)
        if (std::fabs(static_cast<double>(a[x])) <= eigenvector_threshold) a[x] = 0.0f;
}

void release(std::vector<float>& v) { std::vector<float>().swap(v); }

// Lines of one block pair: T = Ut_p^T A U_q (Ut_p thinned), formed in column
// chunks of T and scanned column by column (lower state), row by row (upper).
// The cheaper association is chosen: (Ut_p^T)(A U_q) costs 2 Lp^2 Lq,
// (Ut_p^T A)(U_q) costs 2 Lp Lq^2.
class PairLines {
public:
    PairLines(const BlockMatrix& up, const BlockMatrix& low, const Raising& a, float w, std::vector<Line>& buf,
              std::size_t room)
        : up_(up), low_(low), a_(a), w_(w), buf_(buf), room_(room), lp_(up.size), lq_(low.size) {}

    void run() {
        if (a_.row.empty()) return;
        if (lp_ <= lq_)
            right_first();
        else
            left_first();
    }

private:
    // X = A U_q for a chunk of columns, then T = Ut_p^T X.
    void right_first() {
        std::vector<float> x(lp_ * std::min(chunk_columns, lq_));
        std::vector<float> t(x.size());
        for (std::size_t c0 = 0; c0 < lq_; c0 += chunk_columns) {
            const std::size_t nc = std::min(chunk_columns, lq_ - c0);
            const auto ncl = static_cast<long>(nc);
#pragma omp parallel for schedule(static) if (lp_ * nc > 100000)
            for (long cc = 0; cc < ncl; ++cc) {
                float* xc = x.data() + static_cast<std::size_t>(cc) * lp_;
                std::fill(xc, xc + lp_, 0.0f);
                const float* uq = low_.a.data() + (c0 + static_cast<std::size_t>(cc)) * lq_;
                for (std::size_t l = 0; l < lq_; ++l) {
                    const float v = uq[l];
                    if (v == 0.0f) continue;
                    for (std::size_t e = a_.start[l]; e < a_.start[l + 1]; ++e) xc[a_.row[e]] += a_.value[e] * v;
                }
            }
            gemm_tn(lp_, nc, lp_, up_.a.data(), lp_, x.data(), lp_, t.data());
            emit(c0, nc, t.data());
        }
    }

    // Y = A^T Ut_p (Lq x Lp), then T = Y^T U_q for a chunk of columns.
    void left_first() {
        std::vector<float> y(lq_ * lp_);
        const auto lpl = static_cast<long>(lp_);
#pragma omp parallel for schedule(static) if (lp_ * lq_ > 100000)
        for (long r = 0; r < lpl; ++r) {
            const float* up = up_.a.data() + static_cast<std::size_t>(r) * lp_;
            float* yc = y.data() + static_cast<std::size_t>(r) * lq_;
            for (std::size_t l = 0; l < lq_; ++l) {
                float s = 0.0f;
                for (std::size_t e = a_.start[l]; e < a_.start[l + 1]; ++e) s += a_.value[e] * up[a_.row[e]];
                yc[l] = s;
            }
        }
        std::vector<float> t(lp_ * std::min(chunk_columns, lq_));
        for (std::size_t c0 = 0; c0 < lq_; c0 += chunk_columns) {
            const std::size_t nc = std::min(chunk_columns, lq_ - c0);
            gemm_tn(lp_, nc, lq_, y.data(), lq_, low_.a.data() + c0 * lq_, lq_, t.data());
            emit(c0, nc, t.data());
        }
    }

    // C (m x n, leading dimension m) = A^T B with A k x m, B k x n.
    static void gemm_tn(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda,
                        const float* b, std::size_t ldb, float* c) {
        const int mi = static_cast<int>(m), ni = static_cast<int>(n), ki = static_cast<int>(k);
        const int ldai = static_cast<int>(lda), ldbi = static_cast<int>(ldb);
        const float one = 1.0f, zero = 0.0f;
        sgemm_("T", "N", &mi, &ni, &ki, &one, a, &ldai, b, &ldbi, &zero, c, &mi);
    }

    // Lines of columns c0..c0+nc-1 of T (held in t with leading dimension Lp).
    void emit(std::size_t c0, std::size_t nc, const float* t) {
        for (std::size_t cc = 0; cc < nc; ++cc) {
            const float eb = low_.eig[c0 + cc];
            const float* tc = t + cc * lp_;
            for (std::size_t r = 0; r < lp_; ++r) {
                const float in = w_ * tc[r] * tc[r];
                if (static_cast<double>(in) > intensity_threshold) {
                    if (buf_.size() >= room_) stop_error("too many transitions");
                    buf_.push_back({static_cast<double>(up_.eig[r] - eb), static_cast<double>(in)});
                }
            }
        }
    }

    const BlockMatrix& up_;
    const BlockMatrix& low_;
    const Raising& a_;
    float w_;
    std::vector<Line>& buf_;
    std::size_t room_;
    std::size_t lp_, lq_;
};

}  // namespace

void intens(const ProductBasis& basis, std::vector<BlockMatrix>& blocks, const SpinSystem& sys, double w,
            std::vector<Line>& buf, std::size_t room) {
    sparsity_line("first maxtrix multiply,  sparsity in % ", raising_count(basis, sys), basis.size());
    sparsity_line("second maxtrix multiply, sparsity in % ", eigenvector_count(blocks), basis.size());

    const auto wf = static_cast<float>(w);
    for (std::size_t p = 0; p + 1 < blocks.size(); ++p) {
        thin(blocks[p].a);
        const Raising a = raising(basis, sys, basis.blocks[p], basis.blocks[p + 1]);
        PairLines(blocks[p], blocks[p + 1], a, wf, buf, room).run();
        release(blocks[p].a);
    }
    if (!blocks.empty()) release(blocks.back().a);
}

}  // namespace quib
