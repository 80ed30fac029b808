#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/run_sequence.h"
#include "driver/start_up_memory.h"
#include "solver/eigen_helper.h"

#if QUIB_WITH_MPI
#include "driver/distributed_solve.h"
#endif

namespace {

// Two settings of the runtime libraries that are read from the environment
// when they start, before main:
// - OpenMP threads that run out of work wait for the next parallel region.
//   By default they spin for about 3 ms, which on a machine whose cores are
//   shared takes the cores from the threads that still work (and from other
//   programs): a 12-spin run spent a fifth of its processor time spinning.
//   Sleeping at once (OMP_WAIT_POLICY=passive) costs the linear-algebra
//   library's threaded calls, which open thousands of short parallel regions:
//   a threaded eigensolver call on a 6435 block took 10.3 s instead of 3.6 s.
//   GOMP_SPINCOUNT=10000 (about 0.1 ms of spinning, then sleep) keeps those
//   calls at full speed (3.7 s) and idle threads still sleep.
// - The C library's malloc may offer its large blocks (the 12 MB spectrum
//   among them) to the kernel for transparent huge pages, one page fault per
//   2 MB instead of per 4 KB (glibc.malloc.hugetlb=1; ignored by a C library
//   that does not know it).
// quib starts itself once more with both, unless the environment already
// sets the waiting policy (then nothing changes). The restart happens before
// any library is initialised, so the first start costs only the loading:
// the linear-algebra library's start-up (its buffers, its threads) runs once.
// Only C library calls: the C++ runtime is not yet set up.
void restart_with_runtime_settings(char** argv, char** envp) {
    if (quib::environment_value(envp, "OMP_WAIT_POLICY") || quib::environment_value(envp, "GOMP_SPINCOUNT")) return;
    const bool add_tunables = !quib::environment_value(envp, "GLIBC_TUNABLES");
    std::size_t count = 0;
    while (envp[count]) ++count;
    char** const changed = static_cast<char**>(std::malloc((count + 3) * sizeof(char*)));
    if (!changed) return;
    std::size_t k = 0;
    for (; k < count; ++k) changed[k] = envp[k];
    changed[k++] = const_cast<char*>("GOMP_SPINCOUNT=10000");
    if (add_tunables) changed[k++] = const_cast<char*>("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    changed[k] = nullptr;
    execve("/proc/self/exe", argv, changed);
    std::free(changed);  // not restarted: go on as we are
}

// Runs before any shared library is initialised (the linear-algebra library
// reserves its buffers then): a memory limit too small for them stops here
// with a message instead of a silent hang.
void before_libraries(int, char** argv, char** envp) {
    restart_with_runtime_settings(argv, envp);
    quib::check_start_up_memory(envp);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const pre_initialisation)(int, char**, char**) = before_libraries;

// quib's own executable, which diagonalises large Mt blocks beside this
// process when started as a helper; "" when it cannot be named.
std::string own_executable() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--eigen-helper") == 0) return quib::eigen_helper_main(argc, argv);
    quib::set_eigen_helper_program(own_executable());
#if QUIB_WITH_MPI
    return quib::distributed_main(argc, argv);
#else
    return quib::run_main(argc, argv);
#endif
}
