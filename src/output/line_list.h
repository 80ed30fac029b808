// The line list of a run (quib.lines): one transition a line, in list order.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/spin_system.h"

namespace quib {

inline constexpr const char* line_list_header = "#        ppm              Hz     intensity  system\n";

// The records of lines[from, to), each (F12.6,F16.6,E14.6,I8): position in
// ppm, position in Hz (ppm * frequency_mhz), intensity, and the spin system the line
// came from. `lines` are in Hz. Lines [system_ends[k-2], system_ends[k-1])
// came from system k; lines after the last end came from no system (shifts
// standing in for a spectrum without transitions) and carry system 0.
void append_line_records(std::string& out, std::span<const Line> lines, std::size_t from, std::size_t to,
                         std::span<const std::size_t> system_ends, double frequency_mhz);

// Writes the header and all records to `path` (atomically).
void write_line_list(const std::string& path, std::span<const Line> lines, std::span<const std::size_t> system_ends,
                     double frequency_mhz);

}  // namespace quib
