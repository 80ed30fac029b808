// Fragmentation of a large averaged spin system: the molecule scheme with all
// nine size limits (max_system_size = 14), heap-based partition against the plain one.
//
//   bench_fragmentation [spins=300] [repeats=5] [literal_repeats=1]
//
// The system imitates an organic molecule: a branched carbon skeleton whose
// carbons carry one or two proton spins, with geminal, vicinal and long-range
// couplings that fall off with the number of bonds. The fast method runs the
// whole fragmentation step (read "tmpquib_full.av", all schemes, report,
// write "tmpquib_frag.av"); the plain method runs the same schemes in memory.
// Both results are compared entry by entry.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "spins/fragmentation.h"
#include "spins/spin_file.h"

namespace {

using namespace quib;

SpinSystem make_molecule(int spin_count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Carbons: each new one bonds to one of the last few, giving a chain
    // with branches. Spin s sits on carbon host[s].
    std::vector<int> host{0}, parent{0};
    int ncarbon = 0;
    while (static_cast<int>(host.size()) - 1 < spin_count) {
        ++ncarbon;
        const int back = 1 + static_cast<int>(u(rng) * 4.0);
        parent.push_back(ncarbon == 1 ? 0 : std::max(1, ncarbon - back));
        const int protons = u(rng) < 0.5 ? 1 : 2;
        for (int p = 0; p < protons && static_cast<int>(host.size()) - 1 < spin_count; ++p) host.push_back(ncarbon);
    }
    // Bond distances between carbons over the tree (breadth-first from each).
    std::vector<std::vector<int>> adj(static_cast<std::size_t>(ncarbon) + 1);
    for (int c = 2; c <= ncarbon; ++c) {
        adj[c].push_back(parent[c]);
        adj[parent[c]].push_back(c);
    }
    std::vector<std::vector<int>> dist(static_cast<std::size_t>(ncarbon) + 1);
    for (int c = 1; c <= ncarbon; ++c) {
        auto& d = dist[c];
        d.assign(static_cast<std::size_t>(ncarbon) + 1, -1);
        std::vector<int> queue{c};
        d[c] = 0;
        for (std::size_t q = 0; q < queue.size(); ++q)
            for (int v : adj[queue[q]])
                if (d[v] < 0) {
                    d[v] = d[queue[q]] + 1;
                    queue.push_back(v);
                }
    }
    SpinSystem s = SpinSystem::make(spin_count);
    for (int a = 1; a <= spin_count; ++a) {
        s.shifts[a] = 0.5 + 7.0 * u(rng);
        s.nuclei[a] = u(rng) < 0.2 ? 3 : 1;
        for (int b = 1; b < a; ++b) {
            const int d = dist[host[a]][host[b]];
            double j = 0.0;
            if (d == 0)
                j = -12.0 - 2.0 * u(rng);
            else if (d == 1)
                j = 2.0 + 9.0 * u(rng);
            else if (d == 2)
                j = -0.3 + 2.3 * u(rng);
            else if (d == 3)
                j = 0.5 * u(rng);
            s.couplings[lin(a, b)] = j;
        }
    }
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Standard output carries the fragmentation log; it is sent to /dev/null
// while timing and restored for the results.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        std::FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int spin_count = argc > 1 ? std::atoi(argv[1]) : 300;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const int literal_repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    const int max_system_size = 14;

    const SpinSystem sys = make_molecule(spin_count, 4711);
    const auto dir = std::filesystem::temp_directory_path() / ("quib_bench_frag_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string full = (dir / "tmpquib_full.av").string();
    const std::string frag = (dir / "tmpquib_frag.av").string();
    write_spin_file(full, std::span<const SpinSystem>(&sys, 1), PairChoice::all);

    std::size_t links = 0;
    for (double j : sys.couplings) links += std::fabs(j) >= 0.1f;

    std::vector<double> fast_times;
    int system_count = 0;
    for (int r = 0; r < repeats; ++r) {
        QuietStdout quiet;
        const auto t0 = std::chrono::steady_clock::now();
        system_count = fragment_spin_system(spin_count, max_system_size, 2, full, frag, 0);
        fast_times.push_back(seconds_since(t0));
    }

    Fragments fast, literal;
    std::vector<double> literal_times;
    {
        QuietStdout quiet;
        fast = fragment_molecule(spin_count, max_system_size, 0, sys.couplings, PartitionMethod::fast);
        for (int r = 0; r < literal_repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            literal = fragment_molecule(spin_count, max_system_size, 0, sys.couplings, PartitionMethod::literal);
            literal_times.push_back(seconds_since(t0));
        }
    }
    const bool same = literal_repeats == 0 || (fast.system_count == literal.system_count && fast.own == literal.own &&
                                               fast.dummies == literal.dummies && fast.neglected == literal.neglected);

    std::printf("spins %d, J-neighbour pairs %zu, mss %d (9 schemes), %d sub-systems chosen\n", spin_count, links,
                max_system_size, system_count);
    std::printf("fast    (fragment_spin_system, file in and out): median %.3f s of %d runs\n", median(fast_times),
                repeats);
    if (literal_repeats > 0) {
        std::printf("literal (schemes in memory)       : median %.3f s of %d runs\n", median(literal_times),
                    literal_repeats);
        std::printf("ratio literal/fast: %.0f; results identical: %s\n", median(literal_times) / median(fast_times),
                    same ? "yes" : "NO");
    }
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
