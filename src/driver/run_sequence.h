// The main sequence of a run.
#pragma once

namespace quib {

// Runs quib with the process arguments; returns the exit status. Every Stop is
// caught here: its message is written as a line of its own.
int run_main(int argc, char** argv);

}  // namespace quib
