// The files of a quib working directory, written in the layouts quib reads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/coord.h"
#include "prepare/nuclear_equivalence.h"

namespace quib {

// coord in xyz layout (Angstrom), one atom per line with its element symbol.
void write_coord_file(const std::string& path, const OneBased<int>& atomic_numbers, const AtomPositions& positions);

struct EnsembleEntry {
    int conformer = 0;      // its directory CONF<conformer>
    int rotamer_entry = 0;  // its conformer in the rotamer file
    double population = 0.0;
    double energy = 0.0;  // hartree
};

// quib_pelk: the header line, then one used conformer per line (energies in
// the energy column, no solvation or thermal terms, gi 1). No comment line
// may follow the header: quib counts it as a conformer line.
void write_ensemble_list(const std::string& path, const std::vector<EnsembleEntry>& entries);

struct ResourceSettings {
    std::optional<double> frequency_mhz;
    int observed_element = 1;                        // atomic number of the active nucleus
    std::vector<int> passive_elements;               // coupled, not observed (active flag 2)
    std::vector<std::pair<int, double>> references;  // element, reference shielding (ppm)
    std::optional<std::string> program_key;          // "TM", "ORCA" on the settings line
    double temperature = 298.15;                     // K
    std::string header_note;                         // appended to the header line
};

// .quibrc: nitrogen and oxygen as the acidic heavy atoms, the settings line,
// the header line, one line per element with a reference shielding (active
// flag 1 for the observed element, 2 for a passive one), then one line per
// passive element without a reference shielding (0.0: its shift is not used).
void write_resource_file(const std::string& path, const ResourceSettings& settings);

// quib_nucinfo: the chemical, then the magnetic equivalence of every atom.
void write_nucinfo(const std::string& path, const NuclearEquivalence& eq);

// CONF<n>/NMR/<name> for each (name, output): a symbolic link to the output's
// absolute path (a copy where the file system has no links).
void link_outputs(const std::string& nmr_directory, const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace quib
