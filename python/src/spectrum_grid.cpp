#include "spectrum_grid.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>

namespace quib::python {

namespace {

// Height, relative to the strongest line's peak, below which a tail is left out.
constexpr double tail_cut = 1.0e-8;
// A tail is never cut nearer than this many line widths from its line.
constexpr double shortest_reach = 50.0;
// Grid points one thread sums at a time.
constexpr std::size_t piece = 4096;

// Adds the lines' Lorentzians to `out` point by point, each out to where its
// tail falls below tail_cut of the strongest line's peak (`strongest`
// intensity), at least shortest_reach line widths.
void direct_sum(std::span<const Line> lines_hz, double strongest, double line_width_hz, double first_hz, double step_hz,
                std::vector<double>& out) {
    const std::size_t points = out.size();
    if (lines_hz.empty() || points == 0) return;

    // Lines by position, each with the distance its tail reaches: where
    // I (w/2)^2 / d^2 falls to tail_cut of the strongest I.
    std::vector<Line> lines(lines_hz.begin(), lines_hz.end());
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.position < b.position; });
    if (!(strongest > 0.0)) return;
    const double half = 0.5 * line_width_hz;
    std::vector<double> reach(lines.size());
    double widest = 0.0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const double r = half * std::sqrt(std::fabs(lines[k].intensity) / (tail_cut * strongest));
        reach[k] = std::max(r, shortest_reach * line_width_hz);
        widest = std::max(widest, reach[k]);
    }

    const double scale = half / std::numbers::pi;  // Lorentzian of unit area
    const double half2 = half * half;
    const auto pieces = static_cast<std::int64_t>((points + piece - 1) / piece);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t p = 0; p < pieces; ++p) {
        const std::size_t lo = static_cast<std::size_t>(p) * piece;
        const std::size_t hi = std::min(points, lo + piece);
        const double lo_hz = first_hz + static_cast<double>(lo) * step_hz;
        const double hi_hz = first_hz + static_cast<double>(hi - 1) * step_hz;
        // The lines whose tails may reach this piece, in position order.
        const auto begin = std::lower_bound(lines.begin(), lines.end(), lo_hz - widest,
                                            [](const Line& l, double x) { return l.position < x; });
        const auto end = std::upper_bound(lines.begin(), lines.end(), hi_hz + widest,
                                          [](double x, const Line& l) { return x < l.position; });
        for (auto it = begin; it != end; ++it) {
            const std::size_t k = static_cast<std::size_t>(it - lines.begin());
            const double x0 = it->position, r = reach[k];
            if (x0 + r < lo_hz || x0 - r > hi_hz) continue;
            // Grid points within x0 +- r, clipped to this piece.
            const double from = std::max(std::ceil((x0 - r - first_hz) / step_hz), static_cast<double>(lo));
            const double to = std::min(std::floor((x0 + r - first_hz) / step_hz), static_cast<double>(hi - 1));
            if (!(from <= to)) continue;
            const auto a = static_cast<std::size_t>(from), b = static_cast<std::size_t>(to);
            const double weight = it->intensity * scale;
            for (std::size_t j = a; j <= b; ++j) {
                const double d = first_hz + static_cast<double>(j) * step_hz - x0;
                out[j] += weight / (d * d + half2);
            }
        }
    }
}

// An array of FFTW's allocation (aligned for its vector code).
template <typename T>
struct FftwArray {
    explicit FftwArray(std::size_t n) : data(static_cast<T*>(fftw_malloc(n * sizeof(T)))), size(n) {
        if (!data) throw std::bad_alloc();
        std::memset(static_cast<void*>(data), 0, n * sizeof(T));
    }
    ~FftwArray() { fftw_free(data); }
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;
    T* data;
    std::size_t size;
};

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The smallest n >= least of the form 2^a 3^b 5^c (sizes FFTW transforms fastest).
std::size_t fast_size(std::size_t least) {
    for (std::size_t n = std::max<std::size_t>(least, 1);; ++n) {
        std::size_t m = n;
        for (const std::size_t f : {2, 3, 5})
            while (m % f == 0) m /= f;
        if (m == 1) return n;
    }
}

// Grids at most this coarse (grid step over the half width, halved) take the
// expansion below; coarser ones the direct sum.
constexpr double coarsest_expansion = 0.25;
// The expansion stops where its next term would be below this, relative to
// the Lorentzian at that point.
constexpr double expansion_accuracy = 1.0e-13;
constexpr int most_orders = 40;

}  // namespace

// The lines on the grid are summed exactly, over the whole grid, by one
// convolution per order of a Taylor expansion in the offset f (|f| <= 1/2 of
// a step) of each line from its nearest grid point m:
//
//   L(x_j - x_k) = sum_p f_k^p K_p(j - m_k),
//   K_p(t) = Im(q^(p+1)) / (pi h),  q = 1 / (t - i b/h),
//
// for a Lorentzian of half width b = w/2 and grid step h, L(d) = (b/pi)/(d^2 + b^2).
// The terms fall as (h/2b)^p, so a grid that resolves the line width needs
// few orders. Each order is a convolution of the "stick" sums
// S_p[m] = sum of I_k f_k^p over the lines at m with K_p, done by FFT over
// 2N-1 points or more (enough that the circular convolution wraps nothing
// onto the N points wanted). Lines off the grid, and grids too coarse for the
// expansion, are summed directly.
std::vector<double> spectrum_on_grid(std::span<const Line> lines_hz, double line_width_hz, double first_hz,
                                     double step_hz, std::size_t points) {
    std::vector<double> out(points, 0.0);
    if (lines_hz.empty() || points == 0) return out;
    double strongest = 0.0;
    for (const Line& l : lines_hz) strongest = std::max(strongest, std::fabs(l.intensity));
    if (!(strongest > 0.0)) return out;

    const double half = 0.5 * line_width_hz;
    const double ratio = 0.5 * step_hz / half;  // largest |f| h / b
    if (points < 2 || !(ratio <= coarsest_expansion)) {
        direct_sum(lines_hz, strongest, line_width_hz, first_hz, step_hz, out);
        return out;
    }
    int orders = 1;
    while (orders < most_orders && std::pow(ratio, orders) > expansion_accuracy) ++orders;

    // Each line at its nearest grid point m with its offset f; lines off the grid aside.
    std::vector<std::size_t> at;
    std::vector<double> offset, weight;
    std::vector<Line> off_grid;
    for (const Line& l : lines_hz) {
        const double u = (l.position - first_hz) / step_hz;
        const double m = std::round(u);
        if (!(m >= 0.0 && m <= static_cast<double>(points - 1))) {
            off_grid.push_back(l);
            continue;
        }
        at.push_back(static_cast<std::size_t>(m));
        offset.push_back(u - m);
        weight.push_back(l.intensity);
    }

    const std::size_t size = fast_size(2 * points - 1);
    const std::size_t spectral = size / 2 + 1;
    FftwArray<double> real(size);
    FftwArray<fftw_complex> sticks(spectral), kernel(spectral), sum(spectral);
    fftw_plan forward, backward;
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), real.data, sticks.data, FFTW_ESTIMATE);
        backward = fftw_plan_dft_c2r_1d(static_cast<int>(size), sum.data, real.data, FFTW_ESTIMATE);
    }
    // q = 1/(t - i b/h) at every offset t of the circular layout: t = 0..N-1
    // at index t, t = -(N-1)..-1 at index size + t; q^(p+1) kept from order to order.
    const double c = half / step_hz;
    const auto n = static_cast<std::int64_t>(points);
    std::vector<std::complex<double>> q(size, 0.0), power(size, 0.0);
    for (std::int64_t t = -(n - 1); t <= n - 1; ++t) {
        const std::size_t k = t >= 0 ? static_cast<std::size_t>(t) : size - static_cast<std::size_t>(-t);
        q[k] = 1.0 / std::complex<double>(static_cast<double>(t), -c);
        power[k] = q[k];
    }
    std::vector<double> f_power(weight);  // I_k f_k^p
    const double scale = 1.0 / (std::numbers::pi * step_hz);
    for (int p = 0; p < orders; ++p) {
        std::fill(real.data, real.data + size, 0.0);
        for (std::size_t k = 0; k < at.size(); ++k) real.data[at[k]] += f_power[k];
        fftw_execute_dft_r2c(forward, real.data, sticks.data);
        for (std::size_t k = 0; k < size; ++k) real.data[k] = power[k].imag() * scale;
        fftw_execute_dft_r2c(forward, real.data, kernel.data);
        for (std::size_t k = 0; k < spectral; ++k) {
            const std::complex<double> product = std::complex<double>(sticks.data[k][0], sticks.data[k][1]) *
                                                 std::complex<double>(kernel.data[k][0], kernel.data[k][1]);
            sum.data[k][0] += product.real();
            sum.data[k][1] += product.imag();
        }
        for (std::size_t k = 0; k < at.size(); ++k) f_power[k] *= offset[k];
        for (std::size_t k = 0; k < size; ++k) power[k] *= q[k];
    }
    fftw_execute_dft_c2r(backward, sum.data, real.data);
    for (std::size_t j = 0; j < points; ++j) out[j] = real.data[j] / static_cast<double>(size);
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
    }
    direct_sum(off_grid, strongest, line_width_hz, first_hz, step_hz, out);
    return out;
}

}  // namespace quib::python
