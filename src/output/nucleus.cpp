/*
 * Maps an atomic number to an isotope label and a frequency by a linear search of a small constant
 * table.
 */
#include "output/nucleus.h"

namespace quib {

namespace {

struct Isotope {
    int z;
    const char* name;
    double ratio;  // resonance frequency relative to 1H (IUPAC Xi / 100 %)
};

constexpr Isotope isotopes[] = {
    {1, "1H", 1.0},
    {3, "7Li", 0.38863797},
    {5, "11B", 0.32083974},
    {6, "13C", 0.25145020},
    {7, "15N", 0.10136767},
    {8, "17O", 0.13556457},
    {9, "19F", 0.94094011},
    {11, "23Na", 0.26451900},
    {13, "27Al", 0.26056859},
    {14, "29Si", 0.19867187},
    {15, "31P", 0.40480742},
    {34, "77Se", 0.19071513},
    {48, "113Cd", 0.22193175},
    {50, "119Sn", 0.37290632},
    {78, "195Pt", 0.21496784},
    {80, "199Hg", 0.17910822},
    {82, "207Pb", 0.20920599},
};

}  // namespace

// With z = 6 and 400 MHz the result is "13C" at 400 * 0.25145020 = 100.58 MHz.
ObservedNucleus observed_nucleus(int z, double frequency_mhz) {
    for (const Isotope& i : isotopes)
        if (i.z == z) return {i.name, frequency_mhz * i.ratio};
    return {"", frequency_mhz};
}

ObservedNucleus nucleus_on_own_scale(int z, double observed_mhz) {
    // Only the label is kept from this lookup, so the ratio is not applied to observed_mhz again.
    return {observed_nucleus(z, 1.0).isotope, observed_mhz};
}

}  // namespace quib
