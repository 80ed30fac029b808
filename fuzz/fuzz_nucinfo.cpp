// The equivalence file quib_nucinfo, read leniently (as every conformer is)
// and strictly (the check before the conformers). The molecule has as many
// atoms as the file's first number says when that is 1..200, so that the
// groups are read; 8 otherwise, so that a wrong count is met too. Every
// fourth atom is a carbon, the others hydrogens.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "spins/equivalence.h"
#include "textio/keyword_line.h"
#include "textio/text_file.h"

namespace {

int molecule_size(const std::string& path) {
    quib::TextFile file(path);
    std::string line;
    while (quib::getline(file, line) == 0) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::optional<int> count = quib::get_int_value(line);
        return count && *count >= 1 && *count <= 200 ? *count : 8;
    }
    return 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size, "quib_nucinfo");
    const int atom_count = molecule_size(path);
    quib::fuzz::run_reader([&] { quib::read_equivalence(atom_count, path); });
    quib::fuzz::run_reader([&] {
        quib::OneBased<int> atomic_numbers(atom_count, 1);
        for (int atom = 4; atom <= atom_count; atom += 4) atomic_numbers[atom] = 6;
        quib::check_equivalence_file(atom_count, path, atomic_numbers);
    });
    return 0;
}
