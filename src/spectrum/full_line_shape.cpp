#include "spectrum/full_line_shape.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

#include "core/stop.h"
#include "textio/fortran_format.h"

namespace quib {

namespace {

// Fine-grid points per line width: with the four-point spread the profile
// is then right to 0.5625 * (2/32)^4, about 1e-5 of a line's height.
constexpr double fine_points_per_width = 32.0;

// The largest fine grid (points) the convolution is done on: 2^25 points
// need about 1.2 GB for the two transforms.
constexpr std::int64_t most_fine_points = std::int64_t{1} << 25;

// Nodes of the Chebyshev interpolant of the lines far outside the grid.
// Their poles lie at least an eighth of the grid's width beyond its ends,
// where the interpolant converges like 2^-n: 64 nodes reach double precision.
constexpr int far_nodes = 64;

// FFTW's planner is not reentrant; the transforms themselves are.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

struct FftwFree {
    void operator()(double* p) const { fftw_free(p); }
};
using FftwBuffer = std::unique_ptr<double[], FftwFree>;

FftwBuffer fftw_buffer(std::size_t n) {
    auto* p = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    if (!p) stop_error("full line shape: no memory for a transform of " + std::to_string(n) + " points");
    std::fill(p, p + n, 0.0);
    return FftwBuffer(p);
}

// The smallest n' >= n whose prime factors are 2, 3, 5 and 7 (fast for FFTW).
std::int64_t smooth_size(std::int64_t n) {
    for (std::int64_t m = std::max<std::int64_t>(n, 1);; ++m) {
        std::int64_t r = m;
        for (const std::int64_t p : {2, 3, 5, 7})
            while (r % p == 0) r /= p;
        if (r == 1) return m;
    }
}

// Circular convolution of `signal` with `kernel` (both of length m, padded
// in place to 2*(m/2+1) doubles for the real transforms); the result
// replaces `signal`.
void convolve(double* signal, double* kernel, std::int64_t m) {
    auto* sig_c = reinterpret_cast<fftw_complex*>(signal);
    auto* ker_c = reinterpret_cast<fftw_complex*>(kernel);
    const int n = static_cast<int>(m);
    fftw_plan forward_signal, forward_kernel, backward;
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        forward_signal = fftw_plan_dft_r2c_1d(n, signal, sig_c, FFTW_ESTIMATE);
        forward_kernel = fftw_plan_dft_r2c_1d(n, kernel, ker_c, FFTW_ESTIMATE);
        backward = fftw_plan_dft_c2r_1d(n, sig_c, signal, FFTW_ESTIMATE);
    }
    if (!forward_signal || !forward_kernel || !backward)
        stop_error("full line shape: FFTW could not plan a transform of " + std::to_string(m) + " points");
    fftw_execute(forward_signal);
    fftw_execute(forward_kernel);
    const double norm = 1.0 / static_cast<double>(m);
    for (std::int64_t k = 0; k <= m / 2; ++k) {
        const double re = sig_c[k][0] * ker_c[k][0] - sig_c[k][1] * ker_c[k][1];
        const double im = sig_c[k][0] * ker_c[k][1] + sig_c[k][1] * ker_c[k][0];
        sig_c[k][0] = re * norm;
        sig_c[k][1] = im * norm;
    }
    fftw_execute(backward);
    std::lock_guard<std::mutex> lock(planner_mutex());
    fftw_destroy_plan(forward_signal);
    fftw_destroy_plan(forward_kernel);
    fftw_destroy_plan(backward);
}

// Adds the exact sum of the far lines' Lorentzians to `out` (values at
// first + k*step). On a grid of few points directly; otherwise through the
// Chebyshev interpolant of the sum over the grid's interval.
void add_far_lines(std::span<const Line> far, double line_width, const UniformGrid& grid, std::vector<double>& out) {
    if (far.empty()) return;
    auto exact_sum = [&](double x) {
        double s = 0.0;
        for (const Line& l : far) s += l.intensity * lorentzian(x - l.position, line_width);
        return s;
    };
    const std::size_t n = grid.points;
    if (n <= 2 * static_cast<std::size_t>(far_nodes)) {
        for (std::size_t k = 0; k < n; ++k) out[k] += exact_sum(grid.first + static_cast<double>(k) * grid.step);
        return;
    }
    const double a = grid.first, b = grid.first + static_cast<double>(n - 1) * grid.step;
    const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
    std::vector<double> f(far_nodes), c(far_nodes, 0.0);
    for (int j = 0; j < far_nodes; ++j)
        f[j] = exact_sum(mid + half * std::cos(std::numbers::pi * (j + 0.5) / far_nodes));
    for (int k = 0; k < far_nodes; ++k) {
        for (int j = 0; j < far_nodes; ++j) c[k] += f[j] * std::cos(std::numbers::pi * k * (j + 0.5) / far_nodes);
        c[k] *= 2.0 / far_nodes;
    }
    c[0] *= 0.5;
    for (std::size_t k = 0; k < n; ++k) {
        // Clenshaw's recurrence at t in [-1, 1].
        const double t = (static_cast<double>(k) * grid.step - half) / half;
        double b1 = 0.0, b2 = 0.0;
        for (int j = far_nodes - 1; j >= 1; --j) {
            const double b0 = 2.0 * t * b1 - b2 + c[j];
            b2 = b1;
            b1 = b0;
        }
        out[k] += t * b1 - b2 + c[0];
    }
}

}  // namespace

double lorentzian(double offset, double line_width) {
    const double g = 0.5 * line_width;
    return g / (std::numbers::pi * (offset * offset + g * g));
}

std::vector<double> full_line_shape(std::span<const Line> lines, double line_width, const UniformGrid& grid) {
    if (!(line_width > 0.0) || !std::isfinite(line_width))
        stop_error("full line shape: the line width must be positive, not " + ff::general(line_width));
    if (grid.points > 1 && (!(grid.step > 0.0) || !std::isfinite(grid.step) || !std::isfinite(grid.first)))
        stop_error("full line shape: the grid step must be positive, not " + ff::general(grid.step));
    for (const Line& l : lines)
        if (!std::isfinite(l.position) || !std::isfinite(l.intensity))
            stop_error("full line shape: a line at " + ff::general(l.position) + " with intensity " +
                       ff::general(l.intensity) + " is not a finite line");
    std::vector<double> out(grid.points, 0.0);
    if (grid.points == 0 || lines.empty()) return out;

    // The fine grid: `refine` fine points per grid step, so that a fine step
    // is at most line_width/32.
    const auto n = static_cast<std::int64_t>(grid.points);
    std::int64_t refine = 1;
    if (n > 1) {
        const double r = std::ceil(grid.step * fine_points_per_width / line_width);
        if (!(r <= static_cast<double>(most_fine_points)))
            stop_error("full line shape: the grid step " + ff::general(grid.step) + " is too coarse for lines of " +
                       ff::general(line_width) + " wide");
        refine = std::max<std::int64_t>(1, static_cast<std::int64_t>(r));
    }
    const std::int64_t fine = (n - 1) * refine + 1;
    if (fine > most_fine_points)
        stop_error("full line shape: " + std::to_string(n) + " points of step " + ff::general(grid.step) + " need " +
                   std::to_string(fine) + " points of a fine grid for lines of " + ff::general(line_width) +
                   " wide, more than " + std::to_string(most_fine_points));
    const double fine_step = n > 1 ? grid.step / static_cast<double>(refine) : line_width / fine_points_per_width;

    // Lines up to `margin` fine points beyond the grid are placed on the
    // fine grid too; every offset between a placed line and a grid point
    // then has its own kernel entry in a transform of `size` points, so
    // nothing wraps around.
    const std::int64_t margin = std::max<std::int64_t>(8, fine / 8);
    const std::int64_t reach = fine - 1 + margin;  // largest offset, fine points
    const std::int64_t size = smooth_size(2 * reach + 1);
    const auto padded = 2 * static_cast<std::size_t>(size / 2 + 1);
    FftwBuffer signal = fftw_buffer(padded), kernel = fftw_buffer(padded);

    std::vector<Line> far;
    for (const Line& l : lines) {
        const double u = (l.position - grid.first) / fine_step;
        const double j = std::floor(u);
        if (!(j - 1.0 >= static_cast<double>(-margin) && j + 2.0 <= static_cast<double>(fine - 1 + margin))) {
            far.push_back(l);
            continue;
        }
        // Four-point Lagrange weights: area, centre and the next two moments exact.
        const double t = u - j;
        const double w[4] = {-t * (t - 1.0) * (t - 2.0) / 6.0, (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0,
                             -(t + 1.0) * t * (t - 2.0) / 2.0, (t + 1.0) * t * (t - 1.0) / 6.0};
        const auto base = static_cast<std::int64_t>(j) - 1;
        for (int q = 0; q < 4; ++q) {
            std::int64_t s = base + q;
            if (s < 0) s += size;
            signal[static_cast<std::size_t>(s)] += l.intensity * w[q];
        }
    }
    for (std::int64_t d = -reach; d <= reach; ++d)
        kernel[static_cast<std::size_t>(d < 0 ? d + size : d)] =
            lorentzian(static_cast<double>(d) * fine_step, line_width);
    convolve(signal.get(), kernel.get(), size);
    for (std::int64_t k = 0; k < n; ++k)
        out[static_cast<std::size_t>(k)] = signal[static_cast<std::size_t>(k * refine)];

    add_far_lines(far, line_width, grid, out);
    return out;
}

}  // namespace quib
