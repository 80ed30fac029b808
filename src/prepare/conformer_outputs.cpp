/*
 * Turns one conformer argument, a directory or a single output file, into the program that wrote
 * it and the paths of its shielding and coupling files, then reads the atoms from them. A
 * directory is recognised by the file names in it, a single file by banners in its text, and a
 * program given by the caller overrides both. Two constant tables drive this: one holds the file
 * names per program, the other its spellings in messages, options and keys. locate_outputs must
 * run first, since read_conformer_atoms relies on the paths it fills in. Input that can't be
 * settled ends in stop_error with a message naming the path.
 */
#include "prepare/conformer_outputs.h"

#include <filesystem>

#include "core/stop.h"
#include "textio/text_file.h"

namespace quib {

namespace fs = std::filesystem;

namespace {

// The files quib reads per program, in its conformer directories.
struct ProgramFiles {
    QcProgram program;
    const char* shieldings;
    const char* couplings;
    const char* single_file_refusal;  // why one output file is not enough; nullptr when it is
};

// Equal names in both columns mean that one file holds shieldings and couplings.
// program_of_directory spells these names out again, so a name changed here has to change there
// too.
constexpr ProgramFiles program_files[] = {
    {QcProgram::turbomole, "control", "escf.out",
     "TURBOMOLE keeps the shieldings in the control file and the couplings in the escf output: give the "
     "directory holding control, escf.out and the coord file"},
    {QcProgram::orca, "orcaS.out", "orcaJ.out", nullptr},
    {QcProgram::adf, "control", "adf.out",
     "quib reads ADF shieldings from a TURBOMOLE-style control file and the couplings from the ADF output: give "
     "the directory holding control and adf.out"},
    {QcProgram::gaussian, "g.out", "g.out", nullptr},
    {QcProgram::plain, "nmrprop.dat", "nmrprop.dat",
     "the plain property file carries no geometry: give the directory holding nmrprop.dat and a coord file"},
};

// The reference points into the constant table, so it stays valid for the whole run.
const ProgramFiles& files_of(QcProgram program) {
    for (const ProgramFiles& f : program_files)
        if (f.program == program) return f;
    stop_error("unknown program");
}

bool has_file(const fs::path& dir, const char* name) {
    return file_exists((dir / name).string());
}

// The program whose quib file names the directory holds (escf.out for
// TURBOMOLE, adf.out for ADF, since both read the shieldings from control).
std::optional<QcProgram> program_of_directory(const fs::path& dir) {
    std::vector<QcProgram> found;
    if (has_file(dir, "escf.out")) found.push_back(QcProgram::turbomole);
    // Either ORCA file is enough to recognise the program; locate_outputs then stops on whichever
    // of the two is missing.
    if (has_file(dir, "orcaS.out") || has_file(dir, "orcaJ.out")) found.push_back(QcProgram::orca);
    if (has_file(dir, "adf.out")) found.push_back(QcProgram::adf);
    if (has_file(dir, "g.out")) found.push_back(QcProgram::gaussian);
    if (has_file(dir, "nmrprop.dat")) found.push_back(QcProgram::plain);
    // The message names just the first two matches, in the order of the tests above, even when
    // more were found.
    if (found.size() > 1)
        stop_error(dir.string() + ": holds the outputs of several programs (" + program_name(found[0]) + ", " +
                   program_name(found[1]) + "); say which with --program");
    if (found.empty()) return std::nullopt;
    return found[0];
}

}  // namespace

namespace {

// What quib-prepare says of each program and how quib is told to read it.
struct ProgramNames {
    QcProgram program;
    const char* name;          // in messages
    const char* command_name;  // on quib-prepare's command line
    const char* quib_option;   // quib's option that selects it
    const char* resource_key;  // the key of the resource file's settings line
};

constexpr ProgramNames program_names[] = {
    {QcProgram::turbomole, "TURBOMOLE", "turbomole", "-tm", "TM"},
    {QcProgram::orca, "ORCA", "orca", "-orca", "ORCA"},
    {QcProgram::adf, "ADF", "adf", "-adf", "ADF"},
    {QcProgram::gaussian, "GAUSSIAN", "gaussian", "-gauss", "GAUSS"},
    {QcProgram::plain, "plain property file", "plain", "-plain", "PLAIN"},
};

// Unlike files_of, an unknown program gives nullptr here, and each caller picks its own fallback.
const ProgramNames* names_of(QcProgram program) {
    for (const ProgramNames& p : program_names)
        if (p.program == program) return &p;
    return nullptr;
}

}  // namespace

std::string program_name(QcProgram program) {
    const ProgramNames* p = names_of(program);
    return p ? p->name : "?";
}

// The match is exact and case-sensitive: "orca" is found, "ORCA" is not.
std::optional<QcProgram> program_from_name(std::string_view name) {
    for (const ProgramNames& p : program_names)
        if (name == p.command_name) return p.program;
    return std::nullopt;
}

std::string quib_option(QcProgram program) {
    const ProgramNames* p = names_of(program);
    return p ? p->quib_option : "";
}

std::optional<std::string> resource_file_key(QcProgram program) {
    const ProgramNames* p = names_of(program);
    if (!p) return std::nullopt;
    return p->resource_key;
}

std::optional<QcProgram> recognise_output(const std::string& path) {
    TextFile file;
    // A file that can't be opened looks the same to the caller as an unrecognised one;
    // locate_outputs therefore checks that it exists beforehand.
    if (!file.open(path)) return std::nullopt;
    std::string line;
    // The banners stand near the top; TURBOMOLE data groups start at the first line.
    for (int k = 0; k < 2000 && getline(file, line) == 0; ++k) {
        if (line.find("O   R   C   A") != std::string::npos) return QcProgram::orca;
        if (line.find("Gaussian, Inc.") != std::string::npos ||
            line.find("Entering Gaussian System") != std::string::npos)
            return QcProgram::gaussian;
        if (line.find("Amsterdam Density Functional") != std::string::npos) return QcProgram::adf;
        // rfind with position 0 tests whether the line starts with the word. A lone control or
        // coord file is thus taken as TURBOMOLE, and locate_outputs can answer with the advice to
        // give the directory.
        if (line.find("T U R B O M O L E") != std::string::npos || line.find("TURBOMOLE") != std::string::npos ||
            line.rfind("$title", 0) == 0 || line.rfind("$coord", 0) == 0)
            return QcProgram::turbomole;
    }
    return std::nullopt;
}

ConformerOutputs locate_outputs(const std::string& argument, std::optional<QcProgram> program) {
    ConformerOutputs out;
    out.argument = argument;
    const fs::path path(argument);
    std::error_code ec;
    // With the error code, a failed query yields false instead of an exception, and the argument
    // goes on to the single-file checks below.
    if (fs::is_directory(path, ec)) {
        // Detection is skipped when the caller names the program, which is how a directory with
        // outputs of several programs can be used.
        if (!program) program = program_of_directory(path);
        if (!program)
            stop_error(argument +
                       ": holds none of the files quib reads (control + escf.out, orcaS.out + orcaJ.out, "
                       "control + adf.out, g.out, nmrprop.dat); name them so or give the output file itself");
        const ProgramFiles& f = files_of(*program);
        out.program = *program;
        for (const char* name : {f.shieldings, f.couplings}) {
            const fs::path file = path / name;
            if (!file_exists(file.string()))
                stop_error(file.string() + ": missing (" + program_name(*program) + " outputs need " + f.shieldings +
                           (std::string(f.shieldings) == f.couplings ? "" : std::string(" and ") + f.couplings) + ")");
            // When both names are equal, the second pass adds nothing: GAUSSIAN gets one entry for
            // g.out, ORCA two.
            if (out.files.empty() || out.files.back().first != name) out.files.emplace_back(name, file.string());
        }
        out.shielding_file = (path / f.shieldings).string();
        out.coupling_file = (path / f.couplings).string();
        return out;
    }
    if (!file_exists(argument)) stop_error(argument + ": no such file or directory");
    if (!program) program = recognise_output(argument);
    if (!program)
        stop_error(argument +
                   ": not recognised as the output of ORCA, GAUSSIAN, TURBOMOLE or ADF; say which with --program");
    const ProgramFiles& f = files_of(*program);
    // This also stops when the caller named the program, so past this point only ORCA and GAUSSIAN
    // remain.
    if (f.single_file_refusal) stop_error(argument + ": " + f.single_file_refusal);
    // One output holds both: quib reads it under both names.
    out.program = *program;
    out.files.emplace_back(f.shieldings, argument);
    // The std::string makes this compare text; two plain char pointers would compare addresses.
    // For ORCA, a file x.out is listed as orcaS.out and as orcaJ.out.
    if (std::string(f.couplings) != f.shieldings) out.files.emplace_back(f.couplings, argument);
    out.shielding_file = argument;
    out.coupling_file = argument;
    return out;
}

OutputAtoms read_conformer_atoms(const ConformerOutputs& outputs) {
    switch (outputs.program) {
        case QcProgram::turbomole:
            // The reader takes the directory, not the control file itself.
            return read_output_atoms_turbomole(fs::path(outputs.shielding_file).parent_path().string());
        case QcProgram::orca: {
            // Separate shielding and coupling runs: the geometry from the first
            // that prints it, the energy too.
            const bool two = outputs.shielding_file != outputs.coupling_file;
            OutputAtoms atoms;
            try {
                atoms = read_output_atoms_orca(outputs.shielding_file);
            } catch (const Stop&) {
                // With a single file, a second attempt would read the same text again, so the
                // first error is passed on.
                if (!two) throw;
                atoms = read_output_atoms_orca(outputs.coupling_file);
            }
            // The geometry already read is kept; only the energy is filled in from the coupling
            // run, and it stays unset if that run has none.
            if (two && !atoms.energy) {
                try {
                    atoms.energy = read_output_atoms_orca(outputs.coupling_file).energy;
                } catch (const Stop&) {
                    // no geometry there: no energy either
                }
            }
            return atoms;
        }
        case QcProgram::adf:
            // For ADF the shielding file is control, so the atoms come from adf.out, the coupling
            // file.
            return read_output_atoms_adf(outputs.coupling_file);
        case QcProgram::gaussian:
            return read_output_atoms_gaussian(outputs.shielding_file);
        case QcProgram::plain: {
            const fs::path coord = fs::path(outputs.shielding_file).parent_path() / "coord";
            if (!file_exists(coord.string()))
                stop_error(coord.string() + ": missing (the plain property file carries no geometry)");
            return read_output_atoms_coord(coord.string());
        }
    }
    stop_error("unknown program");
}

}  // namespace quib
