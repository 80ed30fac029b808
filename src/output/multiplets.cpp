#include "output/multiplets.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "textio/fortran_format.h"

namespace quib {

namespace {

const char* const multiplet_names[] = {"", "s", "d", "t", "q", "quint", "sext", "sept", "oct", "non"};
constexpr int most_lines = 9;
constexpr std::size_t most_splittings = 4;

double coupling(const SpinSystem& s, int i, int j) {
    return s.couplings[lin(i, j)];
}

// Own spins i and j act as one group: the same shift and the same couplings
// to every other spin of the system, within what the line width resolves.
bool alike(const SpinSystem& s, int i, int j, double frequency_mhz, double line_width) {
    if (std::fabs(s.shifts[i] - s.shifts[j]) * frequency_mhz > 0.5 * line_width) return false;
    for (int k = 1; k <= s.n; ++k)
        if (k != i && k != j && std::fabs(coupling(s, i, k) - coupling(s, j, k)) > line_width) return false;
    return true;
}

int find(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

struct Partner {
    double j;      // |J|, Hz
    double lines;  // 2*n*I: lines added by this partner's nuclei
};

GroupDescription describe(const SpinSystem& s, const std::vector<int>& members, double frequency_mhz,
                          double line_width) {
    GroupDescription g;
    double weighted = 0.0;
    for (const int i : members) {
        g.nuclei += s.nuclei[i];
        weighted += s.shifts[i] * s.nuclei[i];
    }
    g.shift = weighted / g.nuclei;

    // Couplings to every spin outside the group, averaged over the members.
    std::vector<Partner> partners;
    bool strong = false;
    for (int k = 1; k <= s.n; ++k) {
        if (std::find(members.begin(), members.end(), k) != members.end()) continue;
        double j = 0.0;
        for (const int i : members) j += coupling(s, i, k);
        j = std::fabs(j / static_cast<double>(members.size()));
        if (!(j > line_width)) continue;
        // A passive partner resonates far away: it splits first order.
        if (s.dummy[k] != passive_spin && std::fabs(g.shift - s.shifts[k]) * frequency_mhz < strong_coupling_ratio * j)
            strong = true;
        partners.push_back({j, 2.0 * s.nuclei[k] * s.nuclear_spin[k]});
    }
    if (strong) {
        g.multiplicity.assign(1, 'm');
        return g;
    }

    // Splittings: partners whose couplings lie within line_width of the largest of
    // a run count as one, largest coupling first.
    std::sort(partners.begin(), partners.end(), [](const Partner& a, const Partner& b) { return a.j > b.j; });
    std::string name;
    for (std::size_t p = 0; p < partners.size();) {
        double lines = 0.0, sum = 0.0;
        std::size_t q = p;
        for (; q < partners.size() && partners[p].j - partners[q].j <= line_width; ++q) {
            lines += partners[q].lines;
            sum += partners[q].j * partners[q].lines;
        }
        const int count = static_cast<int>(std::lround(lines)) + 1;
        if (count > most_lines || g.couplings.size() == most_splittings) {
            g.multiplicity.assign(1, 'm');
            g.couplings.clear();
            return g;
        }
        name += multiplet_names[count];
        g.couplings.push_back(sum / lines);
        p = q;
    }
    g.multiplicity = name.empty() ? "s" : name;
    return g;
}

}  // namespace

std::vector<GroupDescription> describe_groups(std::span<const SpinSystem> systems, double frequency_mhz,
                                              double line_width) {
    std::vector<GroupDescription> groups;
    for (const SpinSystem& s : systems) {
        std::vector<int> parent(static_cast<std::size_t>(s.n) + 1);
        std::iota(parent.begin(), parent.end(), 0);
        for (int i = 1; i <= s.n; ++i)
            for (int j = i + 1; j <= s.n; ++j)
                if (s.dummy[i] == 0 && s.dummy[j] == 0 && alike(s, i, j, frequency_mhz, line_width))
                    parent[find(parent, j)] = find(parent, i);
        for (int root = 1; root <= s.n; ++root) {
            if (s.dummy[root] != 0 || find(parent, root) != root) continue;
            std::vector<int> members;
            for (int i = 1; i <= s.n; ++i)
                if (s.dummy[i] == 0 && find(parent, i) == root) members.push_back(i);
            groups.push_back(describe(s, members, frequency_mhz, line_width));
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupDescription& a, const GroupDescription& b) { return a.shift > b.shift; });

    // Groups that their journal lines cannot tell apart (two diastereotopic
    // protons of one CH2 that are each an "m" at the same shift) are one
    // entry with their nuclei added.
    std::vector<GroupDescription> merged;
    for (const GroupDescription& g : groups) {
        if (!merged.empty() && journal_style(merged.back(), "") ==
                                   journal_style({g.shift, merged.back().nuclei, g.multiplicity, g.couplings}, "")) {
            merged.back().nuclei += g.nuclei;
        } else {
            merged.push_back(g);
        }
    }
    return merged;
}

std::string journal_style(const GroupDescription& group, const std::string& element) {
    auto trimmed = [](std::string s) { return s.erase(0, s.find_first_not_of(' ')); };
    std::string s = "\u03b4 " + trimmed(ff::f(group.shift, 12, 2)) + " (" + group.multiplicity;
    if (!group.couplings.empty()) {
        s += ", J = ";
        for (std::size_t i = 0; i < group.couplings.size(); ++i) {
            if (i > 0) s += ", ";
            s += trimmed(ff::f(group.couplings[i], 12, 1));
        }
        s += " Hz";
    }
    s += ", " + std::to_string(group.nuclei) + (element.empty() ? std::string(" nuclei") : element) + ")";
    return s;
}

}  // namespace quib
