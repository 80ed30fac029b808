// The conformer ensemble: the ensemble list "quib_pelk", relative free
// energies, Boltzmann populations and the ensemble report.
//
// quib_pelk: a header line (ignored), then one line per conformer:
//   switch  conformer-number  rotamer-number  population  E  Gsolv  RRHO  gi
// ("#" starts a comment; switch 1 = used, any other integer = not used;
// energies in hartree; a field that does not read keeps its default).
#pragma once

#include <string>
#include <vector>

namespace quib {

inline constexpr int max_conformer_number = 100000;  // POP is indexed by conformer number

// Conformer arrays of the run (1-based, sized from the ensemble list).
struct Ensemble {
    int nconf = 0;
    std::vector<double> E, RRHO, GSOLV, GI;  // [1..nconf]
    std::vector<int> CONFN;                  // [1..nconf]
    std::vector<int> NMRCONF;                // [1..nconf]
    std::vector<double> POP, POPQUIB;        // [1..max_conformer_number]
};

inline constexpr double hartree_kcal = 627.509541;  // kcal/mol per hartree

// Reads the list into ens. On entry ens.nconf is the number of non-blank
// lines after the header (as the run sequence counted them). Sizes the
// conformer vectors (1-based; POP and POPQUIB to max_conformer_number + 1),
// sets E, RRHO, GSOLV, POP to 0, GI to 1 and NMRCONF(i) to i, then stores the
// fields of the used conformers by position. On return ens.nconf is the number
// of used conformers and the vectors hold nconf + 1 entries. Returns popflag:
// true when fewer conformers are used than lines were counted (the computed
// populations are then used).
// Stops when the file is missing or has no header, when no conformer is used
// or more than 100000 are, when a conformer number is outside 1..100000 or
// used twice, when a population or gi weight is negative (these name the file
// and line), and when the populations of the used conformers sum to more than
// 1.02.
bool rdquib_pelk(const std::string& path, Ensemble& ens);

// Boltzmann populations at temperature T (K) from the relative free energies
// G (kcal/mol) and degeneracy weights GI, both [1..nconf]. POPQUIB is zeroed
// over its whole length, then POPQUIB(1..nconf) = gi·exp(-G/kT) / Σ.
// Nothing is computed when nconf < 1 or the weights give no positive sum.
void boltz(int nconf, double temperature, const std::vector<double>& GI, const std::vector<double>& G,
           std::vector<double>& POPQUIB);

// The whole ensemble step: rdquib_pelk, energies relative to the first used
// conformer (kcal/mol), the energy report, boltz, the choice of populations,
// the ensemble report, and POP re-indexed by conformer number (POP(n) is the
// population of the conformer numbered n, 0 for numbers not listed). On
// return E holds the relative free energies E + RRHO + GSOLV.
void read_ensemble(const std::string& path, double temperature, Ensemble& ens);

}  // namespace quib
