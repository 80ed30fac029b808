// Shared types of spin systems and line lists.
//
// Indices count from 1, as everywhere in the data model: a table of n spins is
// a vector of n + 1 entries whose entry 0 is unused, and a packed coupling
// table of n spins has lin(n, n) + 1 entries.
#pragma once

#include <cstddef>
#include <vector>

namespace quib {

// Position of the pair (i, j) in a packed lower triangle including the
// diagonal, counted from 1; symmetric in its arguments.
inline constexpr std::size_t lin(std::size_t i, std::size_t j) {
    const std::size_t m = i > j ? i : j;
    const std::size_t k = i > j ? j : i;
    return m * (m - 1) / 2 + k;
}

// Number of entries of a packed table of n items (without the unused entry 0).
inline constexpr std::size_t npair(std::size_t n) {
    return n * (n + 1) / 2;
}

// One spin system as handed to the solver. All tables are 1-based.
struct SpinSystem {
    int n = 0;                         // number of spins
    std::vector<double> shifts;        // SIGM: shifts in ppm, [1..n]
    std::vector<double> couplings;     // JABM: couplings in Hz packed by lin, [1..npair(n)]
    std::vector<int> nuclei;           // NCP: equivalent nuclei per spin, [1..n]
    std::vector<double> nuclear_spin;  // ISPIN: spin quantum number of those nuclei, [1..n]
    std::vector<int> dummy;            // DUMSP: 0 own spin, 1 dummy spin, [1..n]

    // An empty system of n spins (zero couplings, NCP 1, ISPIN 1/2, own spins).
    static SpinSystem make(int spins) {
        SpinSystem s;
        s.n = spins;
        s.shifts.assign(static_cast<std::size_t>(spins) + 1, 0.0);
        s.couplings.assign(npair(static_cast<std::size_t>(spins)) + 1, 0.0);
        s.nuclei.assign(static_cast<std::size_t>(spins) + 1, 1);
        s.nuclear_spin.assign(static_cast<std::size_t>(spins) + 1, 0.5);
        s.dummy.assign(static_cast<std::size_t>(spins) + 1, 0);
        return s;
    }
};

// One line of the spectrum: position (Hz in the solver, ppm in the solving
// stage) and intensity.
struct Line {
    double position;
    double intensity;
};

// The run's line list: grows as needed, never beyond its capacity.
struct LineList {
    static constexpr std::size_t default_capacity = 10'000'000;
    std::vector<Line> lines;
    std::size_t capacity = default_capacity;
};

}  // namespace quib
