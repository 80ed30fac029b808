#include "driver/computed_path.h"

#include "driver/stop.h"

namespace quib {

void computed_path(const RunSettings&, Ensemble&) {
    stop_error("the computed path is not available in this build; use -f <spin-system file> <n>");
}

}  // namespace quib
