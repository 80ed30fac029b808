// How a program's output ended. A run killed during the quantum-chemistry
// job (a time limit, a full disk) leaves an output that stops inside or
// before its tables: read as it is, it gives a spectrum without the missing
// values. Every program prints a normal-termination line as the last thing
// of a finished run, and ORCA announces how many coupling pairs it computes;
// each program's reader file says how its outputs end (output_end_<program>),
// in one place per program.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quib {

struct OutputEnd {
    std::string path;
    std::string termination;    // the program's normal-termination text
    bool terminated = false;    // that text stands after the last table heading of the file
    long pairs_announced = -1;  // coupling pairs the program announces (-1: it announces none)
    long pairs_given = 0;       // coupling pairs the file gives a total coupling for

    // What is wrong with the output ("" when it ended normally and holds
    // every announced pair).
    std::string fault() const;
};

// The normal-termination check shared by the programs: `terminated` is true
// when a line holding `termination` comes after every line holding one of
// `table_headings` (the tables the readers take from the file).
OutputEnd scan_output_end(const std::string& path, std::string_view termination,
                          std::initializer_list<std::string_view> table_headings);

// Per program (defined beside its readers).
OutputEnd output_end_orca(const std::string& path);       // orcaS.out, orcaJ.out
OutputEnd output_end_gaussian(const std::string& path);   // g.out
OutputEnd output_end_turbomole(const std::string& path);  // escf.out
OutputEnd output_end_adf(const std::string& path);        // adf.out

// Stops naming the file and the fault when the output did not end normally;
// when `accept` is set (the user accepts unfinished outputs knowingly),
// writes a warning line instead. `option` names the option that accepts it.
void require_finished_output(const OutputEnd& end, bool accept, const std::string& option);

}  // namespace quib
