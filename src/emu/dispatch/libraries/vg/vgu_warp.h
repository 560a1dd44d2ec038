#pragma once

// The three VGU warps: projective 3x3 matrices (nine floats by columns, as OpenVG lays them out)
// between the unit square and a quadrilateral, or between two quadrilaterals. The unit square's
// corners (0, 0), (1, 0), (0, 1), (1, 1) go to the quadrilateral's points 0 to 3. Single
// precision throughout; a degenerate quadrilateral answers VGU_BAD_WARP_ERROR and leaves the
// output alone.

#include <cstdint>

namespace ulmaro::gnuVG {

// Points as x0, y0, ..., x3, y3.
std::uint32_t warp_square_to_quad(const float (&quad)[8], float (&out)[9]);
std::uint32_t warp_quad_to_square(const float (&quad)[8], float (&out)[9]);
std::uint32_t warp_quad_to_quad(const float (&destination)[8], const float (&source)[8], float (&out)[9]);

}  // namespace ulmaro::gnuVG
