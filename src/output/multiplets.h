// First-order descriptions of the own spin groups of spin systems, in the
// style of a journal's experimental section: "δ 5.73 (dd, J = 16.3, 8.6 Hz, 1H)".
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/spin_system.h"

namespace quib {

struct GroupDescription {
    double shift = 0.0;             // ppm
    int nuclei = 0;                 // nuclei of the group
    std::string multiplicity;       // "s", "d", "t", "dd", "td", ..., or "m"
    std::vector<double> couplings;  // |J| in Hz of each splitting, largest first (none for s and m)
};

// A partner whose coupling to the group is at least 1/strong_coupling_ratio
// of their shift difference (in Hz) couples strongly: the group is an "m".
inline constexpr double strong_coupling_ratio = 5.0;

// The groups of the systems, from high to low
// shift. Within one system, own spins of (within line_width/2 Hz) the same shift
// whose couplings to every other spin agree within line_width are one group
// (magnetically equivalent in effect: their mutual coupling splits
// nothing). A group's splittings come from its couplings to the other spins
// of its system, dummy spins included, that exceed the line width (line_width, Hz);
// couplings that differ by less than line_width split alike and count together. A
// partner set of n nuclei of spin I at one coupling makes 2nI+1 lines: d, t,
// q, quint, sext, sept, oct, non. More than four splittings, more lines
// than that, or a strongly coupled partner give "m". Groups whose journal
// lines would read alike but for their nuclei are one entry.
std::vector<GroupDescription> describe_groups(std::span<const SpinSystem> systems, double frequency_mhz,
                                              double line_width);

// "δ 5.73 (dd, J = 16.3, 8.6 Hz, 1H)": shift to 2 decimals, J to 1, the
// nuclei followed by `element` ("H"; empty: " nuclei").
std::string journal_style(const GroupDescription& group, const std::string& element);

}  // namespace quib
