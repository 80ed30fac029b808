#include "spectrum_grid.h"

#include "spectrum/full_line_shape.h"

namespace quib::python {

std::vector<double> spectrum_on_grid(std::span<const Line> lines_hz, double line_width_hz, double first_hz,
                                     double step_hz, std::size_t points) {
    if (points == 0) return {};
    // One point needs no step; the shape still wants a positive one.
    const UniformGrid grid{first_hz, points > 1 ? step_hz : line_width_hz, points};
    return full_line_shape(lines_hz, line_width_hz, grid);
}

}  // namespace quib::python
