#include "spins/partition.h"

#include <cmath>
#include <functional>
#include <numeric>
#include <queue>
#include <string>
#include <utility>

#include "core/spin_system.h"
#include "core/stop.h"

namespace quib {

namespace {

// Links shorter than this coupling are absent: 1/|J| would exceed 1000.
constexpr double min_link_coupling = 0.001;

void reset(int spin_count, int source, PathSearch& s) {
    s.dist.assign(spin_count, no_path);
    s.pred.assign(spin_count, 0);
    s.visited.assign(spin_count, 0);
    s.dist[source] = 0.0;
}

std::vector<int> visited_spins(const PathSearch& s) {
    std::vector<int> out;
    for (std::ptrdiff_t i = 1; i <= s.visited.size(); ++i)
        if (s.visited[i]) out.push_back(static_cast<int>(i));
    return out;
}

[[noreturn]] void too_many_subsystems(int spin_count, int system_limit, int limit) {
    throw TooManySubsystems("fragmentation: the " + std::to_string(spin_count) + " spins need more than " +
                                std::to_string(system_limit) + " sub-systems of at most " + std::to_string(limit) +
                                " spins each, but at most " + std::to_string(system_limit) +
                                " spin systems can be solved",
                            1);
}

using Search = double (*)(int, int, const SquareMatrix&, const NeighbourLists&, PathSearch&);

// The first pair (r, c) holding the largest C among the pairs of `spins`
// (ascending), in the scan order: source c ascending, then target r ascending.
std::pair<int, int> farthest_pair(const SquareMatrix& C, const std::vector<int>& spins) {
    double best = -1.0;
    std::pair<int, int> rc{0, 0};
    for (int c : spins)
        for (int r : spins)
            if (C(r, c) > best) {
                best = C(r, c);
                rc = {r, c};
            }
    return rc;
}

// The same choice over an explicit pair mask (mask(r, c) != 0), scanning
// every pair of the matrix. Returns (0, 0) when no pair is masked.
std::pair<int, int> farthest_masked_pair(const SquareMatrix& C, const SquareMatrix& mask) {
    double best = -1.0;
    std::pair<int, int> rc{0, 0};
    for (int c = 1; c <= C.n; ++c)
        for (int r = 1; r <= C.n; ++r)
            if (mask(r, c) != 0.0 && C(r, c) > best) {
                best = C(r, c);
                rc = {r, c};
            }
    return rc;
}

// Connected components: while some pair without a path remains among the
// targets not yet placed, the first such pair (r, c) in scan order gives the
// next sub-system, the spins connected to r.
void components(const SquareMatrix& C, const SquareMatrix& D, const NeighbourLists& nb, int system_limit, int limit,
                PartitionMethod method, Partition& part) {
    const int n = C.n;
    PathSearch s;
    if (method == PartitionMethod::literal) {
        SquareMatrix mask(n, 1.0);
        for (;;) {
            const auto [r, c] = farthest_masked_pair(C, mask);
            if (r == 0 || C(r, c) != no_path) break;
            if (part.system_count == system_limit) too_many_subsystems(n, system_limit, limit);
            shortest_distance_literal(r, c, D, nb, s);
            part.members.push_back(visited_spins(s));
            ++part.system_count;
            for (int t : part.members.back())
                for (int src = 1; src <= n; ++src) mask(t, src) = 0.0;
        }
        return;
    }
    OneBased<char> placed(n, 0);
    int c0 = 1;  // sources before c0 have no unplaced unreachable target left
    for (;;) {
        int r = 0, c = 0;
        for (int cc = c0; cc <= n && r == 0; ++cc) {
            for (int rr = 1; rr <= n; ++rr)
                if (!placed[rr] && C(rr, cc) == no_path) {
                    r = rr;
                    c = cc;
                    break;
                }
            if (r == 0) c0 = cc + 1;
        }
        if (r == 0) break;
        if (part.system_count == system_limit) too_many_subsystems(n, system_limit, limit);
        shortest_distance(r, c, D, nb, s);
        part.members.push_back(visited_spins(s));
        ++part.system_count;
        for (int t : part.members.back()) placed[t] = 1;
    }
}

}  // namespace

NeighbourLists j_neighbours(int spin_count, const OneBased<double>& couplings) {
    NeighbourLists nb(spin_count);
    for (int s = 1; s <= spin_count; ++s) {
        for (int j = 1; j <= spin_count; ++j)
            if (j != s && std::fabs(couplings[lin(s, j)]) >= jneighbour_threshold) nb[s].push_back(j);
        if (static_cast<int>(nb[s].size()) > max_jneighbours)
            stop_error("fragmentation: spin " + std::to_string(s) + " has " + std::to_string(nb[s].size()) +
                       " J-neighbours (couplings of at least 0.1 Hz), more than the " +
                       std::to_string(max_jneighbours) + " that can be handled");
    }
    return nb;
}

SquareMatrix link_lengths(int spin_count, const OneBased<double>& couplings) {
    SquareMatrix D(spin_count, no_path);
    for (int i = 1; i <= spin_count; ++i)
        for (int j = 1; j <= spin_count; ++j) {
            const double a = std::fabs(couplings[lin(i, j)]);
            if (i != j && a >= min_link_coupling) D(i, j) = 1.0 / a;
        }
    return D;
}

double shortest_distance(int source, int target, const SquareMatrix& D, const NeighbourLists& nb, PathSearch& s) {
    const int n = D.n;
    reset(n, source, s);
    // Candidates keyed by (distance, spin): the top is the unvisited spin with
    // the smallest distance, the lowest-numbered among equals. An entry is
    // stale once its spin was visited or got a shorter distance; distances
    // only ever decrease strictly, so the current entry of a spin is unique.
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    heap.push({0.0, source});
    while (!heap.empty()) {
        const auto [du, u] = heap.top();
        heap.pop();
        if (s.visited[u] || du != s.dist[u]) continue;
        s.visited[u] = 1;
        if (u == target) break;
        for (int v : nb[u]) {
            if (s.visited[v]) continue;
            const double via = du + D(u, v);
            if (s.dist[v] > via) {
                s.dist[v] = via;
                s.pred[v] = u;
                heap.push({via, v});
            }
        }
    }
    return target >= 1 ? s.dist[target] : 0.0;
}

double shortest_distance_literal(int source, int target, const SquareMatrix& D, const NeighbourLists& nb,
                                 PathSearch& s) {
    const int n = D.n;
    reset(n, source, s);
    for (;;) {
        int u = 0;
        for (int i = 1; i <= n; ++i)
            if (!s.visited[i] && (u == 0 || s.dist[i] < s.dist[u])) u = i;
        if (u == 0 || s.dist[u] == no_path) break;
        s.visited[u] = 1;
        if (u == target) break;
        for (int v : nb[u]) {
            if (s.visited[v]) continue;
            if (s.dist[v] > s.dist[u] + D(u, v)) {
                s.dist[v] = s.dist[u] + D(u, v);
                s.pred[v] = u;
            }
        }
    }
    return target >= 1 ? s.dist[target] : 0.0;
}

SquareMatrix coupling_distances(int spin_count, const SquareMatrix& D, const NeighbourLists& nb,
                                PartitionMethod method) {
    SquareMatrix C(spin_count, no_path);
    PathSearch s;
    for (int src = 1; src <= spin_count; ++src) {
        if (method == PartitionMethod::literal) {
            for (int t = 1; t <= spin_count; ++t) C(t, src) = shortest_distance_literal(src, t, D, nb, s);
        } else {
            shortest_distance(src, 0, D, nb, s);
            for (int t = 1; t <= spin_count; ++t) C(t, src) = s.dist[t];
        }
    }
    return C;
}

void require_room(int spin_count, int system_limit, int limit) {
    // Pieces of at most `limit` spins need at least spin_count/limit sub-systems.
    if (limit < 1 || (spin_count + limit - 1) / limit > system_limit)
        too_many_subsystems(spin_count, system_limit, limit);
}

CouplingGraph coupling_graph(int spin_count, const OneBased<double>& couplings, const NeighbourLists& nb,
                             PartitionMethod method) {
    CouplingGraph g;
    g.spin_count = spin_count;
    g.nb = nb;
    g.D = link_lengths(spin_count, couplings);
    g.C = coupling_distances(spin_count, g.D, nb, method);
    return g;
}

Partition partition_coupling_graph(int spin_count, int system_limit, int limit, const OneBased<double>& couplings,
                                   const NeighbourLists& nb, PartitionMethod method) {
    if (spin_count <= 0) return partition_coupling_graph(CouplingGraph{}, system_limit, limit, method);
    // Stop before building the matrices when the limit already asks too much.
    require_room(spin_count, system_limit, limit);
    return partition_coupling_graph(coupling_graph(spin_count, couplings, nb, method), system_limit, limit, method);
}

Partition partition_coupling_graph(const CouplingGraph& graph, int system_limit, int limit, PartitionMethod method) {
    Partition part;
    const int spin_count = graph.spin_count;
    if (spin_count <= 0) return part;
    require_room(spin_count, system_limit, limit);

    const Search search = method == PartitionMethod::literal ? shortest_distance_literal : shortest_distance;
    const NeighbourLists& nb = graph.nb;
    SquareMatrix D = graph.D;  // links are cut in this copy
    SquareMatrix C = graph.C;  // split pairs are marked in this copy

    components(C, D, nb, system_limit, limit, method, part);
    if (part.system_count == 0) {
        part.system_count = 1;
        std::vector<int> all(static_cast<std::size_t>(spin_count));
        std::iota(all.begin(), all.end(), 1);
        part.members.push_back(std::move(all));
    }

    PathSearch s;
    SquareMatrix mask;
    if (method == PartitionMethod::literal) mask = SquareMatrix(spin_count, 0.0);
    for (;;) {
        int k = 1;
        for (int q = 2; q <= part.system_count; ++q)
            if (part.members[q].size() > part.members[k].size()) k = q;
        if (static_cast<int>(part.members[k].size()) <= limit) break;

        std::pair<int, int> rc;
        if (method == PartitionMethod::literal) {
            std::fill(mask.v.begin(), mask.v.end(), 0.0);
            for (int a : part.members[k])
                for (int b : part.members[k]) mask(a, b) = 1.0;
            rc = farthest_masked_pair(C, mask);
        } else {
            rc = farthest_pair(C, part.members[k]);
        }
        const auto [r, c] = rc;

        if (C(r, c) < no_path) {
            // Cut the longest link on the current shortest path from r to c
            // (the first met from the c end among equals) until none is left.
            double d = search(r, c, D, nb, s);
            while (d < no_path) {
                int cv = c, cp = s.pred[c];
                if (cp == 0) break;  // r == c: nothing to cut
                for (int v = c, p = s.pred[c]; p != 0; v = p, p = s.pred[p])
                    if (D(v, p) > D(cv, cp)) {
                        cv = v;
                        cp = p;
                    }
                D(cv, cp) = no_path;
                D(cp, cv) = no_path;
                d = search(r, c, D, nb, s);
            }
            C(r, c) = no_path;
            C(c, r) = no_path;
        }

        search(r, c, D, nb, s);
        part.members[k] = visited_spins(s);
        if (part.system_count == system_limit) too_many_subsystems(spin_count, system_limit, limit);
        search(c, r, D, nb, s);
        part.members.push_back(visited_spins(s));
        ++part.system_count;
    }
    return part;
}

}  // namespace quib
