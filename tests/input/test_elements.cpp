/*
 * Checks the conversion between element text and atomic number in both directions, first with
 * literal cases and then with a round trip through the symbol table.
 */
#include "input/elements.h"

#include <gtest/gtest.h>

namespace quib {
namespace {

TEST(Elements, SymbolToAtomicNumber) {
    struct Case {
        const char* text;
        int z;
    };
    // Digits next to the letters are dropped, so "1C" gives 6 and "cl12" gives 17. Zero means no
    // match, as for "H1A", whose letters are split by a digit.
    const Case cases[] = {
        {"h", 1},   {"H", 1},    {"c", 6},     {"C", 6},    {"C1", 6}, {"1C", 6},      {"  c  ", 6},
        {"Cl", 17}, {"CL", 17},  {"cl12", 17}, {"o", 8},    {"U", 92}, {"cf", 98},     {"XX", 99},
        {"xx", 99}, {"fm", 100}, {"md", 101},  {"cb", 102}, {"Es", 0}, {"No", 0},      {"Lr", 0},
        {"12", 0},  {"", 0},     {"   ", 0},   {"H1A", 0},  {"x", 0},  {"$coord", 27},
    };
    for (const auto& c : cases) EXPECT_EQ(element_number(c.text), c.z) << '"' << c.text << '"';
}

TEST(Elements, AtomicNumberToUpperCaseSymbol) {
    EXPECT_EQ(element_symbol(17), "CL");
    // One-letter symbols are padded to two characters; 0 and 108 give two blanks, not an empty
    // string.
    EXPECT_EQ(element_symbol(1), "H ");
    EXPECT_EQ(element_symbol(6), "C ");
    EXPECT_EQ(element_symbol(102), "CB");
    EXPECT_EQ(element_symbol(107), "XX");
    EXPECT_EQ(element_symbol(0), "  ");
    EXPECT_EQ(element_symbol(108), "  ");
    // Every symbol of the table reads back as its own atomic number, except
    // the placeholders after 99, which give 99.
    for (int z = 1; z <= n_elements; ++z) {
        const int back = element_number(element_symbol(z));
        EXPECT_EQ(back, (z >= 103 ? 99 : z)) << z;
    }
}

}  // namespace
}  // namespace quib
