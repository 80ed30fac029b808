// How much memory this process may still take for solving: the smallest of
// what the machine has, what its address-space limit (ulimit -v) leaves,
// what its control group's memory limit leaves and what the machine has free.
// A system that needs more stops before its tables are built, with a message,
// instead of failing deep inside the linear-algebra library (which retries a
// failed allocation forever and hangs the run).
#pragma once

#include <limits>
#include <string>

namespace quib {

inline constexpr double no_memory_limit = std::numeric_limits<double>::infinity();

// The limits as read from the system, in bytes (no_memory_limit where there
// is none or it cannot be read).
struct MemoryLimits {
    double machine = no_memory_limit;        // physical memory
    double address_space = no_memory_limit;  // RLIMIT_AS
    double address_space_used = 0.0;         // the process's mapped memory (VmSize)
    double control_group = no_memory_limit;  // memory.max of the process's cgroup
    double control_group_used = 0.0;         // memory.current of that cgroup
    double free = no_memory_limit;           // MemAvailable plus free swap
};

struct MemoryRoom {
    double bytes = no_memory_limit;
    bool machine_is_the_limit = true;  // else `limit` says which limit it is
    std::string limit;                 // e.g. "the address-space limit of the process (ulimit -v)"
};

// The room the limits leave: the smallest of them (used memory taken off).
MemoryRoom memory_room(const MemoryLimits& limits);

// The limits of this process now.
MemoryLimits current_memory_limits();

}  // namespace quib
