// Start-up banner, thread report, command-line scan, help text and the
// settings echo.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.h"

namespace quib {

inline constexpr int n_arg_fields = 15;  // arguments read
inline constexpr int arg_field_length = 20;

// Writes the host name line and the banner.
void print_banner();

// Thread 0 of a parallel region writes the number of OpenMP threads.
void report_threads();

// Fills the settings from the arguments (argv[1..]): at most 15 argument
// fields of 20 characters, each tested against every option by substring
// search. May stop the run ("-mss" out of range, "-h").
void parse_command_line(const std::vector<std::string>& args, RunSettings& settings);

// Writes the help text and stops with "    [-h] displayed. exit.".
[[noreturn]] void print_help();

// Writes every setting with its value.
void echo_settings(const RunSettings& settings, int conformer_count);

// After the echo: with carbon as the only active element the Lorentzian
// profile gets 10000 points.
void apply_carbon_nl_rule(RunSettings& settings);

// The value of a numeric argument field: the first number in its 20
// characters (0.0 when none); lower-case exponent letters count as well.
double argument_value(const std::string& field);

}  // namespace quib
