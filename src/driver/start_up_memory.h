// The memory quib needs before main() runs. OpenBLAS reserves a work buffer
// for each of its threads while the program is loaded, before main(); when a
// memory limit (ulimit -v or ulimit -d) leaves no room for them, OpenBLAS
// retries the allocation for ever and the run hangs without a word. The check
// below runs before any library is initialised (from the executable's
// pre-initialisation array) and stops with a message instead.
//
// Only C library calls are used: the C++ runtime is not yet set up then.
#pragma once

#include <cstddef>

namespace quib {

// What OpenBLAS reserves per thread at start-up (its 128 MiB buffer and its
// bookkeeping, rounded up) and what the rest of the start-up needs besides.
inline constexpr long blas_buffer_kb = 128 * 1024 + 1024;
inline constexpr long start_up_reserve_kb = 8 * 1024;

// The threads OpenBLAS starts with: the first value of OMP_NUM_THREADS when
// it is a positive number, at most the processors and at most 64; otherwise
// the processors. `omp_num_threads` may be null (variable unset).
int blas_start_up_threads(const char* omp_num_threads, long processors);

// The address space (or data size) start-up needs, in kB, given what is
// already mapped.
long start_up_need_kb(long mapped_kb, int threads);

// Writes into `out` (a buffer of `size` bytes) the message for a limit too
// small for start-up; returns its length. `limit_name` is "address-space
// limit (ulimit -v)" or "data-size limit (ulimit -d)".
std::size_t start_up_memory_message(char* out, std::size_t size, const char* limit_name, long limit_kb, long mapped_kb,
                                    int threads);

// The value of variable `name` in an environment array (null-terminated
// "NAME=value" entries), or null. Before the C library is initialised its
// getenv does not see the environment yet; the array is passed to the
// pre-initialisation functions.
const char* environment_value(char** envp, const char* name);

// The check itself: when a limit leaves less than start_up_need_kb, writes
// the message to standard output (and to standard error when standard output
// is not a terminal) and ends the process with status 1.
void check_start_up_memory(char** envp);

}  // namespace quib
