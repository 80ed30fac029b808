#include "spectrum/spectrum_file.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "textio/fortran_format.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Blocks formatted by several threads and written in turn give the file of
// the plain formatter, record after record, whatever the thread count (the
// length is no multiple of any block size; the values cover both fields'
// ranges and signs).
TEST(SpectrumFile, BlocksWrittenInTurnGiveTheRecordsInOrder) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> value(-3.0f, 40.0f);
    std::vector<float> spec(200003);
    for (float& v : spec) v = value(rng);
    spec[5] = 0.0f;
    spec[77777] = 1.0e-30f;
    const double lowest = -812.5, step = 0.0137, mhz = 400.0, scale = 1.25, offset = -0.5;

    std::string want;
    double nu = lowest;
    for (const float v : spec) {
        ff::append_f(want, nu / mhz, 12, 6);
        ff::append_e(want, static_cast<double>(v) * scale + offset, 14, 6);
        want += '\n';
        nu += step;
    }
    const fs::path path = fs::temp_directory_path() / ("quib_spectrum_file_" + std::to_string(::getpid()) + ".dat");
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        write_spectrum_file(path.string(), spec, lowest, step, mhz, scale, offset);
        EXPECT_TRUE(slurp(path) == want) << threads << " threads";
    }
    omp_set_num_threads(saved);
    fs::remove(path);
}

}  // namespace
}  // namespace quib
