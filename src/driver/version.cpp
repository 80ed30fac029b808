#include "driver/version.h"

#include <algorithm>

#include "driver/command_line.h"
#include "solver/linear_algebra.h"
#include "textio/log.h"

#ifndef QUIB_VERSION
#define QUIB_VERSION "unknown"
#endif

namespace quib {

const char* quib_version() {
    return QUIB_VERSION;
}

bool version_requested(const std::vector<std::string>& args) {
    const std::size_t fields = std::min<std::size_t>(args.size(), n_arg_fields);
    for (std::size_t c = 0; c < fields; ++c)
        if (args[c].substr(0, arg_field_length).find(version_option) != std::string::npos) return true;
    return false;
}

void print_version() {
    log::line(std::string("quib ") + quib_version());
    log::line("linear algebra: " + linear_algebra_library());
}

}  // namespace quib
