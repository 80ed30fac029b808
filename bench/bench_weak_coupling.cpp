// Accuracy and speed of the weak-coupling approximation against the exact
// solver, beside the fragmentation into sub-systems, on molecule-like spin
// systems small enough to be solved exactly.
//
//   bench_weak_coupling [systems=9] [mhz=400] [width=1] [first=0]
//   bench_weak_coupling --large 22,28,40 [repeats=3]
//   bench_weak_coupling --detail SEED [ratio=20] [mhz=400] [width=1]
//
// Systems first .. first + systems - 1 are seeds 1000 + i of 12, 13 or 14
// spins (i mod 3). With QUIB_BENCH_EXACT_CACHE set to a directory the exact
// lines are kept there between runs (the 14-spin solves take minutes): a
// system found there shows "cached" for its exact time. A weak-coupling
// solve that stops (a cluster too large for the memory at hand) shows nan.
//
// Each system imitates an aliphatic chain with a few aromatic spins: carbons
// carrying one to three protons (a CH2's two protons a little apart, a
// methyl one group spin), geminal, vicinal and four-bond couplings, shifts
// from 0.9 to 7.4 ppm. For every system the exact spectrum, the
// weak-coupling spectra at ratios 10, 20 and 50, and the fragmentation
// (molecule scheme) at sub-systems of 8 spins and of 14 spins are broadened
// with Lorentzians of `width` Hz; the table gives the largest deviation from
// the exact spectrum as a fraction of its tallest point, and the solve times.
// --large times the weak-coupling solve alone (ratio 20, median of the
// repeats) on molecules of the given numbers of spins, beyond the exact
// solver. --detail shows one system's spins, its weak-coupling log and where
// its spectrum differs most from the exact one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "core/stop.h"
#include "solver/solve.h"
#include "solver/weak_coupling.h"
#include "spins/fragmentation.h"
#include "textio/log.h"

namespace {

using namespace quib;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A chain of carbons; spins (one per proton, a methyl as one group spin)
// until `spins` spins are placed.
SpinSystem make_molecule(int spins, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Site {
        int carbon;
        double shift;
        int nuclei;
    };
    std::vector<Site> sites;
    int carbon = 0;
    while (static_cast<int>(sites.size()) < spins) {
        ++carbon;
        const double base = u(rng) < 0.15 ? 6.9 + 0.5 * u(rng) : 0.9 + 3.5 * u(rng);
        const double r = u(rng);
        if (r < 0.2 && carbon > 1) {
            sites.push_back({carbon, 0.85 + 0.3 * u(rng), 3});  // methyl
        } else if (r < 0.6 && static_cast<int>(sites.size()) + 2 <= spins) {
            const double split = 0.02 + 0.15 * u(rng);  // diastereotopic CH2
            sites.push_back({carbon, base, 1});
            sites.push_back({carbon, base + split, 1});
        } else {
            sites.push_back({carbon, base, 1});
        }
    }
    SpinSystem s = SpinSystem::make(static_cast<int>(sites.size()));
    for (int k = 1; k <= s.n; ++k) {
        s.shifts[k] = sites[static_cast<std::size_t>(k - 1)].shift;
        s.nuclei[k] = sites[static_cast<std::size_t>(k - 1)].nuclei;
    }
    for (int a = 1; a <= s.n; ++a)
        for (int b = 1; b < a; ++b) {
            const int d =
                std::abs(sites[static_cast<std::size_t>(a - 1)].carbon - sites[static_cast<std::size_t>(b - 1)].carbon);
            double j = 0.0;
            if (d == 0) j = -12.0 - 2.0 * u(rng);
            if (d == 1) j = 5.0 + 3.5 * u(rng);
            if (d == 2) j = u(rng) < 0.5 ? -0.5 + 1.5 * u(rng) : 0.0;
            s.couplings[lin(a, b)] = j;
        }
    return s;
}

std::vector<double> broadened(const std::vector<Line>& lines, double from, double to, double width) {
    const auto points = static_cast<long>(std::floor((to - from) / (width / 8.0))) + 1;
    std::vector<double> y(static_cast<std::size_t>(points));
#pragma omp parallel for schedule(static)
    for (long k = 0; k < points; ++k) {
        const double x = from + static_cast<double>(k) * (width / 8.0);
        double v = 0.0;
        for (const Line& l : lines) {
            const double d = 2.0 * (x - l.position) / width;
            v += l.intensity / (1.0 + d * d);
        }
        y[static_cast<std::size_t>(k)] = v;
    }
    return y;
}

// The exact lines of a system, from the cache directory when one is named
// and holds them; *seconds < 0 when they came from there.
std::vector<Line> exact_lines(const SpinSystem& sys, unsigned seed, double mhz, double* seconds) {
    const char* dir = std::getenv("QUIB_BENCH_EXACT_CACHE");
    const std::string path = dir ? std::string(dir) + "/exact_" + std::to_string(seed) + "_" + std::to_string(sys.n) +
                                       "_" + std::to_string(static_cast<long>(mhz)) + ".bin"
                                 : std::string();
    std::vector<Line> out;
    if (dir)
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            Line l;
            while (std::fread(&l, sizeof l, 1, f) == 1) out.push_back(l);
            std::fclose(f);
            *seconds = -1.0;
            return out;
        }
    std::string kept;
    log::capture = &kept;
    const auto t0 = std::chrono::steady_clock::now();
    LineList exact;
    solve(sys, mhz, exact);
    *seconds = seconds_since(t0);
    log::capture = nullptr;
    if (dir) {
        const std::string part = path + ".part";
        if (FILE* f = std::fopen(part.c_str(), "wb")) {
            const bool whole =
                std::fwrite(exact.lines.data(), sizeof(Line), exact.lines.size(), f) == exact.lines.size();
            if (std::fclose(f) == 0 && whole) std::rename(part.c_str(), path.c_str());
        }
    }
    return exact.lines;
}

double deviation(const std::vector<Line>& got, const std::vector<Line>& want, double width) {
    double lo = 1e300, hi = -1e300;
    for (const Line& l : want)
        if (l.intensity > 1e-9) lo = std::min(lo, l.position), hi = std::max(hi, l.position);
    const std::vector<double> a = broadened(got, lo - 10.0, hi + 10.0, width);
    const std::vector<double> b = broadened(want, lo - 10.0, hi + 10.0, width);
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst / *std::max_element(b.begin(), b.end());
}

// The fragmentation's spectrum: every sub-system (own spins, then dummy
// spins) solved exactly, the lines added.
std::vector<Line> fragment_lines(const SpinSystem& sys, double mhz, int max_size) {
    Fragments fr;
    std::string kept;
    log::capture = &kept;
    fr = fragment_molecule(sys.n, max_size, 0, sys.couplings);
    LineList all;
    for (int f = 1; f <= fr.system_count; ++f) {
        std::vector<int> spins = fr.own[f];
        spins.insert(spins.end(), fr.dummies[f].begin(), fr.dummies[f].end());
        SpinSystem sub = cluster_system(sys, spins);
        for (int a = static_cast<int>(fr.own[f].size()) + 1; a <= sub.n; ++a) sub.dummy[a] = 1;
        solve(sub, mhz, all);
    }
    log::capture = nullptr;
    return all.lines;
}

// Where one system's weak-coupling spectrum differs most from the exact
// one: the run's log, then the worst points (Hz and ppm, exact and weak
// heights as fractions of the tallest exact point), one per 2 Hz stretch.
int detail(unsigned seed, double ratio, double mhz, double width) {
    const int sizes[] = {12, 13, 14};
    const SpinSystem sys = make_molecule(sizes[(seed - 1000u) % 3], seed);
    for (int a = 1; a <= sys.n; ++a) {
        std::printf("spin %2d %7.4f ppm (%8.2f Hz) x%d:", a, sys.shifts[a], sys.shifts[a] * mhz, sys.nuclei[a]);
        for (int b = 1; b <= sys.n; ++b)
            if (b != a && sys.couplings[lin(a, b)] != 0.0) std::printf(" %d:%.2f", b, sys.couplings[lin(a, b)]);
        std::printf("\n");
    }
    double exact_s = 0.0;
    const std::vector<Line> exact = exact_lines(sys, seed, mhz, &exact_s);
    std::string kept;
    log::capture = &kept;
    LineList weak;
    solve_weak(sys, mhz, ratio, weak);
    log::capture = nullptr;
    std::printf("%s", kept.c_str());
    double lo = 1e300, hi = -1e300;
    for (const Line& l : exact)
        if (l.intensity > 1e-9) lo = std::min(lo, l.position), hi = std::max(hi, l.position);
    lo -= 10.0, hi += 10.0;
    const std::vector<double> a = broadened(weak.lines, lo, hi, width);
    const std::vector<double> b = broadened(exact, lo, hi, width);
    const double top = *std::max_element(b.begin(), b.end());
    std::vector<std::size_t> order(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return std::fabs(a[x] - b[x]) > std::fabs(a[y] - b[y]); });
    std::vector<double> shown;
    for (std::size_t k : order) {
        const double x = lo + static_cast<double>(k) * (width / 8.0);
        bool near = false;
        for (double s : shown) near = near || std::fabs(s - x) < 2.0;
        if (near) continue;
        shown.push_back(x);
        std::printf("%10.3f Hz %8.4f ppm: exact %.4f weak %.4f diff %+.2e\n", x, x / mhz, b[k] / top, a[k] / top,
                    (a[k] - b[k]) / top);
        if (shown.size() == 12) break;
    }
    return 0;
}

}  // namespace

int large(const char* sizes, int repeats) {
    std::printf("%6s %8s %9s %8s %10s\n", "spins", "clusters", "largest", "lines", "weak20 s");
    for (const char* p = sizes; *p;) {
        const int spins = std::atoi(p);
        const SpinSystem sys = make_molecule(spins, 2000u + static_cast<unsigned>(spins));
        const WeakClusters wc = strong_clusters(sys, 400.0, 20.0);
        std::size_t largest = 0;
        for (const auto& c : wc.clusters) largest = std::max(largest, c.size());
        std::vector<double> times;
        std::size_t lines = 0;
        for (int r = 0; r < repeats; ++r) {
            std::string kept;
            log::capture = &kept;
            const auto t0 = std::chrono::steady_clock::now();
            LineList out;
            solve_weak(sys, 400.0, 20.0, out);
            times.push_back(seconds_since(t0));
            log::capture = nullptr;
            lines = out.lines.size();
        }
        std::sort(times.begin(), times.end());
        std::printf("%6d %8zu %9zu %8zu %10.3f\n", sys.n, wc.clusters.size(), largest, lines, times[times.size() / 2]);
        std::fflush(stdout);
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--detail")
        return detail(static_cast<unsigned>(std::atoi(argv[2])), argc > 3 ? std::atof(argv[3]) : 20.0,
                      argc > 4 ? std::atof(argv[4]) : 400.0, argc > 5 ? std::atof(argv[5]) : 1.0);
    if (argc > 2 && std::string(argv[1]) == "--large") return large(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    const int count = argc > 1 ? std::atoi(argv[1]) : 9;
    const double mhz = argc > 2 ? std::atof(argv[2]) : 400.0;
    const double width = argc > 3 ? std::atof(argv[3]) : 1.0;
    const int first = argc > 4 ? std::atoi(argv[4]) : 0;
    std::printf("%-10s %5s | %9s %9s %9s | %9s %9s | %8s %8s\n", "system", "spins", "weak 10", "weak 20", "weak 50",
                "frag 8", "frag 14", "exact s", "weak20 s");
    const int sizes[] = {12, 13, 14};
    for (int i = first; i < first + count; ++i) {
        const int spins = sizes[i % 3];
        const auto seed = 1000u + static_cast<unsigned>(i);
        const SpinSystem sys = make_molecule(spins, seed);
        double exact_s = 0.0;
        LineList exact;
        exact.lines = exact_lines(sys, seed, mhz, &exact_s);
        std::string kept;
        log::capture = &kept;
        auto t0 = std::chrono::steady_clock::now();
        double dev[3], weak20_s = 0.0;
        const double ratios[] = {10.0, 20.0, 50.0};
        for (int r = 0; r < 3; ++r) {
            t0 = std::chrono::steady_clock::now();
            LineList weak;
            try {
                solve_weak(sys, mhz, ratios[r], weak);
            } catch (const Stop& s) {  // a cluster beyond the memory at hand: nan in the table
                std::fprintf(stderr, "seed %u, ratio %g: %s\n", seed, ratios[r], s.what());
                dev[r] = std::nan("");
                continue;
            }
            if (r == 1) weak20_s = seconds_since(t0);
            dev[r] = deviation(weak.lines, exact.lines, width);
        }
        log::capture = nullptr;
        const double frag8 = deviation(fragment_lines(sys, mhz, 8), exact.lines, width);
        const std::string frag14 =
            sys.n > 14 ? std::to_string(deviation(fragment_lines(sys, mhz, 14), exact.lines, width)) : "whole";
        const std::string exact_time = exact_s < 0.0 ? "cached" : std::to_string(exact_s).substr(0, 8);
        std::printf("seed %-5u %5d | %9.2e %9.2e %9.2e | %9.2e %9s | %8s %8.3f\n", seed, sys.n, dev[0], dev[1], dev[2],
                    frag8, frag14.substr(0, 9).c_str(), exact_time.c_str(), weak20_s);
        std::fflush(stdout);
    }
    return 0;
}
