/*
 * Pins the exact text that the ff functions give for numbers laid out as Fortran does, and for
 * messages joined from mixed items. Blanks count in each comparison, since the fields are padded
 * on the left to their width.
 */
#include "textio/fortran_format.h"

#include <gtest/gtest.h>

namespace quib {
namespace {

struct FCase {
    double v;
    int w, d;
    const char* want;
};

// When the width is tight, the zero before the point goes first: 0.5 in four places with three
// decimals is ".500". 12345.678 with two decimals needs eight places, so a width of seven is
// filled with stars.
TEST(FortranFormat, FixedPointLayouts) {
    const FCase cases[] = {
        {400.0, 8, 2, "  400.00"},     {1.07f, 8, 2, "    1.07"},      {298.15f, 8, 2, "  298.15"},
        {-1.0, 8, 2, "   -1.00"},      {0.5, 8, 3, "   0.500"},        {0.5, 4, 3, ".500"},
        {-0.5, 5, 3, "-.500"},         {12345.678, 7, 2, "*******"},   {2.0, 12, 6, "    2.000000"},
        {1.25, 12, 3, "       1.250"}, {0.0, 10, 5, "   0.00000"},     {7.3, 12, 4, "      7.3000"},
        {0.0005, 8, 3, "   0.001"},    {-7.25, 12, 4, "     -7.2500"},
    };
    for (const auto& c : cases) EXPECT_EQ(ff::f(c.v, c.w, c.d), c.want) << c.v << " F" << c.w << "." << c.d;
}

// The mantissa lies between 0.1 and 1, so 1.0 becomes 0.100000E+01. 9.9999999 rounds up to the
// next power of ten, and a three-digit exponent takes the place of the E.
TEST(FortranFormat, ExponentLayouts) {
    const FCase cases[] = {
        {1.0, 14, 6, "  0.100000E+01"},         {0.0, 14, 6, "  0.000000E+00"}, {-2.5e-3, 14, 6, " -0.250000E-02"},
        {123456789.0, 14, 6, "  0.123457E+09"}, {5.0, 14, 6, "  0.500000E+01"}, {1e-120, 14, 6, "  0.100000-119"},
        {9.9999999, 14, 6, "  0.100000E+02"},
    };
    for (const auto& c : cases) EXPECT_EQ(ff::e(c.v, c.w, c.d), c.want) << c.v;
}

TEST(FortranFormat, IntegersAndLogicals) {
    EXPECT_EQ(ff::i(8, 6), "     8");
    EXPECT_EQ(ff::i(-12, 4), " -12");
    EXPECT_EQ(ff::i(12345, 4), "****");
    EXPECT_EQ(ff::i(1500001), "1500001");
    EXPECT_EQ(ff::i(2, 2), " 2");
    EXPECT_EQ(ff::l(true), "T");
    EXPECT_EQ(ff::l(false), "F");
}

TEST(FortranFormat, FreeFormItems) {
    std::string s;
    ff::append_item(s, "spectrum on <");
    ff::append_item(s, std::string("quib.dat"));
    ff::append_item(s, ">");
    EXPECT_EQ(s, "spectrum on <quib.dat>");
    s.clear();
    // Text is joined as it stands, while each number brings a blank in front.
    ff::append_item(s, "x");
    ff::append_item(s, 12);
    ff::append_item(s, 400.0);
    // A float shows fewer digits than a double, so the rounding error of 1.07f stays hidden.
    ff::append_item(s, 1.07f);
    EXPECT_EQ(s, "x 12 400.0 1.07");
    EXPECT_EQ(ff::general(1.0e-5f), "1e-05");
    EXPECT_EQ(ff::general(1.0 / 3.0), "0.3333333333");
}

}  // namespace
}  // namespace quib
