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
    std::string multiplicity;       // "s", "d", "t", "dd", "td", ..., "ABq" or "m"
    std::vector<double> couplings;  // |J| in Hz of each splitting, largest first (none for s and m)
    double b_shift = 0.0;           // ppm, of an "ABq" only: the B part (shift holds the A part, the higher)
    // Where the multiplet lies: its shift, or the middle of an AB quartet.
    double centre() const { return multiplicity == "ABq" ? 0.5 * (shift + b_shift) : shift; }
};

// A partner whose coupling to the group is at least 1/strong_coupling_ratio
// of their shift difference (in Hz) couples strongly: the group is an "m"
// (or half of an "ABq").
inline constexpr double strong_coupling_ratio = 5.0;

// Two Lorentzian lines of full width at half height w show two maxima when
// they lie more than w/sqrt(3) apart: the smallest coupling the maxima resolve.
double resolved_coupling(double line_width);

// The groups of the systems, from high to low
// shift. Within one system, own spins of (within line_width/2 Hz) the same shift
// whose couplings to every other spin agree within line_width are one group
// (magnetically equivalent in effect: their mutual coupling splits
// nothing). A group's splittings come from its couplings to the other spins
// of its system, dummy spins included, that the maxima resolve (above
// resolved_coupling(line_width), Hz); couplings that differ by less than that
// split alike and count together. A partner set of n nuclei of spin I at one
// coupling makes 2nI+1 lines: d, t, q, quint, sext, sept, oct, non. Where
// the broadened first-order pattern of the named splittings would show
// fewer maxima than it has lines, its smallest splittings are left out
// until every line is a maximum. More than four splittings, more lines than
// that, or a strongly coupled partner give "m"; two single spins 1/2 coupled
// strongly to each other and to nothing else resolved are one "ABq" entry
// with both shifts and their coupling. Groups whose journal lines would read
// alike but for their nuclei are one entry.
std::vector<GroupDescription> describe_groups(std::span<const SpinSystem> systems, double frequency_mhz,
                                              double line_width);

// "δ 5.73 (dd, J = 16.3, 8.6 Hz, 1H)": shift to 2 decimals, J to 1, the
// nuclei followed by `element` ("H"; empty: " nuclei"). An AB quartet gives
// both shifts: "δ 4.12, 4.05 (ABq, J = 15.0 Hz, 2H)".
std::string journal_style(const GroupDescription& group, const std::string& element);

}  // namespace quib
