// The observed nucleus of a run and its resonance frequency.
#pragma once

#include <string>

namespace quib {

struct ObservedNucleus {
    std::string isotope;  // "1H", "13C", ...; empty when not known
    double frequency;     // MHz
};

// The nucleus observed when only element `z` is active (z = 0: several or
// none) on a spectrometer whose 1H frequency is `frequency_mhz` MHz: the element's
// usual NMR isotope and its frequency frequency_mhz * Xi (IUPAC frequency ratio to 1H
// in TMS). An element without a table entry, or z = 0, gives no isotope and
// the 1H frequency.
ObservedNucleus observed_nucleus(int z, double frequency_mhz);

// The same nucleus when the spectrum is already on its own scale, whose
// frequency is `observed_mhz` (what observed_nucleus gives as its frequency).
ObservedNucleus nucleus_on_own_scale(int z, double observed_mhz);

}  // namespace quib
