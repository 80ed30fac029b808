#include "textio/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quib {
namespace {

namespace fs = std::filesystem;

// Standard output sent to a file for the life of the object; `written()` reads
// what has reached the file so far, without flushing stdio first.
class StdoutToFile {
  public:
    StdoutToFile() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        std::FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(f), STDOUT_FILENO);
        std::fclose(f);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        fs::remove(path_);
    }
    std::string written() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    fs::path path_ = fs::temp_directory_path() / ("quib_log_" + std::to_string(::getpid()));
    int saved_ = -1;
};

TEST(Log, EveryCompletedLineReachesAFileAtOnce) {
    std::string written;
    {
        StdoutToFile out;
        log::put("    1(  20)");
        log::put("    2(  15)");
        log::line();
        log::free("spinsystem ", 1, " with ", 14, " spins");
        written = out.written();
    }
    EXPECT_EQ(written, "    1(  20)    2(  15)\n spinsystem  1 with  14 spins\n");
}

}  // namespace
}  // namespace quib
