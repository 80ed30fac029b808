// Chemical and magnetic equivalence of nuclei, read from quib_nucinfo.
//
// Layout of the file (free-format integers separated by blanks, commas or
// line ends; each read starts on a new line and drops what is left of the line
// where it ends; a list may run over several lines, blank lines are passed
// over):
//   the number of nuclei (must equal atom_count)
//   atom_count groups for chemical_groups, each: "n c" on one line, then c nucleus numbers
//   atom_count groups for magnetic_groups, in the same form
#pragma once

#include <string>
#include <vector>

#include "core/one_based.h"

namespace quib {

// Both tables hold one column per nucleus, 1-based: column n is
// the list of its c partners as the file gives them. Nuclei without a group
// hold their default {n}: equivalent only to themselves.
struct EquivalenceTables {
    int atom_count = 0;
    OneBased<std::vector<int>> chemical_groups;  // per nucleus: the nuclei chemically equivalent to it
    OneBased<std::vector<int>> magnetic_groups;  // per nucleus: the nuclei magnetically equivalent to it

    // Every nucleus equivalent only to itself.
    static EquivalenceTables identity(int atom_count);
};

// Reads the equivalence tables of `atom_count` nuclei from `path` ("quib_nucinfo" in
// a run). A missing file gives the identity tables without a message.
//
// Stops with "read error in eqnuc" when the first number is not `atom_count` (a line
// saying what was found comes first), and with a message naming the file and
// line when a group names a nucleus outside 1..atom_count, holds a count below 0 or
// above atom_count, a chemical group count of 0 (a nucleus is always equivalent to itself),
// a value that is not an integer, or when the file ends inside a group. A
// later group for the same nucleus replaces the earlier one.
EquivalenceTables read_equivalence(int atom_count, const std::string& path = "quib_nucinfo");

// The reading behind read_equivalence; `strict` also stops on a nucleus
// listed twice in one group and on lists that contradict each other (n lists
// m but m does not list n), naming the line.
EquivalenceTables read_equivalence_file(int atom_count, const std::string& path, bool strict);

// The strict reading of the equivalence file (when it exists), and groups
// must join nuclei of one element only. Run once before the conformers.
void check_equivalence_file(int atom_count, const std::string& path, const OneBased<int>& atomic_numbers);

}  // namespace quib
