// Chemical and magnetic equivalence of nuclei, read from quib_nucinfo.
//
// Layout of the file (free-format integers separated by blanks, commas or
// line ends; each read starts on a new line and drops what is left of the line
// where it ends; a list may run over several lines, blank lines are passed
// over):
//   the number of nuclei (must equal nat)
//   nat groups for eqchem, each: "n c" on one line, then c nucleus numbers
//   nat groups for eqmag, in the same form
#pragma once

#include <string>
#include <vector>

namespace quib {

// Both tables hold one column per nucleus, 1-based: column n is
// {c, partner_1, ..., partner_c} (entry 0 is the count). Nuclei without a
// group hold their default {1, n}: equivalent only to themselves.
struct EquivalenceTables {
    int nat = 0;
    std::vector<std::vector<int>> eqchem;  // [1..nat]; chemically equivalent nuclei
    std::vector<std::vector<int>> eqmag;   // [1..nat]; magnetically equivalent nuclei

    // Every nucleus equivalent only to itself.
    static EquivalenceTables identity(int nat);
};

// Reads the equivalence tables of `nat` nuclei from `path` ("quib_nucinfo" in
// a run). A missing file gives the identity tables without a message.
//
// Stops with "read error in eqnuc" when the first number is not `nat` (a line
// saying what was found comes first), and with a message naming the file and
// line when a group names a nucleus outside 1..nat, holds a count below 0 or
// above nat, an eqchem count of 0 (a nucleus is always equivalent to itself),
// a value that is not an integer, or when the file ends inside a group. A
// later group for the same nucleus replaces the earlier one.
EquivalenceTables rdeq(int nat, const std::string& path = "quib_nucinfo");

}  // namespace quib
