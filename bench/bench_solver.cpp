// Times the spin Hamiltonian solver alone on random spin systems.
//
//   bench_solver [--n 8,10,12,14] [--reps 3] [--variant plain|groups|both|symmetry] [--seed 1]
//                [--no-helpers]
//
// plain:  n spins of one nucleus each, shifts spread over 0.5..4.5
//         ppm at 400 MHz, every pair coupled (-15..+15 Hz, dense couplings).
// groups: the same with spin 1 and 2 methyl groups (3 nuclei) and spin 3 a
//         methylene group (2 nuclei), so that F combinations and larger spins
//         take part.
// symmetry: per n two systems side by side, "mirror" (spin k and spin
//         n+1-k alike: random shifts and couplings of the plain kind,
//         mirrored, so the solver uses one 2-fold symmetry) and "broken" (the
//         same with the coupling of spins 1 and 2 changed by 0.01 Hz, so no
//         symmetry applies), then the ratio of their wall times.
//
// Large Mt blocks go to helper processes as in quib (the quib executable
// beside this one) unless --no-helpers; rss_MB is this process's alone
// (bench/tree_memory.py measures the helpers' too).
//
// Each case runs in a child process (fresh peak-memory figure); the child
// solves the system `reps` times with the console output discarded and
// reports the median wall time, the share of each stage and its peak RSS.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "solver/eigen_helper.h"
#include "solver/solve.h"

using namespace quib;

namespace {

SpinSystem random_system(int n, bool groups, unsigned seed) {
    std::mt19937 gen(seed + 1000u * static_cast<unsigned>(n) + (groups ? 7u : 0u));
    std::uniform_real_distribution<double> shift(0.5, 4.5), coupling(-15.0, 15.0);
    SpinSystem s = SpinSystem::make(n);
    for (int k = 1; k <= n; ++k) s.shifts[k] = shift(gen);
    for (std::int64_t p = 1; p <= s.couplings.size(); ++p) s.couplings[p] = coupling(gen);
    if (groups) {
        if (n >= 1) s.nuclei[1] = 3;
        if (n >= 2) s.nuclei[2] = 3;
        if (n >= 3) s.nuclei[3] = 2;
    }
    return s;
}

// Spin k and spin n+1-k alike; break (Hz) added to J(1, 2) only.
SpinSystem mirror_system(int n, unsigned seed, double brk) {
    std::mt19937 gen(seed + 1000u * static_cast<unsigned>(n) + 13u);
    std::uniform_real_distribution<double> shift(0.5, 4.5), coupling(-15.0, 15.0);
    SpinSystem s = SpinSystem::make(n);
    for (int k = 1; k <= (n + 1) / 2; ++k) s.shifts[k] = s.shifts[n + 1 - k] = shift(gen);
    for (int a = 1; a <= n; ++a)
        for (int b = a + 1; b <= n; ++b) {
            const int ma = n + 1 - b, mb = n + 1 - a;  // the mirrored pair, ma < mb
            if (ma < a || (ma == a && mb < b)) {
                s.couplings[lin(a, b)] = s.couplings[lin(ma, mb)];
            } else {
                s.couplings[lin(a, b)] = coupling(gen);
            }
        }
    s.couplings[lin(1, 2)] += brk;
    return s;
}

struct Result {
    double wall = 0, basis = 0, fill = 0, eigen = 0, trans = 0;
    long rss_kb = 0;
    std::size_t lines = 0;
};

// Runs in the child: median over reps of the wall time, with that run's stage times.
Result measure(const SpinSystem& sys, int reps) {
    std::vector<std::pair<double, SolverTimes>> runs;
    std::size_t lines = 0;
    for (int r = 0; r < reps; ++r) {
        LineList list;
        SolverTimes t;
        solve(sys, 400.0, list, &t);
        runs.push_back({t.total, t});
        lines = list.lines.size();
    }
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const SolverTimes& t = runs[runs.size() / 2].second;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {t.total, t.basis, t.fill, t.eigen, t.transitions, ru.ru_maxrss, lines};
}

bool run_case(const SpinSystem& sys, int reps, Result& out) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(2);
        Result r = measure(sys, reps);
        const ssize_t written = write(fd[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fd[1]);
    const ssize_t got = read(fd[0], &out, sizeof out);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program `name` in this program's directory, or "" when there is none.
std::string beside_this_program(const char* name) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string p(path, static_cast<std::size_t>(length));
    p = p.substr(0, p.rfind('/') + 1) + name;
    return access(p.c_str(), X_OK) == 0 ? p : std::string();
}

std::vector<int> parse_list(const char* text) {
    std::vector<int> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) v.push_back(std::atoi(item.c_str()));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {8, 10, 12, 14};
    int reps = 3;
    unsigned seed = 1;
    std::string variant = "both";
    bool helpers = true;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--no-helpers")) {
            helpers = false;
            continue;
        }
        if (a + 1 >= argc) break;
        if (!std::strcmp(argv[a], "--n"))
            sizes = parse_list(argv[a + 1]);
        else if (!std::strcmp(argv[a], "--reps"))
            reps = std::max(1, std::atoi(argv[a + 1]));
        else if (!std::strcmp(argv[a], "--variant"))
            variant = argv[a + 1];
        else if (!std::strcmp(argv[a], "--seed"))
            seed = static_cast<unsigned>(std::atoi(argv[a + 1]));
        ++a;
    }
    if (helpers) set_eigen_helper_program(beside_this_program("quib"));
    std::printf("%-7s %3s %9s %9s %7s %7s %7s %7s %9s %9s\n", "variant", "n", "lines", "wall_s", "eigen%", "trans%",
                "fill%", "basis%", "other%", "rss_MB");
    if (variant == "symmetry") {
        for (int n : sizes) {
            Result r[2];
            const char* names[2] = {"mirror", "broken"};
            for (int which = 0; which < 2; ++which) {
                if (!run_case(mirror_system(n, seed, which == 0 ? 0.0 : 0.01), reps, r[which])) {
                    std::printf("%-7s %3d  failed\n", names[which], n);
                    continue;
                }
                auto pct = [&](double x) { return 100.0 * x / r[which].wall; };
                const Result& q = r[which];
                const double other = q.wall - q.eigen - q.trans - q.fill - q.basis;
                std::printf("%-7s %3d %9zu %9.3f %7.1f %7.1f %7.1f %7.1f %9.1f %9.1f\n", names[which], n, q.lines,
                            q.wall, pct(q.eigen), pct(q.trans), pct(q.fill), pct(q.basis), pct(other),
                            static_cast<double>(q.rss_kb) / 1024.0);
                std::fflush(stdout);
            }
            if (r[1].wall > 0)
                std::printf("mirror/broken %3d: wall %.3f, eigensolver %.3f\n", n, r[0].wall / r[1].wall,
                            r[0].eigen / r[1].eigen);
        }
        return 0;
    }
    for (const std::string v : {"plain", "groups"}) {
        if (variant != "both" && variant != v) continue;
        for (int n : sizes) {
            const SpinSystem sys = random_system(n, v == "groups", seed);
            Result r;
            if (!run_case(sys, reps, r)) {
                std::printf("%-7s %3d  failed\n", v.c_str(), n);
                continue;
            }
            auto pct = [&](double x) { return 100.0 * x / r.wall; };
            const double other = r.wall - r.eigen - r.trans - r.fill - r.basis;
            std::printf("%-7s %3d %9zu %9.3f %7.1f %7.1f %7.1f %7.1f %9.1f %9.1f\n", v.c_str(), n, r.lines, r.wall,
                        pct(r.eigen), pct(r.trans), pct(r.fill), pct(r.basis), pct(other),
                        static_cast<double>(r.rss_kb) / 1024.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
