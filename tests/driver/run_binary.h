// Running the built quib binary in a working directory, for end-to-end tests.
#pragma once

#include <sys/wait.h>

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

}  // namespace quib::testing_support
