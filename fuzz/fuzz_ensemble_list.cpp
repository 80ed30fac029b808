// The ensemble list quib_pelk, counted and read as a run does, with the
// energy and population reports.
#include <string>

#include "fuzz_input.h"
#include "input/ensemble.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size, "quib_pelk");
    quib::fuzz::run_reader([&] {
        quib::Ensemble ensemble;
        quib::count_conformers(path, ensemble);
        quib::read_ensemble(path, 298.15, ensemble);
    });
    return 0;
}
