// Times a CF3 group coupled to a proton system: the fluorines as a passive
// spin (one solve of the protons per state of the group, four states) against
// the same group as a dummy spin of three nuclei in the Hamiltonian (its F = 3/2
// and 1/2 combinations, each with a basis four or two times larger).
//
//   bench_passive [--n 6,8,10,12] [--reps 5]
//
// n protons, shifts spread over 0.5..4.5 ppm at 400 MHz, every pair coupled
// (-15..+15 Hz); the CF3 couples to every proton (0.5..12 Hz). Prints the
// median wall time of each treatment and their ratio.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quiet_timing.h"
#include "solver/solve.h"

using namespace quib;

namespace {

SpinSystem with_cf3(int n, int flag) {
    std::mt19937 gen(1000u + static_cast<unsigned>(n));
    std::uniform_real_distribution<double> shift(0.5, 4.5), coupling(-15.0, 15.0), to_f(0.5, 12.0);
    SpinSystem s = SpinSystem::make(n + 1);
    for (int k = 1; k <= n; ++k) s.shifts[k] = shift(gen);
    for (int a = 2; a <= n; ++a)
        for (int b = 1; b < a; ++b) s.couplings[lin(a, b)] = coupling(gen);
    s.nuclei[n + 1] = 3;
    s.shifts[n + 1] = flag == passive_spin ? -63.0 : -60000.0;  // 19F: 24 MHz away at 400 MHz
    s.dummy[n + 1] = flag;
    for (int k = 1; k <= n; ++k) s.couplings[lin(k, n + 1)] = to_f(gen);
    return s;
}

std::vector<int> sizes(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> ns{6, 8, 10, 12};
    int reps = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--n") ns = sizes(argv[i + 1]);
        if (a == "--reps") reps = std::atoi(argv[i + 1]);
    }
    std::printf("%8s %14s %14s %8s %10s %10s\n", "protons", "passive (s)", "dummy (s)", "ratio", "lines p.",
                "lines d.");
    for (int n : ns) {
        const SpinSystem passive = with_cf3(n, passive_spin), dummy = with_cf3(n, 1);
        LineList lp, ld;
        const double tp = bench::quiet_median_seconds(
            [&] {
                lp.lines.clear();
                solve(passive, 400.0, lp);
            },
            reps);
        const double td = bench::quiet_median_seconds(
            [&] {
                ld.lines.clear();
                solve(dummy, 400.0, ld);
            },
            reps);
        std::printf("%8d %14.4f %14.4f %8.2f %10zu %10zu\n", n, tp, td, td / tp, lp.lines.size(), ld.lines.size());
        std::fflush(stdout);
    }
    return 0;
}
