#include "solver/solve_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace quib {
namespace {

namespace fs = std::filesystem;

// A status line display into a temporary file, on a clock the test sets.
struct Screen {
    std::FILE* file = std::tmpfile();
    double time = 0.0;
    ~Screen() { std::fclose(file); }

    SolveProgress::Display display(bool log_shares_it = false) {
        SolveProgress::Display d;
        d.out = file;
        d.log_shares_it = log_shares_it;
        d.seconds = [this] { return time; };
        return d;
    }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        for (int c; (c = std::fgetc(file)) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    }
};

TEST(SolveProgress, Durations) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.2, "0 s"}, {7.4, "7 s"}, {59.6, "1 min 00 s"}, {125.0, "2 min 05 s"}, {3840.0, "1 h 04 min"}};
    for (const auto& c : cases) EXPECT_EQ(SolveProgress::duration(c.seconds), c.text) << c.seconds;
}

TEST(SolveProgress, ShownAfterTheDelayWithAnEstimateAndClearedAtTheEnd) {
    Screen screen;
    testing::internal::CaptureStdout();
    {
        // Work: the eigensolver 4.5 (8 + 1) and the transitions 2 * 2 * 1 * 1
        // in combination 1, the eigensolver 4.5 * 8 in combination 2: 80.5.
        SolveProgress progress({{2, 1}, {2}}, screen.display());
        progress.begin_combination(1);
        screen.time = 1.0;
        progress.block_done(2);
        EXPECT_EQ(screen.text(), "") << "shown before the delay";
        screen.time = 3.0;
        progress.block_done(1);  // 40.5 done in 3 s: 40 left
        EXPECT_EQ(screen.text(), "\rsolving: F combination 1/2, 2/2 Mt blocks done, 3 s elapsed, about 3 s left\033[K");
        progress.begin_combination(2);  // redrawn for the next combination; 44.5 done
        screen.time = 3.1;
        progress.block_done(2);  // within the redraw interval: not redrawn
        EXPECT_EQ(screen.text().find("F combination 2/2, 1/1"), std::string::npos);
        EXPECT_NE(screen.text().rfind("\rsolving: F combination 2/2, 0/1 Mt blocks done, 3 s elapsed, about 2 s left"),
                  std::string::npos);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing on standard output";
    const std::string all = screen.text();
    EXPECT_EQ(all.substr(all.size() - 4), "\r\033[K") << "cleared at the end";
}

TEST(SolveProgress, OnlyWhileBlocksAreDiagonalisedWhenTheLogSharesTheTerminal) {
    Screen screen;
    SolveProgress progress({{1}, {1}}, screen.display(true));
    screen.time = 5.0;
    progress.begin_combination(1);  // the combination's log lines follow
    EXPECT_EQ(screen.text(), "");
    progress.begin_diagonalisation();
    EXPECT_EQ(screen.text(), "\rsolving: F combination 1/2, 0/1 Mt blocks done, 5 s elapsed\033[K");
    progress.block_done(1);
    const std::size_t shown = screen.text().size();
    progress.end_diagonalisation();  // the transitions' log lines follow
    progress.begin_combination(2);
    EXPECT_EQ(screen.text().substr(shown), "\r\033[K");
}

TEST(SolveProgress, NeverWiderThanTheTerminal) {
    Screen screen;
    SolveProgress::Display d = screen.display();
    d.width = 30;
    SolveProgress progress({{1}}, d);
    screen.time = 5.0;
    progress.begin_combination(1);
    EXPECT_EQ(screen.text(), "\rsolving: F combination 1/1, 0\033[K");
}

TEST(SolveProgress, NothingWithoutADisplay) {
    // Under the test runner standard error is a pipe or a file, not a terminal.
    if (!::isatty(STDERR_FILENO)) EXPECT_EQ(SolveProgress::terminal().out, nullptr);
    SolveProgress::Display none;
    none.delay = 0.0;
    SolveProgress progress({{4}}, none);
    progress.begin_combination(1);
    progress.block_done(4);  // nowhere to write: nothing happens
}

// A 10-spin system (11 Mt blocks) in the prepared-file layout.
std::string ten_spins() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> shift(0.8, 7.5), coupling(-15.0, 15.0);
    std::ostringstream s;
    s << "10\n";
    for (int k = 1; k <= 10; ++k) s << "    1     0.5 " << shift(gen) << "   0\n";
    for (int i = 2; i <= 10; ++i)
        for (int j = 1; j < i; ++j)
            if (gen() % 2) s << i << " " << j << " " << coupling(gen) << "\n";
    s << "end\n";
    return s.str();
}

// quib with standard error on a terminal (a pseudo-terminal read here) and
// standard output into a file. The line is asked for at once and at every
// block, so what it shows does not depend on the machine's speed.
TEST(SolveProgress, QuibShowsItOnATerminalsStandardErrorOnly) {
    const fs::path dir = fs::temp_directory_path() / ("quib_progress_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "spins.dat") << ten_spins();
    int terminal = -1, device = -1;
    ASSERT_EQ(::openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int log = ::open("run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(device, STDERR_FILENO);
        ::close(terminal);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("QUIB_PROGRESS_DELAY", "0", 1);
        ::setenv("QUIB_PROGRESS_INTERVAL", "0", 1);
        ::execl(QUIB_BINARY, "quib", "-f", "spins.dat", "1", "-mf", "400", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(device);
    std::string screen;
    char buffer[4096];
    for (;;) {  // read the terminal until the program closes it
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;
            screen.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream in(dir / "run.log");
    std::stringstream log;
    log << in.rdbuf();
    fs::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.str();
    EXPECT_NE(log.str().find("All done."), std::string::npos);
    EXPECT_EQ(log.str().find("solving: F combination"), std::string::npos) << "the log holds no status line";
    EXPECT_EQ(log.str().find('\r'), std::string::npos);
    // The status line was shown from the first block to the last, with an
    // estimate, and cleared.
    EXPECT_NE(screen.find("\rsolving: F combination 1/1, 0/11 Mt blocks done, "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rsolving: F combination 1/1, 11/11 Mt blocks done, "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" left\033[K"), std::string::npos) << screen;
    EXPECT_EQ(screen.substr(screen.size() >= 4 ? screen.size() - 4 : 0), "\r\033[K");
}

}  // namespace
}  // namespace quib
