// Times the shielding and coupling readers on the real output files, and the
// ORCA coupling reader on a 2 MB output made of the ORCA 6.1 file written
// several times over (to show that the time grows linearly with the size).
//
//   bench_readers [fixture dir] [repeats]
//
// The fixture dir defaults to ../shared/fixtures/qc (run from the repository
// root); repeats default to 21. Prints the median time of one read in ms.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quiet_timing.h"
#include "readers/readers.h"
#include "textio/text_file.h"

namespace {

using Reader = void (*)(int, quib::OneBased<double>&, const std::string&);

struct Case {
    const char* name;
    Reader reader;
    int atom_count;
    std::string path;
};

// Median wall time of one read in milliseconds; the readers' log goes to
// /dev/null meanwhile.
double median_ms(const Case& c, int repeats) {
    quib::OneBased<double> data;
    return 1000.0 * quib::bench::quiet_median_seconds([&] { c.reader(c.atom_count, data, c.path); }, repeats);
}

// Reference: loading the file and splitting it into lines, nothing else.
void lines_only(int, quib::OneBased<double>& data, const std::string& path) {
    quib::TextFile file;
    file.open(path);
    std::string line;
    std::size_t n = 0;
    while (quib::getline(file, line) == 0) n += line.size();
    data.assign(1, static_cast<double>(n));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string qc = std::string(argc > 1 ? argv[1] : "../shared/fixtures/qc") + "/";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;

    // The 2 MB file: the ORCA 6.1 output written repeatedly.
    const std::string big = (std::filesystem::temp_directory_path() / "quib_bench_orcaJ.out").string();
    {
        std::ifstream in(qc + "orca/dvb_coupling_nmr_orca6.1.0.out", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::ofstream out(big, std::ios::binary);
        for (std::size_t written = 0; written < 2'000'000 && !ss.str().empty(); written += ss.str().size())
            out << ss.str();
    }

    const Case cases[] = {
        {"(load + split lines only) orca6.1", lines_only, 20, qc + "orca/dvb_coupling_nmr_orca6.1.0.out"},
        {"(load + split lines only) 2.3 MB", lines_only, 20, big},
        {"read_couplings_orca  orca6.1 (460 KB)", quib::read_couplings_orca, 20,
         qc + "orca/dvb_coupling_nmr_orca6.1.0.out"},
        {"read_shieldings_orca    orca6.1 (460 KB)",
         [](int n, quib::OneBased<double>& t, const std::string& p) { quib::read_shieldings_orca(n, t, p); }, 20,
         qc + "orca/dvb_coupling_nmr_orca6.1.0.out"},
        {"read_couplings_orca  orca6.1 x5 (2.3 MB)", quib::read_couplings_orca, 20, big},
        {"read_couplings_adf   adf2017 (163 KB)", quib::read_couplings_adf, 4, qc + "adf/adf-c2h2-cpl.out"},
        {"read_couplings_gaussian     g16 (87 KB)", quib::read_couplings_gaussian, 20, qc + "gaussian/dvb_nmr_g16.log"},
        {"read_shieldings_gaussian       g16 (87 KB)",
         [](int n, quib::OneBased<double>& t, const std::string& p) { quib::read_shieldings_gaussian(n, t, p); }, 20,
         qc + "gaussian/dvb_nmr_g16.log"},
        {"read_couplings_turbomole    escf 7.5 (68 KB)", quib::read_couplings_turbomole, 20,
         qc + "turbomole/dvb_coupling_nmr/escf.out"},
        {"read_shieldings_turbomole      control 7.5 (3 KB)",
         [](int n, quib::OneBased<double>& t, const std::string& p) { quib::read_shieldings_turbomole(n, t, p); }, 20,
         qc + "turbomole/dvb_nmr/control"},
    };
    std::printf("%-40s %10s\n", "reader / file", "median ms");
    for (const auto& c : cases) {
        if (!std::filesystem::exists(c.path)) {
            std::printf("%-40s %10s\n", c.name, "missing");
            continue;
        }
        std::printf("%-40s %10.3f\n", c.name, median_ms(c, repeats));
    }
    std::filesystem::remove(big);
    return 0;
}
