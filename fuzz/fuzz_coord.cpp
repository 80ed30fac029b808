// The coordinate file in both layouts (group and xyz): the atom count, then
// the coordinates and elements, then the acidic-hydrogen test on every atom.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "input/coord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size, "coord");
    quib::fuzz::run_reader([&] {
        const int atom_count = quib::count_coord_atoms(path);
        quib::AtomPositions positions;
        quib::OneBased<int> atomic_numbers;
        quib::read_coord(path, atom_count, positions, atomic_numbers);
        quib::OneBased<int> acidic(107, 0);
        acidic[8] = 1;
        acidic[7] = 1;
        // The test compares every atom with every other: the first atoms
        // cover its paths without making large files slow to run.
        for (int atom = 1; atom <= std::min(atom_count, 64); ++atom)
            quib::bonded_to_acidic_atom(atom_count, atom, positions, atomic_numbers, acidic);
    });
    return 0;
}
