// One reader of a quantum-chemistry output (shieldings, couplings or the
// atoms and energy of the output), chosen when the target is built:
// QUIB_FUZZ_READER names the function. The molecule has 40 atoms, more than
// the seed outputs hold, so that every atom of a real file is stored and
// numbers beyond 40 take the path of atoms outside the molecule.
#include <string>
#include <type_traits>

#include "fuzz_input.h"
#include "readers/output_atoms.h"
#include "readers/readers.h"

namespace {

constexpr int atom_count = 40;

template <typename Reader>
void read_with(Reader reader, const std::string& path) {
    if constexpr (std::is_invocable_v<Reader, const std::string&>) {
        reader(path);
    } else if constexpr (std::is_invocable_v<Reader, int, quib::OneBased<double>&, const std::string&,
                                             quib::OneBased<char>*>) {
        quib::OneBased<double> shieldings;
        quib::OneBased<char> given;
        reader(atom_count, shieldings, path, &given);
    } else {
        quib::OneBased<double> couplings;
        reader(atom_count, couplings, path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size);
    quib::fuzz::run_reader([&] { read_with(quib::QUIB_FUZZ_READER, path); });
    return 0;
}
