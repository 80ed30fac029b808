#include "solver/transitions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/stop.h"
#include "solver/cancel.h"
#include "textio/fortran_format.h"
#include "textio/log.h"

extern "C" void sgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const float* alpha, const float* a, const int* lda, const float* b, const int* ldb,
                       const float* beta, float* c, const int* ldc);

namespace quib {

namespace {

// <u|F+_s|l> for m_s(u) = m_s(l) + 1, in double and rounded to float.
float raising_element(double f, double m_upper, double m_lower) {
    return static_cast<float>(std::sqrt(f + m_upper) * std::sqrt(f - m_lower));
}

// The raising operator's elements in the columns of block `from` (the lower
// block, dir = +1: partners one unit up in the upper block `to`) or in its
// rows (the upper block, dir = -1: partners one unit down in `to`).
SparseLists raising_lists(const ProductBasis& basis, const SpinSystem& sys, const Block& from, const Block& to,
                          int dir) {
    SparseLists r;
    r.start.reserve(from.size() + 1);
    r.start.push_back(0);
    for (std::size_t i = from.first; i <= from.last; ++i) {
        const double* m = basis.table.column(i);
        const std::size_t code = basis.table.code[i - 1];
        for (int s = 1; s <= basis.n; ++s) {
            const double ms = m[s - 1];
            if (sys.dummy[s] != 0 || !(dir > 0 ? ms < basis.f[s] : ms > -basis.f[s])) continue;
            // One unit up lowers the spin's digit of the code by one.
            const std::size_t partner = basis.position[dir > 0 ? code - basis.stride[s] : code + basis.stride[s]] + 1;
            r.index.push_back(static_cast<std::uint32_t>(partner - to.first));
            const float element =
                dir > 0 ? raising_element(basis.f[s], ms + 1.0, ms) : raising_element(basis.f[s], ms, ms - 1.0);
            r.value.push_back(sys.raise_weight.empty() ? element : static_cast<float>(element * raise_weight(sys, s)));
        }
        r.start.push_back(r.index.size());
    }
    return r;
}

// A scratch matrix of at least n elements, reusing the buffer's memory.
float* scratch(Buffer<float>& b, std::size_t n) {
    if (b.size() < n) {
        b.reset();
        b = Buffer<float>(n, false);
    }
    return b.data();
}

// out = a^T for a square n x n column-major matrix, in cache-sized tiles.
void transpose(const float* a, std::size_t n, float* out) {
    constexpr std::size_t tile = 64;
    const auto tiles = static_cast<long>((n + tile - 1) / tile);
#pragma omp parallel for schedule(static) if (n >= 512)
    for (long tj = 0; tj < tiles; ++tj) {
        const std::size_t j0 = static_cast<std::size_t>(tj) * tile, j1 = std::min(n, j0 + tile);
        for (std::size_t i0 = 0; i0 < n; i0 += tile) {
            const std::size_t i1 = std::min(n, i0 + tile);
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i) out[i * n + j] = a[j * n + i];
        }
    }
}

// out(:, c) = sum over list c of value * src(:, index), for every list c:
// sums of whole columns (length len) of src, one output column per list.
void combine_columns(const SparseLists& lists, const float* src, std::size_t len, float* out) {
    const auto count = static_cast<long>(lists.start.size() - 1);
#pragma omp parallel for schedule(static) if (static_cast <std::size_t>(count) * len > 100000)
    for (long c = 0; c < count; ++c) {
        float* o = out + static_cast<std::size_t>(c) * len;
        std::fill(o, o + len, 0.0f);
        for (std::size_t e = lists.start[static_cast<std::size_t>(c)]; e < lists.start[static_cast<std::size_t>(c) + 1];
             ++e) {
            const float v = lists.value[e];
            const float* x = src + static_cast<std::size_t>(lists.index[e]) * len;
            for (std::size_t i = 0; i < len; ++i) o[i] += v * x[i];
        }
    }
}

void sgemm(const char* ta, const char* tb, std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda,
           const float* b, std::size_t ldb, float* c) {
    const int mi = static_cast<int>(m), ni = static_cast<int>(n), ki = static_cast<int>(k);
    const int ldai = static_cast<int>(lda), ldbi = static_cast<int>(ldb);
    const float one = 1.0f, zero = 0.0f;
    sgemm_(ta, tb, &mi, &ni, &ki, &one, a, &ldai, b, &ldbi, &zero, c, &mi);
}

// Number of non-zero elements of the raising operator of the own spins in
// the columns of a range of functions: every function whose own spin s is
// below its top has one partner.
std::size_t raising_count(const ProductBasis& basis, const SpinSystem& sys, const Block& range) {
    std::size_t count = 0;
    for (std::size_t j = range.first; j <= range.last; ++j) {
        const double* m = basis.table.column(j);
        for (int s = 1; s <= basis.n; ++s)
            if (sys.dummy[s] == 0 && m[s - 1] < basis.f[s]) ++count;
    }
    return count;
}

}  // namespace

std::size_t eigenvector_count(const std::vector<BlockMatrix>& blocks) {
    std::size_t count = 0;
    for (const auto& m : blocks) {
        const float* a = m.a.data();
        const auto len = static_cast<long>(m.a.size());
        std::size_t c = 0;
#pragma omp parallel for reduction(+ : c) schedule(static) if (len > 1000000)
        for (long x = 0; x < len; ++x) c += std::fabs(static_cast<double>(a[x])) > eigenvector_threshold ? 1 : 0;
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

void thin_eigenvectors(Buffer<float>& u) {
    const auto len = static_cast<long>(u.size());
    float* a = u.data();
#pragma omp parallel for schedule(static) if (len > 1000000)
    for (long x = 0; x < len; ++x) {
        const float v = a[x];
        a[x] = std::fabs(static_cast<double>(v)) > eigenvector_threshold ? v : 0.0f;
    }
}

namespace {

// Lines of one block pair: T = Ut_p^T A U_q with Ut_p the thinned
// eigenvectors of the upper block, A the raising operator, U_q the
// eigenvectors of the lower block. The cheaper association is taken:
// Ut_p^T (A U_q) costs 2 Lp^2 Lq, (Ut_p^T A) U_q costs 2 Lp Lq^2. The sparse
// factor is applied as sums of whole columns of a transposed eigenvector
// matrix, then T is formed in chunks of columns by sgemm and scanned column
// by column (lower state), row by row (upper state).
class PairLines {
  public:
    PairLines(const BlockMatrix& up, const BlockMatrix& low, float w, TransitionWork& work, std::vector<Line>& buf,
              std::size_t room)
        : up_(up),
          low_(low),
          w_(w),
          work_(work),
          buf_(buf),
          room_(room),
          lp_(up.size),
          lq_(low.size),
          chunk_(std::min(lq_, std::max<std::size_t>(256, (std::size_t{1} << 25) / lp_))) {}

    // Ut_p^T X with X = A U_q, built as X^T: column u of X^T sums the columns
    // U_q^T(:, l) over the lower partners l of u.
    void right_first(const SparseLists& by_upper) {
        float* xt = scratch(work_.product, lq_ * lp_);
        float* uqt = scratch(work_.transposed, lq_ * lq_);
        transpose(low_.a.data(), lq_, uqt);
        combine_columns(by_upper, uqt, lq_, xt);
        float* t = scratch(work_.t, lp_ * chunk_);
        for (std::size_t c0 = 0; c0 < lq_; c0 += chunk_) {
            const std::size_t nc = std::min(chunk_, lq_ - c0);
            sgemm("T", "T", lp_, nc, lp_, up_.a.data(), lp_, xt + c0, lq_, t);
            emit(c0, nc, t);
        }
    }

    // Y^T U_q with Y^T = Ut_p^T A: column l of Y^T sums the columns
    // Ut_p^T(:, u) over the upper partners u of l.
    void left_first(const SparseLists& by_lower) {
        float* yt = scratch(work_.product, lp_ * lq_);
        float* upt = scratch(work_.transposed, lp_ * lp_);
        transpose(up_.a.data(), lp_, upt);
        combine_columns(by_lower, upt, lp_, yt);
        float* t = scratch(work_.t, lp_ * chunk_);
        for (std::size_t c0 = 0; c0 < lq_; c0 += chunk_) {
            const std::size_t nc = std::min(chunk_, lq_ - c0);
            sgemm("N", "N", lp_, nc, lq_, yt, lp_, low_.a.data() + c0 * lq_, lq_, t);
            emit(c0, nc, t);
        }
    }

  private:
    // Lines of columns c0..c0+nc-1 of T (held in t with leading dimension Lp).
    void emit(std::size_t c0, std::size_t nc, const float* t) {
        for (std::size_t cc = 0; cc < nc; ++cc) {
            const float eb = low_.eigenvalues[c0 + cc];
            const float* tc = t + cc * lp_;
            for (std::size_t r = 0; r < lp_; ++r) {
                const float in = w_ * tc[r] * tc[r];
                if (static_cast<double>(in) > intensity_threshold) {
                    if (buf_.size() >= room_) stop_error("too many transitions");
                    buf_.push_back({static_cast<double>(up_.eigenvalues[r] - eb), static_cast<double>(in)});
                }
            }
        }
    }

    const BlockMatrix& up_;
    const BlockMatrix& low_;
    float w_;
    TransitionWork& work_;
    std::vector<Line>& buf_;
    std::size_t room_;
    std::size_t lp_, lq_, chunk_;
};

// The lists by upper function from those by lower function.
SparseLists transposed_lists(const SparseLists& by_lower, std::size_t upper_size) {
    SparseLists r;
    r.start.assign(upper_size + 1, 0);
    for (std::uint32_t u : by_lower.index) ++r.start[u + 1];
    for (std::size_t u = 0; u < upper_size; ++u) r.start[u + 1] += r.start[u];
    r.index.resize(by_lower.index.size());
    r.value.resize(by_lower.value.size());
    std::vector<std::size_t> next(r.start.begin(), r.start.end() - 1);
    for (std::size_t l = 0; l + 1 < by_lower.start.size(); ++l)
        for (std::size_t e = by_lower.start[l]; e < by_lower.start[l + 1]; ++e) {
            const std::size_t at = next[by_lower.index[e]]++;
            r.index[at] = static_cast<std::uint32_t>(l);
            r.value[at] = by_lower.value[e];
        }
    return r;
}

}  // namespace

void block_pair_lines(const BlockMatrix& up, const BlockMatrix& low, const SparseLists& by_lower, float w,
                      TransitionWork& work, std::vector<Line>& buf, std::size_t room) {
    if (w <= 0.0f || by_lower.index.empty()) return;
    PairLines pair(up, low, w, work, buf, room);
    if (up.size <= low.size)
        pair.right_first(transposed_lists(by_lower, up.size));
    else
        pair.left_first(by_lower);
}

void transition_sparsity_lines(const ProductBasis& basis, const SpinSystem& sys, std::size_t eigenvector_elements) {
    sparsity_line("first maxtrix multiply,  sparsity in % ", raising_count(basis, sys, {1, basis.size()}),
                  basis.size());
    sparsity_line("second maxtrix multiply, sparsity in % ", eigenvector_elements, basis.size());
}

void adjacent_pair_lines(const ProductBasis& basis, const SpinSystem& sys, std::size_t p, BlockMatrix& upper,
                         const BlockMatrix& lower, float w, TransitionWork& work, std::vector<Line>& buf,
                         std::size_t room) {
    thin_eigenvectors(upper.a);
    const Block& up = basis.blocks[p];
    const Block& low = basis.blocks[p + 1];
    // No own spin can be raised (or the weight is 0): no lines.
    if (w > 0.0f && raising_count(basis, sys, low) > 0) {
        PairLines pair(upper, lower, w, work, buf, room);
        if (up.size() <= low.size())
            pair.right_first(raising_lists(basis, sys, up, low, -1));
        else
            pair.left_first(raising_lists(basis, sys, low, up, +1));
    }
}

void collect_transitions(const ProductBasis& basis, std::vector<BlockMatrix>& blocks, const SpinSystem& sys, double w,
                         TransitionWork& work, std::vector<Line>& buf, std::size_t room) {
    transition_sparsity_lines(basis, sys, eigenvector_count(blocks));
    const auto wf = static_cast<float>(w);
    for (std::size_t p = 0; p + 1 < blocks.size(); ++p) {
        check_solve_cancel();
        adjacent_pair_lines(basis, sys, p, blocks[p], blocks[p + 1], wf, work, buf, room);
        blocks[p].a.reset();
    }
    if (!blocks.empty()) blocks.back().a.reset();
}

}  // namespace quib
