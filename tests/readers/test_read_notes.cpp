#include "readers/read_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quib {
namespace {

TEST(ReadNotes, AtomNumberOfEveryScannedValue) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double field;
        long long atom;
    } cases[] = {
        {3.0, 3},
        {3.9, 3},
        {-2.5, -2},
        {0.0, 0},
        {1.0e300, 1000000000000LL},
        {inf, 1000000000000LL},
        {-inf, -1000000000000LL},
    };
    for (const Case& c : cases) EXPECT_EQ(atom_number(c.field), c.atom) << c.field;
    // NaN names no atom, also for readers that count atoms from 0 and add one.
    const long long nan_atom = atom_number(std::nan(""));
    EXPECT_LT(nan_atom + 1, 1);
}

}  // namespace
}  // namespace quib
