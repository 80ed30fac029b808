// What every fuzz target shares: the fuzzer's bytes written as a file that a
// reader opens by name, the log kept in memory, and a Stop taken as the
// normal end of a reader that met bad input. Anything else (a crash, a
// sanitizer report, an exception other than Stop, a time-out, memory beyond
// the fuzzer's limit) is a finding.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/stop.h"
#include "textio/log.h"

namespace quib::fuzz {

// A directory of this process for its input files, removed at exit. Under
// /dev/shm when it exists, so that writing the input every run stays cheap.
inline const std::filesystem::path& scratch_directory() {
    static const std::filesystem::path directory = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/quib-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_directory(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return directory;
}

// Writes the bytes to the file `name` in the scratch directory; returns its path.
inline std::string write_input(const std::uint8_t* data, std::size_t size, const std::string& name = "input") {
    const std::string path = (scratch_directory() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
    return path;
}

// The path of a file name in the scratch directory that does not exist.
inline std::string absent_file(const std::string& name) {
    return (scratch_directory() / name).string();
}

// Runs a reader with its log going to memory. A Stop is the reader's way of
// refusing bad input and ends the run normally.
template <typename Reader>
void run_reader(Reader&& read) {
    static std::string log_text;
    log_text.clear();
    log::capture = &log_text;
    try {
        read();
    } catch (const Stop&) {
    }
    log::capture = nullptr;
}

}  // namespace quib::fuzz
