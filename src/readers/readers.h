// Shieldings and coupling constants of one conformer, read from the text
// output of a quantum-chemistry program or from the plain property file.
//
// Every reader takes the number of atoms, the array it fills and the path of
// the file. It resets the array, fills what the file holds and either returns
// or ends the run with a Stop. Atom numbers outside 1..nat are never stored;
// they are ignored with a warning that names the file.
#pragma once

#include <string>
#include <vector>

namespace quib {

// Shielding readers: SIG has nat + 1 entries (entry 0 unused); reset to 0, then filled (ppm).
void read_shieldings_turbomole(int nat, std::vector<double>& SIG, const std::string& path);  // control
void read_shieldings_orca(int nat, std::vector<double>& SIG, const std::string& path);       // orcaS.out
void read_shieldings_gaussian(int nat, std::vector<double>& SIG, const std::string& path);   // g.out
void read_shieldings_plain(int nat, std::vector<double>& SIG, const std::string& path);      // nmrprop.dat

// Coupling readers: JAB has npair(nat) + 1 entries packed by lin (entry 0 unused); reset, then filled (Hz).
void read_couplings_turbomole(int nat, std::vector<double>& JAB, const std::string& path);  // escf.out
void read_couplings_orca(int nat, std::vector<double>& JAB, const std::string& path);       // orcaJ.out
void read_couplings_adf(int nat, std::vector<double>& JAB, const std::string& path);        // adf.out
void read_couplings_gaussian(int nat, std::vector<double>& JAB, const std::string& path);   // g.out
void read_couplings_plain(int nat, std::vector<double>& JAB, const std::string& path);      // nmrprop.dat

}  // namespace quib
