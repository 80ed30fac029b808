// What a failed write leaves: each writer of a result file, with a write call
// that runs out of space after some bytes, must stop naming the file, leave
// the file of the earlier run as it was and leave no temporary file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "core/stop.h"
#include "spectrum/spectrum_file.h"
#include "spins/rotamer_file.h"
#include "spins/spin_file.h"
#include "textio/atomic_write.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

// Bytes the failing write call still accepts before it reports a full disk.
std::size_t bytes_left = 0;

ssize_t write_until_full(int fd, const void* data, std::size_t size) {
    if (bytes_left == 0) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t n = std::min(size, bytes_left);
    bytes_left -= n;
    return ::write(fd, data, n);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Writer {
    const char* file;     // the name written
    const char* message;  // the stop message up to the path
    std::function<void(const std::string&)> write;
};

std::vector<Writer> writers() {
    SpinSystem sys = SpinSystem::make(3);
    sys.shifts = {1.0, 2.0, 3.5};
    sys.couplings[lin(2, 1)] = 7.0;
    return {
        {"quib.dat", "cannot write the spectrum file <",
         [](const std::string& path) {
             const std::vector<float> spectrum(300000, 0.5f);  // 8 MB, several blocks
             write_spectrum_file(path, spectrum, 100.0, 0.01, 400.0, 1.0, 0.0);
         }},
        {"quib.frag", "cannot write file <",
         [sys](const std::string& path) {
             const std::vector<SpinSystem> blocks(50, sys);
             write_spin_file(path, blocks, PairChoice::all);
         }},
        {"quib_rotamer", "cannot write file <",
         [](const std::string& path) {
             const std::vector<RotamerTables> conformers(20, RotamerTables(3, std::vector<double>(100, 1.0)));
             write_rotamer_file(path, conformers);
         }},
    };
}

TEST(OutputFailure, AFullDiskKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const fs::path dir = fs::temp_directory_path() / ("quib_output_failure_" + std::to_string(::getpid()));
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.file);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path target = dir / w.file;
        const std::string path = target.string();

        // The complete file, for its size, then an older file in its place.
        w.write(path);
        const auto full_size = fs::file_size(target);
        std::ofstream(target, std::ios::binary) << "the result of an earlier run\n";

        for (const std::size_t accepted : {std::size_t{0}, std::size_t{100}, full_size / 2, full_size - 1}) {
            SCOPED_TRACE(accepted);
            bytes_left = accepted;
            const WriteCall previous = set_write_call(write_until_full);
            std::string message;
            try {
                w.write(path);
            } catch (const Stop& s) {
                EXPECT_EQ(s.status, 1);
                message = s.what();
            }
            set_write_call(previous);
            EXPECT_EQ(message, w.message + path + ">: No space left on device");
            EXPECT_EQ(slurp(target), "the result of an earlier run\n");
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{w.file});
        }

        // Room again: the new file replaces the old one whole.
        w.write(path);
        EXPECT_EQ(fs::file_size(target), full_size);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quib
