// The picture of a comparison (quib-compare.svg), in the style of quib.svg:
// the measured spectrum above, the computed one mirrored below the same
// baseline, and their difference in a strip beneath, over one shift axis
// running from high to low ppm.
#pragma once

#include <span>
#include <string>

#include "compare/comparison.h"

namespace quib {

// `title` names what was compared (shown above the plot); `computed` and
// the grid's measured spectrum are drawn on one scale.
std::string overlay_svg(const ComparisonGrid& grid, std::span<const double> computed, const std::string& title,
                        const std::string& subtitle);

}  // namespace quib
