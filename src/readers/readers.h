// Shieldings and coupling constants of one conformer, read from the text
// output of a quantum-chemistry program or from the plain property file.
//
// Every reader takes the number of atoms, the array it fills and the path of
// the file. It resets the array, fills what the file holds and either returns
// or ends the run with a Stop. Atom numbers outside 1..atom_count are never stored;
// they are ignored with a warning that names the file.
#pragma once

#include <string>
#include <vector>

namespace quib {

// Shielding readers: shifts has atom_count + 1 entries (entry 0 unused); reset to 0, then filled (ppm).
void read_shieldings_turbomole(int atom_count, std::vector<double>& shifts, const std::string& path);  // control
void read_shieldings_orca(int atom_count, std::vector<double>& shifts, const std::string& path);       // orcaS.out
void read_shieldings_gaussian(int atom_count, std::vector<double>& shifts, const std::string& path);   // g.out
void read_shieldings_plain(int atom_count, std::vector<double>& shifts, const std::string& path);      // nmrprop.dat

// Coupling readers: couplings has npair(atom_count) + 1 entries packed by lin (entry 0 unused); reset, then filled
// (Hz).
void read_couplings_turbomole(int atom_count, std::vector<double>& couplings, const std::string& path);  // escf.out
void read_couplings_orca(int atom_count, std::vector<double>& couplings, const std::string& path);       // orcaJ.out
void read_couplings_adf(int atom_count, std::vector<double>& couplings, const std::string& path);        // adf.out
void read_couplings_gaussian(int atom_count, std::vector<double>& couplings, const std::string& path);   // g.out
void read_couplings_plain(int atom_count, std::vector<double>& couplings, const std::string& path);      // nmrprop.dat

}  // namespace quib
