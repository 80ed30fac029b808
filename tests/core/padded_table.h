// Test data for 1-based tables, written as the tables are printed in the
// data model's own notes: a vector whose entry 0 is a placeholder and whose
// entries 1..n are the table.
#pragma once

#include <vector>

#include "core/one_based.h"

namespace quib {

template <class T>
OneBased<T> from_padded(const std::vector<T>& padded) {
    OneBased<T> table(padded.empty() ? 0 : static_cast<std::ptrdiff_t>(padded.size()) - 1);
    for (std::ptrdiff_t k = 1; k <= table.size(); ++k) table[k] = padded[static_cast<std::size_t>(k)];
    return table;
}

}  // namespace quib
