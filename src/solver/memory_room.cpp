#include "solver/memory_room.h"

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quib {

namespace {

// The first number after `key` in a small text file ("VmSize:  123 kB"),
// times `unit`; nullopt-like negative when the file or key is missing.
double number_after(const char* path, std::string_view key, double unit) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return -1.0;
    char line[512];
    double value = -1.0;
    while (std::fgets(line, sizeof line, f)) {
        const std::string_view text(line);
        if (!key.empty() && text.substr(0, key.size()) != key) continue;
        const char* p = line + key.size();
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end != p) value = v * unit;  // "max" in a cgroup file reads as no number: no limit
        break;
    }
    std::fclose(f);
    return value;
}

// The cgroup (v2) directory of this process: "0::/user.slice/..." in
// /proc/self/cgroup, below /sys/fs/cgroup.
std::string control_group_directory() {
    std::FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (!f) return {};
    char line[1024];
    std::string dir;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "0::", 3) != 0) continue;
        std::string path(line + 3);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        dir = "/sys/fs/cgroup" + path;
        break;
    }
    std::fclose(f);
    return dir;
}

}  // namespace

MemoryRoom memory_room(const MemoryLimits& l) {
    MemoryRoom room;
    room.bytes = l.machine;
    const auto consider = [&room](double left, const char* what) {
        if (left < room.bytes) {
            room.bytes = std::max(0.0, left);
            room.machine_is_the_limit = false;
            room.limit = what;
        }
    };
    consider(l.address_space - l.address_space_used, "the address-space limit of the process (ulimit -v)");
    consider(l.control_group - l.control_group_used, "the memory limit of its control group (cgroup memory.max)");
    consider(l.free, "the free memory of the machine (available memory and free swap)");
    return room;
}

MemoryLimits current_memory_limits() {
    MemoryLimits l;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) l.machine = static_cast<double>(pages) * static_cast<double>(page);
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        l.address_space = static_cast<double>(as.rlim_cur);
        // The linear-algebra library maps a work buffer of about 129 MB for
        // every thread that calls it while solving, beyond what it mapped at
        // start-up: count them as taken.
        const double library_buffers = 129.0 * 1024.0 * 1024.0 * static_cast<double>(omp_get_max_threads());
        l.address_space_used = std::max(0.0, number_after("/proc/self/status", "VmSize:", 1024.0)) + library_buffers;
    }
    const std::string group = control_group_directory();
    if (!group.empty()) {
        const double limit = number_after((group + "/memory.max").c_str(), "", 1.0);
        if (limit > 0.0) {
            l.control_group = limit;
            l.control_group_used = std::max(0.0, number_after((group + "/memory.current").c_str(), "", 1.0));
        }
    }
    const double available = number_after("/proc/meminfo", "MemAvailable:", 1024.0);
    const double swap = number_after("/proc/meminfo", "SwapFree:", 1024.0);
    if (available >= 0.0) l.free = available + std::max(0.0, swap);
    return l;
}

}  // namespace quib
