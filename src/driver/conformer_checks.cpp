/*
 * Four independent checks on one conformer's quantum-chemistry data, each returning quietly when
 * all is well and ending the run through stop_error when the data cannot be used. The structure
 * and termination checks switch on the same program number and build their paths with
 * conformer_file_path; the other two work on arrays already read and take paths only to name them
 * in messages. No state is kept between calls. Only the structure check calls require_file, so it
 * is the one here that reports a missing or empty output by name.
 */
#include "driver/conformer_checks.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/spin_system.h"
#include "core/stop.h"
#include "driver/computed_path.h"
#include "readers/output_atoms.h"
#include "readers/output_end.h"
#include "spins/spin_file.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

// The number is the atom's position, counted from 1, so atom 3, a carbon, reads "C3". In formula
// the same shape means a count instead.
std::string atom_name(int atom, const OneBased<int>& atomic_numbers) {
    return element_label(atomic_numbers[atom]) + std::to_string(atom);
}

// "H10 C4 O1": the number of atoms of every element, by atomic number.
std::string formula(const std::map<int, int>& counts) {
    std::string text;
    for (const auto& [z, count] : counts) {
        if (!text.empty()) text += ' ';
        text += element_label(z);
        text += std::to_string(count);
    }
    return text;
}

// A required output must exist and hold something: an empty one (a job that
// never wrote, a copy that failed) is named itself, not through the next file
// consulted in its place.
void require_file(const std::string& path) {
    if (!file_exists(path)) {
        // Has to run before the "not found" message, which would otherwise also be given for a
        // file that is there but cannot be opened.
        stop_if_present_but_unreadable(path);
        log::free("file:", path);
        stop_error("read error: file <" + path + "> not found");
    }
    std::error_code ec;
    // A failed size query sets ec and is not taken for an empty file.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) stop_error("read error: file <" + path + "> is empty");
}

}  // namespace

void check_output_structure(int program, int conformer, bool couplings_read, const OneBased<int>& atomic_numbers,
                            const std::string& coord_path) {
    OutputAtoms atoms;
    switch (program) {
        case 1: {  // TURBOMOLE: the $coord group of control
            const std::string control = conformer_file_path(conformer, "control");
            require_file(control);
            // control often keeps its $coord in a file of its own; a
            // directory holding control and escf.out alone cannot be checked.
            try {
                // The reader takes the directory, not the file: for conformer 2 it gets CONF2/NMR,
                // so that it can follow control to a separate coordinate file.
                atoms = read_output_atoms_turbomole(std::filesystem::path(control).parent_path().string());
            } catch (const Stop& no_atoms) {
                log::free("warning: the atoms of " + control + " cannot be checked against " + coord_path + " (" +
                          no_atoms.what() + ")");
                return;
            }
            break;
        }
        case 2: {  // ORCA: the geometry of the shielding run, else of the coupling run
            const std::string shielding = conformer_file_path(conformer, "orcaS.out");
            const std::string coupling = conformer_file_path(conformer, "orcaJ.out");
            require_file(shielding);
            // Both outputs are required before either is parsed, so a missing coupling output is
            // reported even when the shielding output supplies the geometry.
            if (couplings_read) require_file(coupling);
            try {
                atoms = read_output_atoms_orca(shielding);
            } catch (const Stop& no_geometry) {
                // Without couplings there is no second output to try, and the reader's own stop
                // goes on to the caller unchanged.
                if (!couplings_read) throw;
                try {
                    atoms = read_output_atoms_orca(coupling);
                } catch (const Stop&) {
                    // Keeps the reason from the shielding output and adds the coupling output, so
                    // the user sees that both were tried.
                    stop_error(std::string(no_geometry.what()) + "; " + coupling + " has none either");
                }
            }
            break;
        }
        case 3: {  // ADF: shieldings from control, the atoms from adf.out
            // Required even for a run without couplings, which returns on the next line with no
            // atoms compared.
            require_file(conformer_file_path(conformer, "control"));
            if (!couplings_read) return;
            const std::string out = conformer_file_path(conformer, "adf.out");
            require_file(out);
            // An output whose layout lists no atoms quib reads is no reason
            // to refuse the run: its atoms are not checked then.
            std::optional<OutputAtoms> found = find_output_atoms_adf(out);
            if (!found) {
                log::free("warning: " + out +
                          " holds no atoms table quib reads (ADF \" G E O M E T R Y\" section, "
                          "AMS \"Index Symbol x (angstrom) ...\" table or CPL \"Nuclear Coordinates\"): its atoms "
                          "are not checked against " +
                          coord_path);
                return;
            }
            atoms = std::move(*found);
            break;
        }
        case 4: {
            const std::string out = conformer_file_path(conformer, "g.out");
            require_file(out);
            // Unlike the TURBOMOLE case, a stop from this reader is not caught: an output without
            // readable atoms ends the run.
            atoms = read_output_atoms_gaussian(out);
            break;
        }
        default:
            return;  // the plain property file names no atoms
    }
    const int n = atomic_numbers.size();
    const std::string both = coord_path + " and " + atoms.geometry_file;
    // Must come before both comparisons below: they index the output's atoms from 1 to n, which is
    // in range only once the counts agree.
    if (atoms.atom_count() != n)
        stop_error("ERROR: " + coord_path + " holds " + std::to_string(n) + " atoms, " + atoms.geometry_file + " " +
                   std::to_string(atoms.atom_count()) + ": the output belongs to another molecule");
    if (!atoms.input_order) {
        // ADF's internal order groups the atoms by type: only the number of
        // atoms of every element can be compared.
        std::map<int, int> in_coord, in_output;
        // Tallies both sides in one pass. C, H, H against H, C, H gives two of element 1 and one
        // of element 6 on each side, so the maps are equal despite the different order.
        for (int i = 1; i <= n; ++i) ++in_coord[atomic_numbers[i]], ++in_output[atoms.atomic_numbers[i]];
        if (in_coord != in_output)
            stop_error("ERROR: " + coord_path + " holds " + formula(in_coord) + ", " + atoms.geometry_file + " " +
                       formula(in_output) + ": the output belongs to another molecule");
        log::free("note: " + atoms.geometry_file + " lists its atoms in ADF's internal order: their number and " +
                  "elements match " + coord_path + ", their order is not checked");
        return;
    }
    // Stops at the first difference. With C, H in the coordinate file and H, C in the output the
    // counts agree, but atom 1 already fails.
    for (int i = 1; i <= n; ++i)
        if (atoms.atomic_numbers[i] != atomic_numbers[i])
            stop_error("ERROR: atom " + std::to_string(i) + " is " + element_label(atomic_numbers[i]) + " in " +
                       coord_path + " but " + element_label(atoms.atomic_numbers[i]) + " in " + atoms.geometry_file +
                       ": " + both + " describe different molecules or atom orders");
}

void check_outputs_finished(int program, int conformer, bool couplings_read, bool accept) {
    // Carries the accept choice into each case below, so the cases differ only in which outputs
    // they judge.
    const auto require = [&](const OutputEnd& end) { require_finished_output(end, accept, "-acceptunfinished"); };
    switch (program) {
        case 1:
            if (couplings_read) require(output_end_turbomole(conformer_file_path(conformer, "escf.out")));
            break;
        case 2:
            require(output_end_orca(conformer_file_path(conformer, "orcaS.out")));
            if (couplings_read) require(output_end_orca(conformer_file_path(conformer, "orcaJ.out")));
            break;
        case 3:
            if (couplings_read) require(output_end_adf(conformer_file_path(conformer, "adf.out")));
            break;
        case 4:
            require(output_end_gaussian(conformer_file_path(conformer, "g.out")));
            break;
        default:
            break;  // the plain property file has no end of its own
    }
}

void check_shielding_coverage(const std::string& path, const OneBased<char>& given, const OneBased<int>& active_flags,
                              const OneBased<int>& atomic_numbers) {
    std::vector<int> missing;
    // The size test comes first, so a list shorter than the atom count is never indexed past its
    // end; active atoms beyond it count as missing.
    for (int i = 1; i <= active_flags.size(); ++i)
        if (active_flags[i] != 0 && (i > given.size() || given[i] == 0)) missing.push_back(i);
    if (missing.empty()) return;
    std::string list;
    // Names at most 20 atoms: with 25 missing, the message gives the total 25, then 20 names and "
    // ...".
    for (std::size_t k = 0; k < missing.size() && k < 20; ++k) {
        list += ' ';
        list += atom_name(missing[k], atomic_numbers);
    }
    if (missing.size() > 20) list += " ...";
    stop_error("ERROR: " + path + " gives no shielding for " + std::to_string(missing.size()) +
               " active nuclei:" + list + " (a table that ends early, or rows missing)");
}

void check_value_limits(const RunSettings& s, const std::string& shielding_path, const std::string& coupling_path,
                        const OneBased<double>& shieldings, const OneBased<double>& couplings,
                        const OneBased<int>& active_flags, const OneBased<int>& atomic_numbers) {
    const int n = active_flags.size();
    for (int i = 1; i <= n; ++i) {
        if (active_flags[i] == 0) continue;
        const int z = atomic_numbers[i];
        // An atomic number outside the reference table gets a default-constructed reference
        // instead of an out-of-range read.
        const ElementReference ref = z >= 1 && z <= s.reference.size() ? s.reference[z] : ElementReference{};
        // With a reference shielding of 31, a shielding of 29, scale 1 and no offset or reference
        // shift, the shift is 2 ppm. Without conversion the value is taken as the shift itself.
        const double shift = s.convert_shieldings
                                 ? (ref.shielding - shieldings[i]) * s.shift_scale + s.shift_offset + ref.shift
                                 : shieldings[i];
        // Written as a negated <= so that NaN, for which every comparison is false, is refused
        // too; a plain > would let it through.
        if (!(std::fabs(shift) <= max_shift_ppm))
            stop_error("ERROR: " + shielding_path + ": atom " + atom_name(i, atomic_numbers) + ": the shielding " +
                       ff::general(shieldings[i]) + " ppm gives the shift " + ff::general(shift) + " ppm, beyond +-" +
                       ff::general(max_shift_ppm) + " ppm");
    }
    // Leaves before the couplings are touched, so a shifts-only run need not fill that array.
    if (s.shifts_only) return;
    // The limit applies to the scaled value: 600000 Hz passes unscaled, but with a scale of 2 it
    // becomes 1200000 Hz and stops the run.
    const double scale = s.coupling_scale_given ? s.coupling_scale : 1.0;
    for (int i = 1; i <= n; ++i) {
        if (active_flags[i] == 0) continue;
        // Keeping j below i visits each pair once and leaves out an atom with itself: three atoms
        // give (2,1), (3,1) and (3,2).
        for (int j = 1; j < i; ++j) {
            if (active_flags[j] == 0) continue;
            const double value = couplings[lin(i, j)] * scale;
            if (!(std::fabs(value) <= max_coupling_hz))
                stop_error("ERROR: " + coupling_path + ": the coupling " + ff::general(value) + " Hz of atoms " +
                           atom_name(j, atomic_numbers) + " and " + atom_name(i, atomic_numbers) + " is beyond +-" +
                           ff::general(max_coupling_hz) + " Hz");
        }
    }
}

}  // namespace quib
