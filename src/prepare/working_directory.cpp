/*
 * Writes the text files of the working directory and links the program outputs into it. Each text
 * writer builds its whole content in one string and passes it to write_text, so a file is written
 * in a single call. The functions share no state and do not depend on each other's order.
 */
#include "prepare/working_directory.h"

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/stop.h"
#include "readers/output_atoms.h"
#include "textio/atomic_write.h"
#include "textio/fortran_format.h"

namespace quib {

namespace fs = std::filesystem;

namespace {

void write_text(const std::string& path, const std::string& text) {
    write_file_atomically(path, text, "file");
}

// Two lines per atom: its number and group size, then the members. Atom 3 with group 3, 4, 5 gives
// "3 3" and "3 4 5"; an empty group still gives its second line, left blank.
std::string group_lines(const OneBased<std::vector<int>>& groups) {
    std::string s;
    for (std::ptrdiff_t i = 1; i <= groups.size(); ++i) {
        s += std::to_string(i) + " " + std::to_string(groups[i].size()) + "\n";
        for (std::size_t k = 0; k < groups[i].size(); ++k) {
            if (k > 0) s += ' ';
            s += std::to_string(groups[i][k]);
        }
        s += "\n";
    }
    return s;
}

}  // namespace

void write_coord_file(const std::string& path, const OneBased<int>& atomic_numbers, const AtomPositions& positions) {
    // The comment line holds no digits: quib counts a line of three numbers as an atom.
    std::string s = std::to_string(atomic_numbers.size()) + "\ncoordinates in Angstrom, written by quib-prepare\n";
    for (std::ptrdiff_t i = 1; i <= atomic_numbers.size(); ++i) {
        std::string label = element_label(atomic_numbers[i]);
        // One-letter symbols are padded to two characters so that the coordinate columns line up.
        label.resize(2, ' ');
        s += label;
        // Positions arrive in bohr and are converted here.
        for (int k = 0; k < 3; ++k) ff::append_f(s, positions[i][static_cast<std::size_t>(k)] * bohr_angstrom, 16, 8);
        s += '\n';
    }
    write_text(path, s);
}

void write_ensemble_list(const std::string& path, const std::vector<EnsembleEntry>& entries) {
    std::string s = "# on  conf  rotconf  population  E  Gsolv  RRHO  gi\n";
    for (const EnsembleEntry& e : entries) {
        s += "1  " + std::to_string(e.conformer) + "  " + std::to_string(e.rotamer_entry);
        // A population up to 1 takes 12 of the 14 columns, and the two leading blanks separate it
        // from the rotamer entry before it.
        ff::append_f(s, e.population, 14, 10);
        ff::append_f(s, e.energy, 22, 10);
        s += "  0.0  0.0  1.0\n";
    }
    write_text(path, s);
}

void write_resource_file(const std::string& path, const ResourceSettings& settings) {
    std::string s = "7 8      # acidic heavy atoms (N, O): quib drops their hydrogens unless -acid is given\n";
    s += "PELK";
    if (settings.program_key) s += " " + *settings.program_key;
    if (settings.frequency_mhz) s += " mf= " + ff::general(*settings.frequency_mhz);
    s += " T= " + ff::general(settings.temperature) + "\n";
    s += "# Z  reference shielding  reference shift  active";
    if (!settings.header_note.empty()) s += "   (" + settings.header_note + ")";
    s += "\n";
    const auto passive = [&](int z) {
        return std::find(settings.passive_elements.begin(), settings.passive_elements.end(), z) !=
               settings.passive_elements.end();
    };
    for (const auto& [z, sigma] : settings.references) {
        s += ff::i(z, 3);
        ff::append_f(s, sigma, 14, 6);
        s += "   0.0   ";
        // The observed element is tested first, so it gets flag 1 even if it is also listed as
        // passive. An element that is neither keeps its reference line with flag 0.
        s += z == settings.observed_element ? "1\n" : passive(z) ? "2   # passive: coupled, not observed\n" : "0\n";
    }
    // Passive elements already written above are skipped, so none gets a second line. With passive
    // 1 and 9 and a reference for 1 only, this loop adds just the line for 9.
    for (int z : settings.passive_elements) {
        bool listed = false;
        for (const auto& ref : settings.references) listed = listed || ref.first == z;
        if (listed) continue;
        s += ff::i(z, 3);
        ff::append_f(s, 0.0, 14, 6);
        s += "   0.0   2   # passive: coupled, not observed (its shift is not used)\n";
    }
    write_text(path, s);
}

void write_nucinfo(const std::string& path, const NuclearEquivalence& eq) {
    // No heading separates the two blocks, so the magnetic one is found by counting: 3 atoms give
    // 1 + 6 + 6 = 13 lines.
    write_text(path, std::to_string(eq.atom_count) + "\n" + group_lines(eq.chemical) + group_lines(eq.magnetic));
}

void link_outputs(const std::string& nmr_directory, const std::vector<std::pair<std::string, std::string>>& files) {
    std::error_code ec;
    fs::create_directories(nmr_directory, ec);
    if (ec) stop_error(nmr_directory + ": cannot be created (" + ec.message() + ")");
    for (const auto& [name, output] : files) {
        const fs::path link = fs::path(nmr_directory) / name;
        // A relative link target would be resolved from the link's own directory, not from the
        // current one, hence the absolute path.
        const fs::path target = fs::absolute(output);
        fs::create_symlink(target, link, ec);
        if (ec) {
            ec.clear();
            // copy_file does not overwrite by default, so a file already present under this name
            // makes both attempts fail and ends in the stop below.
            fs::copy_file(target, link, ec);
            if (ec) stop_error(link.string() + ": cannot link or copy " + target.string() + " (" + ec.message() + ")");
        }
    }
}

}  // namespace quib
