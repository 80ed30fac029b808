#include <unistd.h>

#include <cstdlib>

#include "driver/run_sequence.h"
#include "driver/start_up_memory.h"

#if QUIB_WITH_MPI
#include "driver/distributed_solve.h"
#endif

namespace {

// Runs before any shared library is initialised (the linear-algebra library
// reserves its buffers then): a memory limit too small for them stops here
// with a message instead of a silent hang.
void before_libraries(int, char**, char** envp) {
    quib::check_start_up_memory(envp);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const pre_initialisation)(int, char**, char**) = before_libraries;

// Two settings of the runtime libraries that are read from the environment
// when they start, before main:
// - OpenMP threads that run out of work wait for the next parallel region.
//   By default they spin for a while, which on a machine whose cores are
//   shared takes the cores from the threads that still work (and from other
//   programs): a 12-spin run spent a fifth of its processor time spinning.
//   OMP_WAIT_POLICY=passive lets them sleep instead.
// - The C library's malloc may offer its large blocks (the 12 MB spectrum
//   among them) to the kernel for transparent huge pages, one page fault per
//   2 MB instead of per 4 KB (glibc.malloc.hugetlb=1; ignored by a C library
//   that does not know it).
// quib starts itself once more with both, unless the environment already
// sets the waiting policy (then nothing changes).
void set_runtime_environment(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
    const bool tunables = !std::getenv("GLIBC_TUNABLES") && setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) == 0;
    execv("/proc/self/exe", argv);
    unsetenv("OMP_WAIT_POLICY");  // not restarted: go on as we are
    if (tunables) unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int main(int argc, char** argv) {
    set_runtime_environment(argv);
#if QUIB_WITH_MPI
    return quib::distributed_main(argc, argv);
#else
    return quib::run_main(argc, argv);
#endif
}
