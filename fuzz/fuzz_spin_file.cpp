// A prepared spin-system file as quib solves it ("-f file count"): as many
// systems are asked for as the file has "end" lines, plus one, so that both
// a complete file and one that ends early are read.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "spins/spin_file.h"
#include "textio/text_file.h"

namespace {

int end_lines(const std::string& path) {
    quib::TextFile file(path);
    std::string line;
    int count = 0;
    while (quib::getline(file, line) == 0)
        if (line.find("end") != std::string::npos) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size, "spins.dat");
    const int system_count = std::min(end_lines(path) + 1, quib::max_spin_systems);
    quib::fuzz::run_reader([&] { quib::read_spin_systems(path, system_count); });
    return 0;
}
