#include "driver/run_sequence.h"

#if QUIB_WITH_MPI
#include "driver/distributed_solve.h"
#endif

int main(int argc, char** argv) {
#if QUIB_WITH_MPI
    return quib::distributed_main(argc, argv);
#else
    return quib::run_main(argc, argv);
#endif
}
