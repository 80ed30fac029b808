/*
 * Translates between element symbols and atomic numbers through one table, whose entry z - 1 holds
 * the lower-case, blank-padded symbol of element z. The search runs from the front, so "xx" gives
 * 99, while the reverse lookup indexes directly.
 */
#include "input/elements.h"

#include <array>

namespace quib {

namespace {

// Entries 99 and 103..107 are placeholders ("xx"); 100..102 keep the table's
// historic symbols. Lookup takes the first match.
constexpr std::array<const char*, n_elements> element_symbols = {
    "h ", "he", "li", "be", "b ", "c ", "n ", "o ", "f ", "ne", "na", "mg", "al", "si", "p ", "s ", "cl", "ar",
    "k ", "ca", "sc", "ti", "v ", "cr", "mn", "fe", "co", "ni", "cu", "zn", "ga", "ge", "as", "se", "br", "kr",
    "rb", "sr", "y ", "zr", "nb", "mo", "tc", "ru", "rh", "pd", "ag", "cd", "in", "sn", "sb", "te", "i ", "xe",
    "cs", "ba", "la", "ce", "pr", "nd", "pm", "sm", "eu", "gd", "tb", "dy", "ho", "er", "tm", "yb", "lu", "hf",
    "ta", "w ", "re", "os", "ir", "pt", "au", "hg", "tl", "pb", "bi", "po", "at", "rn", "fr", "ra", "ac", "th",
    "pa", "u ", "np", "pu", "am", "cm", "bk", "cf", "xx", "fm", "md", "cb", "xx", "xx", "xx", "xx", "xx"};

}  // namespace

int element_number(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // The preset blanks let a one-letter symbol match its padded entry: "C1" becomes "c " and
    // gives 6, "Cl" gives 17. Text without letters stays blank and matches nothing.
    char sym[2] = {' ', ' '};
    int found = 0;
    // The two letters need not be adjacent: "C1a" is read as "ca" and gives 20.
    for (char c : text) {
        if (found == 2) break;
        if (c >= 'A' && c <= 'Z')
            sym[found++] = static_cast<char>(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z')
            sym[found++] = c;
    }
    for (int z = 1; z <= n_elements; ++z) {
        const char* e = element_symbols[static_cast<std::size_t>(z - 1)];
        if (e[0] == sym[0] && e[1] == sym[1]) return z;
    }
    return 0;
}

std::string element_symbol(int z) {
    // Two blanks keep the result's width for numbers outside the table.
    if (z < 1 || z > n_elements) return "  ";
    std::string s = element_symbols[static_cast<std::size_t>(z - 1)];
    for (char& c : s)
        if (c != ' ') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace quib
