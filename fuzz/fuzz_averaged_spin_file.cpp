// The averaged spin-system file, read with its fixed columns as the
// fragmentation and the peak table read it back (at most 500 spins).
#include <string>

#include "core/spin_system.h"
#include "fuzz_input.h"
#include "spins/spin_file.h"
#include "textio/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size, "tmpquib_full.av");
    quib::fuzz::run_reader([&] {
        quib::TextFile file(path);
        quib::SpinSystem system;
        quib::read_spin_block_fixed(file, 1, 500, system);
    });
    return 0;
}
