#include "output/multiplets.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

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
    int spin;      // the partner spin
    double j;      // |J|, Hz
    double lines;  // 2*n*I: lines added by this partner's nuclei
};

struct Splitting {
    double j;       // Hz
    int lines;      // lines of the splitting (2nI+1 over its partners)
    double nuclei;  // nuclei of its partners
    double spin;    // their spin (of the first partner)
};

// Maxima of the broadened first-order pattern of the splittings, and the
// number of its distinct lines.
std::pair<int, int> maxima_and_lines(const std::vector<Splitting>& splittings, double line_width) {
    std::vector<std::pair<double, double>> sticks{{0.0, 1.0}};  // offset (Hz), intensity
    double span = 0.0;
    for (const Splitting& sp : splittings) {
        // Each partner nucleus of spin I splits every line into 2I+1 equal lines.
        const int per_nucleus = static_cast<int>(std::lround(2.0 * sp.spin)) + 1;
        const int nuclei = static_cast<int>(std::lround(sp.nuclei));
        for (int n = 0; n < nuclei; ++n) {
            std::vector<std::pair<double, double>> next;
            for (const auto& [x, w] : sticks)
                for (int m = 0; m < per_nucleus; ++m)
                    next.push_back({x + sp.j * (m - 0.5 * (per_nucleus - 1)), w / per_nucleus});
            std::sort(next.begin(), next.end());
            sticks.clear();
            for (const auto& st : next) {
                if (!sticks.empty() && std::fabs(sticks.back().first - st.first) < 1e-6) {
                    sticks.back().second += st.second;
                } else {
                    sticks.push_back(st);
                }
            }
        }
        span += sp.j * (sp.lines - 1);
    }
    // 40 points a line width, at most 20,000 points over the pattern.
    const double half = 0.5 * span + 3.0 * line_width, step = std::max(line_width / 40.0, half / 10000.0);
    const auto points = static_cast<int>(2.0 * half / step) + 1;
    const double g2 = 0.25 * line_width * line_width;
    int maxima = 0;
    double before = -1.0, here = -1.0;
    for (int k = 0; k < points; ++k) {
        const double x = -half + k * step;
        double v = 0.0;
        for (const auto& [at, w] : sticks) v += w * g2 / ((x - at) * (x - at) + g2);
        if (k >= 2 && here > before && here >= v) ++maxima;
        before = here;
        here = v;
    }
    return {maxima, static_cast<int>(sticks.size())};
}

bool is_member(const std::vector<int>& members, int k) {
    return std::find(members.begin(), members.end(), k) != members.end();
}

// Partners of the members above `threshold` (Hz), the couplings averaged over the members.
std::vector<Partner> partners_of(const SpinSystem& s, const std::vector<int>& members, double threshold) {
    std::vector<Partner> partners;
    for (int k = 1; k <= s.n; ++k) {
        if (is_member(members, k)) continue;
        double j = 0.0;
        for (const int i : members) j += coupling(s, i, k);
        j = std::fabs(j / static_cast<double>(members.size()));
        if (j > threshold) partners.push_back({k, j, 2.0 * s.nuclei[k] * s.nuclear_spin[k]});
    }
    return partners;
}

GroupDescription describe(const SpinSystem& s, const std::vector<int>& members, double frequency_mhz,
                          double line_width) {
    GroupDescription g;
    double weighted = 0.0;
    for (const int i : members) {
        g.nuclei += s.nuclei[i];
        weighted += s.shifts[i] * s.nuclei[i];
    }
    g.shift = weighted / g.nuclei;

    // Couplings to every spin outside the group that the maxima resolve.
    const double resolved = resolved_coupling(line_width);
    std::vector<Partner> partners = partners_of(s, members, resolved);
    bool strong = false;
    for (const Partner& p : partners)
        // A passive partner resonates far away: it splits first order.
        if (s.dummy[p.spin] != passive_spin &&
            std::fabs(g.shift - s.shifts[p.spin]) * frequency_mhz < strong_coupling_ratio * p.j)
            strong = true;
    if (strong) {
        // Two single spins 1/2, own spins of the system, coupled strongly to
        // each other and to nothing else: an AB quartet, described once (by
        // its A part, the higher shift).
        const int a = members.front();
        if (members.size() == 1 && partners.size() == 1 && s.nuclei[a] == 1 && s.nuclear_spin[a] == 0.5) {
            const int b = partners.front().spin;
            if (s.dummy[b] == 0 && s.nuclei[b] == 1 && s.nuclear_spin[b] == 0.5 &&
                partners_of(s, {b}, resolved).size() == 1) {
                if (s.shifts[a] < s.shifts[b] || (s.shifts[a] == s.shifts[b] && a > b)) return {};
                g.multiplicity = "ABq";
                g.nuclei = 2;
                g.b_shift = s.shifts[b];
                g.couplings = {partners.front().j};
                return g;
            }
        }
        g.multiplicity.assign(1, 'm');
        return g;
    }

    // Splittings: partners whose couplings lie within the resolved coupling
    // of the largest of a run count as one, largest coupling first.
    std::sort(partners.begin(), partners.end(), [](const Partner& a, const Partner& b) { return a.j > b.j; });
    std::vector<Splitting> splittings;
    for (std::size_t p = 0; p < partners.size();) {
        double lines = 0.0, sum = 0.0, nuclei = 0.0;
        std::size_t q = p;
        for (; q < partners.size() && partners[p].j - partners[q].j <= resolved; ++q) {
            lines += partners[q].lines;
            sum += partners[q].j * partners[q].lines;
            nuclei += s.nuclei[partners[q].spin];
        }
        const int count = static_cast<int>(std::lround(lines)) + 1;
        if (count > most_lines || splittings.size() == most_splittings) {
            g.multiplicity.assign(1, 'm');
            return g;
        }
        splittings.push_back({sum / lines, count, nuclei, s.nuclear_spin[partners[p].spin]});
        p = q;
    }
    // The smallest splittings the broadened pattern does not show as maxima
    // are left out.
    while (!splittings.empty()) {
        const auto [maxima, lines] = maxima_and_lines(splittings, line_width);
        if (maxima >= lines) break;
        splittings.pop_back();
    }
    std::string name;
    for (const Splitting& sp : splittings) {
        name += multiplet_names[sp.lines];
        g.couplings.push_back(sp.j);
    }
    g.multiplicity = name.empty() ? "s" : name;
    return g;
}

}  // namespace

double resolved_coupling(double line_width) {
    return line_width / std::sqrt(3.0);
}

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
            GroupDescription g = describe(s, members, frequency_mhz, line_width);
            if (!g.multiplicity.empty()) groups.push_back(std::move(g));  // (the B part of an ABq is none)
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupDescription& a, const GroupDescription& b) { return a.shift > b.shift; });

    // Groups that their journal lines cannot tell apart (two diastereotopic
    // protons of one CH2 that are each an "m" at the same shift) are one
    // entry with their nuclei added.
    std::vector<GroupDescription> merged;
    for (const GroupDescription& g : groups) {
        GroupDescription same_nuclei = g;
        same_nuclei.nuclei = merged.empty() ? 0 : merged.back().nuclei;
        if (!merged.empty() && journal_style(merged.back(), "") == journal_style(same_nuclei, "")) {
            merged.back().nuclei += g.nuclei;
        } else {
            merged.push_back(g);
        }
    }
    return merged;
}

std::string journal_style(const GroupDescription& group, const std::string& element) {
    auto trimmed = [](std::string s) { return s.erase(0, s.find_first_not_of(' ')); };
    std::string s = "\u03b4 " + trimmed(ff::f(group.shift, 12, 2));
    if (group.multiplicity == "ABq") s += ", " + trimmed(ff::f(group.b_shift, 12, 2));
    s += " (" + group.multiplicity;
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
