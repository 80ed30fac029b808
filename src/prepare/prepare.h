// quib-prepare: a complete quib working directory from the
// quantum-chemistry outputs of a conformer ensemble.
//
// Writes into the output directory: coord (the first conformer's geometry),
// quib_pelk (every conformer switched on, its energy and Boltzmann
// population), .quibrc (frequency, observed nucleus, reference shieldings),
// quib_nucinfo (equivalent nuclei perceived from the geometry), quib_rotamer
// (the rotamers of the freely rotating groups) and CONF<n>/NMR/ (links to
// each conformer's outputs under the names quib reads).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "prepare/conformer_outputs.h"

namespace quib {

struct PrepareOptions {
    std::string output_directory;
    std::optional<double> frequency_mhz;
    int observed_element = 1;                        // 1 (H) or 6 (C)
    std::vector<std::pair<int, double>> references;  // element, reference shielding (ppm)
    // Elements whose couplings are left out (decoupled); without a list: none
    // for a 1H spectrum, 1H for a 13C spectrum. F and P (spin 1/2, 100 %
    // abundant) that are not decoupled are passive: their couplings split the
    // observed lines, their own lines are not drawn; so is 1H in a 13C spectrum.
    std::optional<std::vector<int>> decoupled;
    std::optional<QcProgram> program;     // overrides the recognition
    std::string energies_file;            // two columns: conformer, free energy (hartree)
    std::vector<std::string> conformers;  // one output file or directory each
    double temperature = 298.15;          // K, for the populations
    bool accept_unfinished = false;       // outputs that did not end normally: warn, not refuse
};

struct PrepareResult {
    QcProgram program = QcProgram::orca;
    std::string quib_command;  // the command that runs quib in the directory
};

// "H=31.8" -> (1, 31.8); stops with a message naming the text otherwise.
std::pair<int, double> parse_reference(const std::string& text);

// "F" -> 9 for --decouple; "none" -> 0; stops on anything but H, F, P and none.
int parse_decoupled(const std::string& text);

// The passive elements of a molecule of these atomic numbers observed on
// `observed` (1 or 6) with the `decoupled` elements (see PrepareOptions).
std::vector<int> passive_elements(const std::vector<int>& atomic_numbers, int observed,
                                  const std::optional<std::vector<int>>& decoupled);

// Writes the working directory, logging what it found on standard output.
// Stops (naming the file) on any input it cannot use; the directory must not
// exist or be empty.
PrepareResult prepare_working_directory(const PrepareOptions& options);

}  // namespace quib
