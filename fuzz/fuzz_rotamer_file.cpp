// The binary rotamer file quib_rotamer, read into rotamer maps as a run
// does. The first byte of the input is the number of atoms (1 + byte % 32;
// every atom active), the rest is the file: so the seeds, real rotamer files
// of molecules of different sizes, each keep their own molecule.
#include <string>

#include "fuzz_input.h"
#include "spins/rotamer_maps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int atom_count = 1 + data[0] % 32;
    const std::string path = quib::fuzz::write_input(data + 1, size - 1, "quib_rotamer");
    quib::fuzz::run_reader([&] {
        const quib::OneBased<int> active(atom_count, 1);
        quib::build_rotamer_maps(path, quib::fuzz::absent_file("quib_nucinfo"), quib::fuzz::absent_file("quib_pelk"), 0,
                                 {}, atom_count, active);
    });
    return 0;
}
