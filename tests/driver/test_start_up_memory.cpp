#include "driver/start_up_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quib {
namespace {

TEST(StartUpMemory, ThreadsFollowOmpNumThreadsUpToTheProcessors) {
    struct Case {
        const char* omp_num_threads;
        long processors;
        int threads;
    };
    const Case cases[] = {
        {nullptr, 2, 2}, {"1", 2, 1},  {"3", 2, 2},     {"4,2", 8, 4},      {"0", 4, 4},
        {"abc", 4, 4},   {"-2", 4, 4}, {nullptr, 0, 1}, {nullptr, 256, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blas_start_up_threads(c.omp_num_threads, c.processors), c.threads)
            << (c.omp_num_threads ? c.omp_num_threads : "(unset)") << " " << c.processors;
}

TEST(StartUpMemory, EnvironmentValuesComeFromTheArrayGiven) {
    char a[] = "OMP_NUM_THREADS_X=9", b[] = "OMP_NUM_THREADS=3", c[] = "HOME=/h";
    char* envp[] = {a, b, c, nullptr};
    EXPECT_STREQ(environment_value(envp, "OMP_NUM_THREADS"), "3");
    EXPECT_STREQ(environment_value(envp, "HOME"), "/h");
    EXPECT_EQ(environment_value(envp, "OMP"), nullptr);
    EXPECT_EQ(environment_value(nullptr, "HOME"), nullptr);
}

TEST(StartUpMemory, TheMessageNamesTheLimitTheNeedAndTheWayOut) {
    char out[512];
    const std::size_t n = start_up_memory_message(out, sizeof out, "address-space limit (ulimit -v)", 300000, 46000, 2);
    const std::string message(out, n);
    EXPECT_EQ(message,
              "quib cannot get the memory it needs to start: the address-space limit (ulimit -v) is 300000 kB, "
              "start-up needs about " +
                  std::to_string(start_up_need_kb(46000, 2)) +
                  " kB (46000 kB mapped, and the linear-algebra library OpenBLAS reserves about " +
                  std::to_string(blas_buffer_kb) +
                  " kB for each of its 2 threads). Raise the limit, or use fewer threads (OMP_NUM_THREADS=1).\n");
    EXPECT_EQ(start_up_need_kb(46000, 2), 46000 + 2 * blas_buffer_kb + start_up_reserve_kb);
    EXPECT_EQ(std::string(out, start_up_memory_message(out, sizeof out, "x", 1, 1, 1)).find("fewer threads"),
              std::string::npos);
}

// The program itself under a memory limit: a message and status 1, not a
// hang in the linear-algebra library's start-up (the time-out only guards
// the test against that hang; the answer comes at once).
TEST(StartUpMemory, QuibUnderATooSmallMemoryLimitSaysSoAndStops) {
#if defined(__SANITIZE_ADDRESS__) || !QUIB_HAVE_OPENBLAS
    GTEST_SKIP() << "AddressSanitizer reserves its own address space; the check is for OpenBLAS";
#endif
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("quib_start_up_" + std::to_string(::getpid()) + ".log");
    const auto run = [&](const std::string& limit, const std::string& env) {
        const std::string cmd = "ulimit -v " + limit + " && " + env + " timeout 300 '" QUIB_BINARY "' --version > '" +
                                log.string() + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return std::make_pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str());
    };
    // 150 MB: less than one thread's buffer and the program's own mapping.
    auto [status, text] = run("150000", "");
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("quib cannot get the memory it needs to start: the address-space limit (ulimit -v) is "
                        "150000 kB, start-up needs about"),
              std::string::npos)
        << text;
    // One thread and room for it: the run starts.
    std::tie(status, text) = run("1000000", "OMP_NUM_THREADS=1");
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("linear algebra:"), std::string::npos) << text;
    std::filesystem::remove(log);
}

// quib starts itself once more with idle OpenMP threads spinning only
// briefly before they sleep, keeping its arguments; a waiting policy the user
// set is left as it is. The OpenMP runtime shows how long its idle threads
// spin (OMP_DISPLAY_ENV=verbose): 10000 turns, 300000 by default.
TEST(StartUpMemory, QuibRestartsWithShortSpinningUnlessThePolicyIsSet) {
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("quib_restart_" + std::to_string(::getpid()) + ".log");
    const struct {
        std::string env;
        std::string policy;
    } cases[] = {{"", "GOMP_SPINCOUNT = '10000'"}, {"OMP_WAIT_POLICY=active", "OMP_WAIT_POLICY = 'ACTIVE'"}};
    for (const auto& c : cases) {
        const std::string cmd = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + c.env + " OMP_DISPLAY_ENV=verbose '" +
                                QUIB_BINARY "' --version > '" + log.string() + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << text.str();
        EXPECT_NE(text.str().find(c.policy), std::string::npos) << c.env << "\n" << text.str();
        EXPECT_NE(text.str().find("linear algebra:"), std::string::npos) << text.str();  // --version's own output
    }
    std::filesystem::remove(log);
}

}  // namespace
}  // namespace quib
