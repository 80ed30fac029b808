// Running the built quib binary in a working directory, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quib::testing_support {

struct RunResult {
    int status;       // exit status (-1 when the process did not exit normally)
    std::string log;  // standard output and standard error
};

// Runs quib with `args` in `dir`, with HOME pointing there too (so no user
// resource file is found) and no standard input.
inline RunResult run_quib(const std::filesystem::path& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' '" QUIB_BINARY "' " + args +
                            " > run.log 2>&1 < /dev/null";
    const int raw = std::system(cmd.c_str());
    std::ifstream in(dir / "run.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ss.str()};
}

// The last non-empty line of a log.
inline std::string last_line(const std::string& log) {
    const std::size_t end = log.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t start = log.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return log.substr(from, end - from + 1);
}

// A test's own scratch directory under the system's temporary directory,
// named after the test, made empty before and removed after it.
class ScratchDirectoryTest : public testing::Test {
  protected:
    explicit ScratchDirectoryTest(const std::string& prefix)
        : dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + test_name())) {}

    // The test's name, with the "/" of parameterised names made a "_".
    static std::string test_name() {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes `text` to `name` (relative to the directory), making its parent directories.
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << text;
    }
    // A symbolic link `name` to `target`.
    void link(const std::string& name, const std::string& target) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::filesystem::create_symlink(target, dir / name);
    }

    std::filesystem::path dir;
};

}  // namespace quib::testing_support
