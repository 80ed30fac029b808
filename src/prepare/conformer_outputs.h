// The quantum-chemistry outputs of one conformer as quib-prepare is given
// them (one output file, or a directory holding the files under the names
// quib reads), which program wrote them, and which file quib reads under
// which name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers/output_atoms.h"

namespace quib {

// The programs whose outputs quib reads, numbered as quib numbers them.
enum class QcProgram { turbomole = 1, orca = 2, adf = 3, gaussian = 4, plain = 5 };

std::string program_name(QcProgram program);  // "TURBOMOLE", "ORCA", ...

// The program named on the command line ("orca", "gaussian", "turbomole",
// "adf", "plain"); empty for any other name.
std::optional<QcProgram> program_from_name(std::string_view name);

// The quib option that selects the program ("-tm", "-orca", ...).
std::string quib_option(QcProgram program);

// The key of quib's resource-file settings line that selects the program
// ("TM", "ORCA", "ADF", "GAUSS", "PLAIN"); empty only for a value outside
// the enumeration.
std::optional<std::string> resource_file_key(QcProgram program);

// The program that wrote an output file, recognised from its content (the
// program's banner); empty when it is none of them.
std::optional<QcProgram> recognise_output(const std::string& path);

struct ConformerOutputs {
    std::string argument;  // as given on the command line
    QcProgram program = QcProgram::orca;
    // quib's file name in CONF<n>/NMR/ -> the output it stands for.
    std::vector<std::pair<std::string, std::string>> files;
    std::string shielding_file;  // the paths quib's shielding and coupling readers read
    std::string coupling_file;
};

// Finds the outputs of the conformer given as `argument`: a file is
// recognised from its content, a directory from the quib file names it holds;
// `program` (the --program option) overrides both. Stops with a message
// naming the file or directory when it does not exist, its program is not
// recognised, a file quib needs is missing, or the program cannot work from a
// single file (TURBOMOLE, ADF and the plain property file need a directory).
ConformerOutputs locate_outputs(const std::string& argument, std::optional<QcProgram> program);

// The atoms, geometry and energy of the conformer, from its outputs: the
// ORCA or GAUSSIAN output, the TURBOMOLE coord data group, the ADF output,
// or the coord file of a plain property directory.
OutputAtoms read_conformer_atoms(const ConformerOutputs& outputs);

}  // namespace quib
