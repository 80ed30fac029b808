/*
 * Tests input values against inclusive ranges, where NaN and infinities fail whatever the bounds,
 * and stops the run with the value, bounds and unit when one falls outside.
 */
#include "input/value_limits.h"

#include <cmath>

#include "core/stop.h"
#include "textio/fortran_format.h"

namespace quib {

bool within(double value, const ValueRange& range) {
    return std::isfinite(value) && value >= range.low && value <= range.high;
}

void check_within(double value, const ValueRange& range, const std::string& what) {
    if (within(value, range)) return;
    stop_error(what + ": " + ff::general(value) + " is outside " + ff::general(range.low) + " to " +
               ff::general(range.high) + std::string(range.unit));
}

}  // namespace quib
