#include "solver/eigen_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop.h"

extern char** environ;

namespace quib {

namespace {

// Set once at start-up, before any solving, and only read after that.
std::string helper_program;

// What the helper leaves after the eigenvalues.
struct HelperReport {
    std::int32_t state;  // 0: not finished, 1: diagonalised, 2: the solver failed
    std::int32_t info;   // the solver's status code when it failed
};

// The shared memory of a block of n functions: the matrix (n x n floats),
// the eigenvalues (n floats), then the report.
std::size_t report_offset(std::size_t n) {
    return ((n * n + n) * sizeof(float) + 7) / 8 * 8;
}
std::size_t region_bytes(std::size_t n) {
    return report_offset(n) + sizeof(HelperReport);
}
HelperReport* report_in(void* region, std::size_t n) {
    return reinterpret_cast<HelperReport*>(static_cast<char*>(region) + report_offset(n));
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The environment of a helper: this process's, with the thread counts of
// OpenMP and the library set to `threads` and no thread binding (the
// helper's threads run beside this process's on other cores).
std::vector<std::string> helper_environment(int threads) {
    static constexpr std::string_view dropped[] = {
        "OMP_NUM_THREADS=", "OPENBLAS_NUM_THREADS=", "GOTO_NUM_THREADS=", "OMP_PROC_BIND=",
        "OMP_PLACES=",      "GOMP_CPU_AFFINITY=",    "OMP_THREAD_LIMIT="};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool keep = true;
        for (std::string_view d : dropped) keep = keep && entry.substr(0, d.size()) != d;
        if (keep) env.emplace_back(entry);
    }
    env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    env.push_back("OPENBLAS_NUM_THREADS=" + std::to_string(threads));
    return env;
}

// Starts the helper on the block in `fd`; -1 when it could not be started.
pid_t start_helper(int fd, std::size_t n, int threads) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_adddup2(&actions, fd, 3) == 0) {
        std::vector<std::string> args{helper_program, "--eigen-helper", std::to_string(n), std::to_string(threads)};
        std::vector<std::string> env = helper_environment(threads);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, helper_program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Copies the matrix into shared memory a piece at a time, handing each
// piece of the source back to the kernel once it is copied, so that the
// matrix is not held twice (the source is released after this anyway).
void move_matrix(float* from, float* to, std::size_t bytes) {
    constexpr std::size_t piece = std::size_t{32} << 20;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* source = reinterpret_cast<char*>(from);
    auto* target = reinterpret_cast<char*>(to);
    for (std::size_t done = 0; done < bytes; done += piece) {
        const std::size_t length = std::min(piece, bytes - done);
        std::memcpy(target + done, source + done, length);
        // Whole pages of this piece only (advice: failure is harmless).
        const auto begin = reinterpret_cast<std::uintptr_t>(source + done);
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = (begin + length) / page * page;
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace

void set_eigen_helper_program(const std::string& path) {
    helper_program = path;
}

bool eigen_helpers_available() {
    return !helper_program.empty();
}

bool diagonalise_in_helper(BlockMatrix& m, int threads) {
    const std::size_t n = m.size;
    if (helper_program.empty() || n < 2) return false;
    const std::size_t bytes = region_bytes(n);
    int raw = memfd_create("quib-eigen-block", MFD_CLOEXEC);
    if (raw == 3) {  // the helper's descriptor number: keep it free for the copy
        const int other = fcntl(raw, F_DUPFD_CLOEXEC, 4);
        ::close(raw);
        raw = other;
    }
    if (raw < 0) return false;
    const FileDescriptor fd(raw);
    // Reserve the pages now: a machine short of memory refuses here, not
    // with a fault while the matrix is copied.
    if (ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0 ||
        posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes)) != 0)
        return false;
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (region == MAP_FAILED) return false;
    auto* shared = static_cast<float*>(region);
    move_matrix(m.a.data(), shared, n * n * sizeof(float));
    m.a = Buffer<float>::adopt_mapping(shared, n * n, bytes);
    HelperReport* report = report_in(region, n);
    report->state = 0;

    const pid_t pid = start_helper(fd.get(), n, threads);
    if (pid < 0) return false;
    int status = 0;
    bool waited = true;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            // Children not waited for (SIGCHLD ignored): the call returns
            // once the helper has ended; its report tells how.
            waited = false;
            break;
        }
    if (!waited && report->state == 0)
        stop_error("solve: the helper process that diagonalised an Mt block of " + std::to_string(n) +
                   " functions ended without finishing");
    if (waited && WIFSIGNALED(status))
        stop_error("solve: the helper process that diagonalised an Mt block of " + std::to_string(n) +
                   " functions was ended by signal " + std::to_string(WTERMSIG(status)) +
                   (WTERMSIG(status) == SIGKILL ? " (the machine may have run out of memory)" : ""));
    if (report->state == 2) report_eigen_failure(m, report->info);
    if (report->state != 1 || (waited && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))) return false;
    std::memcpy(m.eigenvalues.data(), shared + n * n, n * sizeof(float));
    return true;
}

int eigen_helper_main(int argc, char** argv) {
    // End with the process that started us (it waits for us; if it is
    // gone, nobody reads the result).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1 || argc != 4) return 2;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(argv[2], &end, 10);
    if (*end || n < 2 || n > 65536) return 2;
    const long threads = std::strtol(argv[3], &end, 10);
    if (*end || threads < 1 || threads > 4096) return 2;
    struct stat st {};
    if (fstat(3, &st) != 0 || static_cast<std::size_t>(st.st_size) != region_bytes(n)) return 2;
    const std::size_t bytes = region_bytes(n);
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (region == MAP_FAILED) return 2;
    ::close(3);
    BlockMatrix m;
    m.size = n;
    m.a = Buffer<float>::adopt_mapping(static_cast<float*>(region), n * n, bytes);
    m.eigenvalues.assign(n, 0.0f);
    HelperReport* report = report_in(region, n);
    const int info = eigen_status(m, static_cast<int>(threads));
    if (info != 0) {
        report->info = info;
        report->state = 2;
        return 0;
    }
    std::memcpy(static_cast<float*>(region) + n * n, m.eigenvalues.data(), n * sizeof(float));
    report->state = 1;
    return 0;
}

}  // namespace quib
