/*
 * Writes spectral lines as fixed-width records of position in ppm and Hz, intensity and system
 * number. write_line_list feeds append_line_records index ranges and commits the file only after
 * the last piece.
 */
#include "output/line_list.h"

#include <algorithm>

#include "spectrum/spectrum_file.h"
#include "textio/atomic_write.h"
#include "textio/fortran_format.h"

namespace quib {

void append_line_records(std::string& out, std::span<const Line> lines, std::size_t from, std::size_t to,
                         std::span<const std::size_t> system_ends, double frequency_mhz) {
    // Index into system_ends of the system of line `from`.
    auto system =
        static_cast<std::size_t>(std::upper_bound(system_ends.begin(), system_ends.end(), from) - system_ends.begin());
    char field[14];
    for (std::size_t i = from; i < to && i < lines.size(); ++i) {
        while (system < system_ends.size() && i >= system_ends[system]) ++system;
        const Line& l = lines[i];
        format_f12_6(field, l.position / frequency_mhz);
        out.append(field, 12);
        ff::append_f(out, l.position, 16, 6);
        format_e14_6(field, l.intensity);
        out.append(field, 14);
        // Systems are numbered from 1; 0 marks a line beyond the last end.
        ff::append_i(out, system < system_ends.size() ? static_cast<long long>(system) + 1 : 0, 8);
        out += '\n';
    }
}

void write_line_list(const std::string& path, std::span<const Line> lines, std::span<const std::size_t> system_ends,
                     double frequency_mhz) {
    AtomicFile file(path, "the line list");
    file.write(line_list_header);
    // In pieces, so that millions of lines need no buffer of their size.
    constexpr std::size_t lines_per_piece = 65536;
    std::string piece;
    for (std::size_t from = 0; from < lines.size(); from += lines_per_piece) {
        piece.clear();
        // The full span is passed with absolute indices, so system numbers stay right across
        // pieces.
        append_line_records(piece, lines, from, std::min(lines.size(), from + lines_per_piece), system_ends,
                            frequency_mhz);
        file.write(piece);
    }
    file.commit();
}

}  // namespace quib
