// The run's one way to end early.
//
// A fatal condition (or a requested early end such as "input check done.")
// throws Stop. main() catches it, writes the message as a line of its own to
// standard output and exits with the status. Routines therefore stay testable
// in-process: a test catches Stop and looks at message and status.
#pragma once

#include <stdexcept>
#include <string>

namespace quib {

struct Stop : std::runtime_error {
    int status;  // process exit status: 1 for errors, 0 for requested ends
    Stop(std::string message, int exit_status) : std::runtime_error(std::move(message)), status(exit_status) {}
};

// A fatal error: the run ends with exit status 1.
[[noreturn]] inline void stop_error(const std::string& message) {
    throw Stop(message, 1);
}

// A requested end ("input check done.", "All done.", ...): exit status 0.
[[noreturn]] inline void stop_done(const std::string& message) {
    throw Stop(message, 0);
}

}  // namespace quib
