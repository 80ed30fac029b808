// Coupling-graph partition: divides the spins of the averaged system into
// sub-systems of at most L spins while keeping strongly coupled spins together.
//
// Spins are the vertices of a graph; two spins are joined when each is in the
// other's J-neighbour list (|J| >= 0.1 Hz in single precision); the length of
// a link is 1/|J|. The partition separates the connected components first and
// then splits the largest sub-system between its two most distant spins,
// cutting the weakest link on the shortest path between them until the two
// are disconnected.
//
// Every number that decides the result (which spin is visited next, which pair
// is the farthest, which link is cut) follows fixed tie-breaks, so the result
// depends only on the couplings.
#pragma once

#include <limits>
#include <span>

#include <vector>
#include "core/one_based.h"
#include "core/stop.h"

namespace quib {

// Largest number of sub-systems the solving stage holds.
inline constexpr int max_subsystems = 200;
// Largest number of J-neighbours of one spin.
inline constexpr int max_jneighbours = 199;
// The largest finite double: "no link" in the link lengths, "no path" in the
// coupling distances.
inline constexpr double no_path = std::numeric_limits<double>::max();
// Two spins are J-neighbours when |J| reaches 0.1 Hz, taken in single
// precision (0.10000000149011612 Hz): a coupling of exactly 0.1000 Hz is not
// enough.
inline constexpr double jneighbour_threshold = static_cast<double>(0.1f);

// J-neighbour lists, one per spin, each in ascending order.
using NeighbourLists = OneBased<std::vector<int>>;  // per spin: its J-neighbours

// Builds the J-neighbour lists from the packed couplings `couplings` (lin-indexed,
// 1-based). Stops when a spin has more than max_jneighbours neighbours.
NeighbourLists j_neighbours(int spin_count, const OneBased<double>& couplings);

// A dense spin_count x spin_count matrix of doubles, 1-based: (i, j).
struct SquareMatrix {
    int n = 0;
    std::vector<double> v;
    SquareMatrix() = default;
    SquareMatrix(int size, double fill)
        : n(size), v(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), fill) {}
    double& operator()(int i, int j) {
        return v[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j - 1)];
    }
    double operator()(int i, int j) const {
        return v[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j - 1)];
    }
};

// Link lengths: D(i, j) = 1/|J(i, j)| for i != j when |J| >= 0.001 Hz,
// no_path otherwise (the diagonal included).
SquareMatrix link_lengths(int spin_count, const OneBased<double>& couplings);

// State of one shortest-path search, left for the caller: tentative distances,
// predecessors (0 = none) and visited flags, all [1..spin_count].
struct PathSearch {  // per spin
    OneBased<double> dist;
    OneBased<int> pred;
    OneBased<char> visited;
};

// Dijkstra's search from `source`, stopping when `target` is visited (target 0:
// never, the search runs to its end). The next spin visited is the unvisited
// one with the smallest tentative distance, the lowest-numbered among equals;
// the search ends when that distance is no_path. Neighbours are relaxed in
// list order, only on a strict improvement. Returns the tentative distance of
// the target: its coupling distance, or no_path when it was not reached. When
// the target is unreachable exactly the spins connected to the source are
// visited.
//
// This version keeps the candidates in a heap ordered by (distance, spin
// number): it visits the spins in exactly the order of the plain scan below.
double shortest_distance(int source, int target, const SquareMatrix& D, const NeighbourLists& nb, PathSearch& search);

// The same search with a linear scan for the next spin (the plain method).
double shortest_distance_literal(int source, int target, const SquareMatrix& D, const NeighbourLists& nb,
                                 PathSearch& search);

// How the coupling distances and the farthest pairs are found.
enum class PartitionMethod {
    fast,     // one full heap search per source; scans restricted to the candidates
    literal,  // one truncated linear-scan search per ordered pair; scans over a pair mask
};

// Coupling distances C(t, s) from source s to target t for every ordered pair.
// The fast method runs one full search per source: a search stopped at t has
// visited t with the same distance as the full search, because both visit the
// spins in the same order up to that point.
SquareMatrix coupling_distances(int spin_count, const SquareMatrix& D, const NeighbourLists& nb,
                                PartitionMethod method = PartitionMethod::fast);

// The result of a partition: members[k] (k = 1..system_count) lists
// the spins of sub-system k in ascending order. Every spin is in exactly one.
struct Partition {
    int system_count = 0;
    OneBased<std::vector<int>> members;  // per sub-system: its spins
};

// The stop of a partition that needs more than `system_limit` sub-systems. A
// caller that tries several size limits catches it to skip that limit.
struct TooManySubsystems : Stop {
    using Stop::Stop;
};

// Stops with a message when spins 1..spin_count cannot be held in `system_limit`
// sub-systems of at most `limit` spins each.
void require_room(int spin_count, int system_limit, int limit);

// What every partition of one spin system starts from: the J-neighbour lists,
// the link lengths and the coupling distances of the uncut graph.
struct CouplingGraph {
    int spin_count = 0;
    NeighbourLists nb;
    SquareMatrix D;
    SquareMatrix C;
};

CouplingGraph coupling_graph(int spin_count, const OneBased<double>& couplings, const NeighbourLists& nb,
                             PartitionMethod method = PartitionMethod::fast);

// Partitions spins 1..spin_count into sub-systems of at most `limit` spins.
// `system_limit` bounds the number of sub-systems; the partition stops with a
// message when more would be needed. Both methods give identical results.
Partition partition_coupling_graph(int spin_count, int system_limit, int limit, const OneBased<double>& couplings,
                                   const NeighbourLists& nb, PartitionMethod method = PartitionMethod::fast);

// The same from a graph built once: the partition works on its own copies of
// D and C, so one graph serves every size limit.
Partition partition_coupling_graph(const CouplingGraph& graph, int system_limit, int limit,
                                   PartitionMethod method = PartitionMethod::fast);

}  // namespace quib
