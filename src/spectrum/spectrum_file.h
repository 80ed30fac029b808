// The spectrum file: one record per grid point, (F12.6,E14.6) plus a line end.
//
// Every record has the same 27 bytes, so the file is formatted by hand in
// blocks of records that the threads take in turn, each writing its block
// when the blocks before it are written. The hand formatter gives the same bytes as
// ff::append_f / ff::append_e; values it cannot decide quickly (near a
// rounding tie, out of its range, not finite) go through those functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace quib {

inline constexpr std::size_t spectrum_record_size = 27;  // F12.6, E14.6, '\n'

// Fw.d fields of the record, written into exactly 12 and 14 characters.
void format_f12_6(char* out, double value);
void format_e14_6(char* out, double value);

// One whole record (27 bytes, line end included).
void format_spectrum_record(char* out, double ppm, double value);

// Writes one record per spectrum value k = 0, 1, ...: the position nu/frequency_mhz in ppm
// (nu starts at lowest_hz and grows by step from record to record, by repeated
// addition) and spec[k]*scale + intensity_offset. Replaces any file of that name; stops
// naming the file when it cannot be written.
void write_spectrum_file(const std::string& path, std::span<const float> spec, double lowest_hz, double step,
                         double frequency_mhz, double scale, double intensity_offset);

}  // namespace quib
