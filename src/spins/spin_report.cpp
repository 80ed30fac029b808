/*
 * Lays out log text in fixed columns. The matrix printer and the table header write to the log
 * themselves, while a table row is only returned, so the caller has to log it.
 */
#include "spins/spin_report.h"

#include <algorithm>
#include <string>

#include "core/spin_system.h"
#include "textio/fortran_format.h"
#include "textio/log.h"

namespace quib {

void print_packed_matrix(const OneBased<double>& matrix, int n, std::string_view title) {
    log::line();
    std::string head = " MATRIX PRINTED:  ";
    head.append(title);
    log::line(head);
    // With n = 8 the groups are columns 1-6 and 7-8; with n = 0 only the title appears.
    for (int first = 1; first <= n; first += 6) {
        const int last = std::min(first + 5, n);
        std::string columns = "     ";
        for (int c = first; c <= last; ++c) {
            // 3 + 4 + 3 characters match the width 10 of the values below.
            ff::append_x(columns, 3);
            ff::append_i(columns, c, 4);
            ff::append_x(columns, 3);
        }
        log::line();
        log::line(columns);
        log::line();
        for (int r = first; r <= n; ++r) {
            std::string row = " ";
            ff::append_i(row, r, 4);
            // Stops at the diagonal: in group 7-8, row 7 gets one value and row 8 two.
            for (int c = first; c <= std::min(last, r); ++c) ff::append_f(row, matrix[lin(r, c)], 10, 5);
            log::line(row);
        }
    }
}

void spin_table_header() {
    log::line("   #  in coord file  # nucs   delta(ppm)");
}

std::string spin_table_row(int k, int atom, int nuclei, double shift) {
    std::string row;
    ff::append_i(row, k, 4);
    ff::append_x(row, 6);
    ff::append_i(row, atom, 4);
    ff::append_x(row, 8);
    ff::append_i(row, nuclei, 2);
    ff::append_x(row, 2);
    ff::append_f(row, shift, 12, 3);
    return row;
}

}  // namespace quib
