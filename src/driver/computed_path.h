// The computed path: from the coordinates, the ensemble and the
// quantum-chemistry outputs of every conformer to the spin-system file that
// the solving stage solves.
#pragma once

#include "driver/run_state.h"

namespace quib {

void computed_path(const RunSettings& settings, Ensemble& ens);

}  // namespace quib
