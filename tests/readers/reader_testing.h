// Helpers shared by the reader tests: the real output files, scratch files
// written by a test, and a run of a reader with its log and its Stop caught.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/spin_system.h"
#include "core/stop.h"

namespace quib::readers_test {

// A real output file below the shared fixture directory.
inline std::string qc_file(const std::string& relative) {
    return std::string(QUIB_SHARED_DIR) + "/fixtures/qc/" + relative;
}

#define QUIB_NEED_FILE(path) \
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture not present: " << (path)

// A scratch directory removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quib_readers_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Writes the text as it stands (line ends included) and returns the path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
        return path(name);
    }

  private:
    std::filesystem::path dir_;
};

// The same text with CR LF line ends.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What a reader printed, and how it ended.
struct Outcome {
    std::string log;
    bool stopped = false;
    std::string message;  // the Stop message
    int status = 0;

    bool says(const std::string& text) const { return log.find(text) != std::string::npos; }
    int count(const std::string& text) const {
        int n = 0;
        for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }
};

template <typename Reader>
Outcome run(Reader&& reader) {
    Outcome o;
    ::testing::internal::CaptureStdout();
    try {
        reader();
    } catch (const Stop& s) {
        o.stopped = true;
        o.message = s.what();
        o.status = s.status;
    }
    std::fflush(stdout);
    o.log = ::testing::internal::GetCapturedStdout();
    return o;
}

// Off-diagonal entries of a packed atom_count-atom table that are not zero.
inline int nonzero_pairs(const OneBased<double>& couplings, int atom_count) {
    int n = 0;
    for (int i = 2; i <= atom_count; ++i)
        for (int j = 1; j < i; ++j)
            if (couplings[lin(i, j)] != 0.0) ++n;
    return n;
}

}  // namespace quib::readers_test
