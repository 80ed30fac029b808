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

}  // namespace

int main(int argc, char** argv) {
#if QUIB_WITH_MPI
    return quib::distributed_main(argc, argv);
#else
    return quib::run_main(argc, argv);
#endif
}
