// Rotamer coupling maps: 100 active nuclei, 1000 rotamers.
//
// The molecule has 20 methyl groups, 15 CH2 pairs and 10 lone protons, all
// active; each of 10 conformers has 100 rotamers that turn its methyl groups
// (couplings permuted within each group, plus a little noise). build_rotamer_maps with
// the admissible-candidate matching reads and maps all 1000 rotamers; the
// literal method (every active pair examined for every active pair) is timed
// on the first rotamers of the same data and scaled to 1000. A second case
// puts all 100 nuclei into one equivalence group, where every candidate is
// admissible and both methods do the same work.
//
// Usage: bench_rotamer_maps [repeats]   (results on standard error)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "spins/rotamer_file.h"
#include "spins/rotamer_maps.h"

namespace fs = std::filesystem;
using namespace quib;

namespace {

constexpr int atom_count = 100;

struct Silence {  // the log goes to /dev/null while build_rotamer_maps runs
    int saved;
    Silence() {
        std::fflush(stdout);
        saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Silence() {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
};

std::vector<std::vector<int>> groups(bool one_group) {
    std::vector<std::vector<int>> g(atom_count + 1);
    if (one_group) {
        for (int n = 1; n <= atom_count; ++n)
            for (int m = 1; m <= atom_count; ++m) g[n].push_back(m);
        return g;
    }
    int atom = 1;
    for (int k = 0; k < 20; ++k, atom += 3)
        for (int d = 0; d < 3; ++d) g[atom + d] = {atom, atom + 1, atom + 2};
    for (int k = 0; k < 15; ++k, atom += 2)
        for (int d = 0; d < 2; ++d) g[atom + d] = {atom, atom + 1};
    for (; atom <= atom_count; ++atom) g[atom] = {atom};
    return g;
}

void write_nucinfo(const std::string& path, const std::vector<std::vector<int>>& g) {
    std::ofstream f(path);
    f << atom_count << "\n";
    for (int n = 1; n <= atom_count; ++n) {
        f << n << " " << g[n].size() << "\n";
        for (int m : g[n]) f << m << " ";
        f << "\n";
    }
    for (int n = 1; n <= atom_count; ++n) f << n << " 1\n" << n << "\n";
}

// conformer_count conformers of rotamer_count rotamers; rotamer k turns every methyl group by a
// random number of steps.
std::vector<RotamerTables> rotamers(int conformer_count, int rotamer_count, std::mt19937& rng) {
    std::uniform_real_distribution<double> coupling(-15.0, 15.0), noise(-0.05, 0.05);
    std::vector<RotamerTables> out(static_cast<std::size_t>(conformer_count));
    for (auto& conf : out) {
        std::vector<double> ref(npair(atom_count), 0.0);
        for (int i = 1; i <= atom_count; ++i)
            for (int j = 1; j < i; ++j) ref[lin(i, j) - 1] = coupling(rng);
        for (int k = 0; k < rotamer_count; ++k) {
            std::vector<int> perm(atom_count + 1);
            for (int i = 0; i <= atom_count; ++i) perm[i] = i;
            if (k > 0)
                for (int atom = 1; atom <= 58; atom += 3) {
                    const int s = static_cast<int>(rng() % 3);
                    for (int d = 0; d < 3; ++d) perm[atom + d] = atom + (d + s) % 3;
                }
            std::vector<double> t(npair(atom_count), 0.0);
            for (int i = 1; i <= atom_count; ++i)
                for (int j = 1; j < i; ++j)
                    t[lin(perm[i], perm[j]) - 1] = ref[lin(i, j) - 1] + (k > 0 ? noise(rng) : 0.0);
            conf.push_back(std::move(t));
        }
    }
    return out;
}

double seconds_of(const fs::path& dir, MatchMethod method, RotamerMaps* keep = nullptr) {
    const OneBased<int> nmract(atom_count, 1), no_entries;
    const auto t0 = std::chrono::steady_clock::now();
    RotamerMaps maps;
    {
        Silence s;
        maps = build_rotamer_maps((dir / "quib_rotamer").string(), (dir / "quib_nucinfo").string(),
                                  (dir / "quib_pelk").string(), 0, no_entries, atom_count, nmract, method);
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (keep) *keep = std::move(maps);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool same_maps(const RotamerMaps& a, const RotamerMaps& b, int map_count) {
    for (int t = 1; t <= map_count; ++t)
        for (std::size_t p = 1; p <= npair(atom_count); ++p)
            if (a.map(p, t) != b.map(p, t)) return false;
    return true;
}

void run_case(const char* name, bool one_group, int repeats, int full_rotamers, int literal_rotamers) {
    std::mt19937 rng(12345);
    const fs::path dir = fs::temp_directory_path() / ("quib_bench_rotamer_" + std::to_string(::getpid()));
    const fs::path small = dir / "small";
    fs::create_directories(small);
    write_nucinfo((dir / "quib_nucinfo").string(), groups(one_group));
    write_nucinfo((small / "quib_nucinfo").string(), groups(one_group));
    const auto all = rotamers(full_rotamers / 100, 100, rng);
    write_rotamer_file((dir / "quib_rotamer").string(), all);
    const std::vector<RotamerTables> first = {RotamerTables(all[0].begin(), all[0].begin() + literal_rotamers)};
    write_rotamer_file((small / "quib_rotamer").string(), first);

    std::vector<double> fast, literal;
    RotamerMaps fast_maps, small_fast, small_literal;
    for (int r = 0; r < repeats; ++r) fast.push_back(seconds_of(dir, MatchMethod::admissible, &fast_maps));
    for (int r = 0; r < std::max(1, repeats / 2); ++r)
        literal.push_back(seconds_of(small, MatchMethod::literal, &small_literal));
    seconds_of(small, MatchMethod::admissible, &small_fast);
    const double literal_full = median(literal) / literal_rotamers * full_rotamers;
    std::fprintf(stderr,
                 "%s: %d active nuclei, %d rotamers (nmap %d)\n"
                 "  admissible candidates: median %.3f s over %d runs\n"
                 "  literal O(nact^4):     median %.3f s for %d rotamers -> %.1f s for %d (scaled)\n"
                 "  ratio literal/admissible: %.0f; maps identical on the shared rotamers: %s\n",
                 name, atom_count, full_rotamers, fast_maps.map_count, median(fast), repeats, median(literal),
                 literal_rotamers, literal_full, full_rotamers, literal_full / median(fast),
                 same_maps(small_fast, small_literal, literal_rotamers) ? "yes" : "NO");
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    run_case("methyl/CH2 groups", false, repeats, 1000, 4);
    run_case("one group of all nuclei (worst case)", true, 1, 100, 2);
    return 0;
}
