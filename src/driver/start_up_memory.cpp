/*
 * Compares the address-space and data-size limits of the process with an estimate of what start-up
 * needs, and exits with a message when one is too small. The thread count comes from the
 * environment array and the processor count; the memory already mapped comes from
 * /proc/self/status. Text stays in fixed stack buffers and goes out through plain write calls.
 * Without QUIB_HAVE_OPENBLAS the check does nothing.
 */
#include "driver/start_up_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quib {

namespace {

constexpr int blas_max_threads = 64;

// The value (kB) of a "Name:   123 kB" line of /proc/self/status; -1 when unknown.
long status_kb(const char* name) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[8192];
    std::size_t have = 0;
    ssize_t got;
    // A read may return fewer bytes than asked, so reading goes on until end of file, an error or
    // a full buffer; one byte stays free for the terminator.
    while (have < sizeof buf - 1 && (got = ::read(fd, buf + have, sizeof buf - 1 - have)) > 0)
        have += static_cast<std::size_t>(got);
    ::close(fd);
    buf[have] = '\0';
    const std::size_t len = std::strlen(name);
    // The colon test keeps a name from matching a longer one that begins with it.
    for (char* line = buf; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr)
        if (std::strncmp(line, name, len) == 0 && line[len] == ':') return std::strtol(line + len + 1, nullptr, 10);
    return -1;
}

void say(const char* text, std::size_t length) {
    if (::write(STDOUT_FILENO, text, length) < 0) return;
    if (!::isatty(STDOUT_FILENO) && ::write(STDERR_FILENO, text, length) < 0) return;
}

}  // namespace

int blas_start_up_threads(const char* omp_num_threads, long processors) {
    long threads = processors < 1 ? 1 : processors;
    if (omp_num_threads) {
        // strtol stops at the first character that is no digit, so "4,2" gives 4; text without a
        // number gives 0 and leaves the processor count.
        const long wanted = std::strtol(omp_num_threads, nullptr, 10);
        if (wanted > 0 && wanted < threads) threads = wanted;
    }
    return static_cast<int>(threads < blas_max_threads ? threads : blas_max_threads);
}

// With 100000 kB mapped and 4 threads: 100000 + 4 * 132096 + 8192 = 636576 kB.
long start_up_need_kb(long mapped_kb, int threads) {
    return mapped_kb + threads * blas_buffer_kb + start_up_reserve_kb;
}

std::size_t start_up_memory_message(char* out, std::size_t size, const char* limit_name, long limit_kb, long mapped_kb,
                                    int threads) {
    const int n = std::snprintf(
        out, size,
        "quib cannot get the memory it needs to start: the %s is %ld kB, start-up needs about %ld kB (%ld kB "
        "mapped, and the linear-algebra library OpenBLAS reserves about %ld kB for each of its %d thread%s). "
        "Raise the limit%s.\n",
        limit_name, limit_kb, start_up_need_kb(mapped_kb, threads), mapped_kb, blas_buffer_kb, threads,
        threads == 1 ? "" : "s", threads == 1 ? "" : ", or use fewer threads (OMP_NUM_THREADS=1)");
    if (n < 0) return 0;
    // snprintf returns the length of the untruncated text; after a cut only size - 1 characters
    // are in the buffer, so size must be at least 1.
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

const char* environment_value(char** envp, const char* name) {
    const std::size_t len = std::strlen(name);
    // The result points into the environment array and is not a copy.
    for (char** e = envp; e && *e; ++e)
        if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') return *e + len + 1;
    return nullptr;
}

void check_start_up_memory(char** envp) {
#if QUIB_HAVE_OPENBLAS
    const int threads =
        blas_start_up_threads(environment_value(envp, "OMP_NUM_THREADS"), ::sysconf(_SC_NPROCESSORS_CONF));
    struct Limit {
        int resource;
        const char* name;
        const char* usage;  // the /proc/self/status line the limit applies to
    };
    const Limit limits[] = {{RLIMIT_AS, "address-space limit (ulimit -v)", "VmSize"},
                            {RLIMIT_DATA, "data-size limit (ulimit -d)", "VmData"}};
    for (const Limit& l : limits) {
        rlimit r{};
        if (::getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
        // getrlimit counts bytes, the status file kB.
        const long limit_kb = static_cast<long>(r.rlim_cur / 1024);
        const long mapped_kb = status_kb(l.usage);
        // An unknown usage (-1) skips the limit, so the run is not stopped without a figure.
        if (mapped_kb < 0 || limit_kb >= start_up_need_kb(mapped_kb, threads)) continue;
        char message[512];
        say(message, start_up_memory_message(message, sizeof message, l.name, limit_kb, mapped_kb, threads));
        ::_exit(1);
    }
#else
    (void)envp;
#endif
}

}  // namespace quib
