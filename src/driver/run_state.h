// The run's settings and arrays.
//
// One RunSettings record is filled from its defaults, the command line and the
// resource file, then only read. RunState owns the run's arrays from the step
// that first knows their size to the end of the run. Tables indexed by atomic
// number, atom, spin or conformer are 1-based: entry 0 is unused.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "input/ensemble.h"

namespace quib {

inline constexpr int n_ref_elements = 100;  // REF and ACTIVE: atomic numbers 1..100
inline constexpr int n_acid_elements = 86;  // acid_flag: atomic numbers 1..86

struct RunSettings {
    double mf = -1.0;  // 1H frequency in MHz; negative: not known
    bool mf_given = false;
    double lw = 1.0;  // line width in Hz
    bool lw_given = false;
    int qcsource = 2;  // 0 prepared file, 1 TURBOMOLE, 2 ORCA, 3 ADF, 4 GAUSSIAN, 5 plain
    bool qcsource_given = false;
    double temperature = static_cast<double>(298.15f);
    bool onlyshifts = false;
    bool chk = false;
    bool remove_acidic = true;
    int fragtype = 2;  // 0 none, 1 atom-centred, 2 molecule
    int mss = 14;      // largest spin-system size, 2..16
    int fragss = 0;    // scheme: 0 automatic, > 0 forced, < 0 report and stop
    double ascal = 1.0;
    double bscal = 0.0;
    double cscal = static_cast<double>(1.07f);
    bool cscal_given = false;  // couplings are scaled only when "-cscal" was given
    double rmin = 0.0;
    double rmax = 0.0;
    double poff = 0.0;
    double pthr = static_cast<double>(1.0e-5f);
    int nl = 35001;
    bool sig2del = true;
    std::string specfile;  // prepared spin-system file ("-f ")
    int nsys = 0;          // number of systems in that file

    // Per-element tables from the resource file, indexed by atomic number.
    std::vector<std::array<double, 3>> REF =  // REF[z][1] shielding, REF[z][2] shift
        std::vector<std::array<double, 3>>(n_ref_elements + 1, std::array<double, 3>{});
    std::vector<int> ACTIVE = std::vector<int>(n_ref_elements + 1, 0);
    std::vector<int> acid_flag = std::vector<int>(n_acid_elements + 1, 0);
};

}  // namespace quib
