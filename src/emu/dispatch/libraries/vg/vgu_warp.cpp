/*
 * Solves for the 3x3 matrix of a perspective warp. The square-to-quad function solves it directly,
 * the quad-to-square one inverts that result, and the quad-to-quad one multiplies the two. Each
 * builds its result in a local array and copies it out last, so a failing call writes nothing to
 * the output.
 */
#include "dispatch/libraries/vg/vgu_warp.h"

#include <algorithm>

#include "dispatch/libraries/vg/openvg_values.h"

namespace ulmaro::gnuVG {

std::uint32_t warp_square_to_quad(const float (&q)[8], float (&out)[9]) {
    const float x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    const float ax = x1 - x3, ay = y1 - y3, bx = x2 - x3, by = y2 - y3;
    const float det = ax * by - ay * bx;
    // Zero when points 1, 2 and 3 lie on one line, which would leave the division by det without a
    // finite result.
    if (det == 0.0f) {
        return VGU_BAD_WARP_ERROR;
    }
    const float px = ((x0 - x1) + x3) - x2;
    const float py = ((y0 - y1) + y3) - y2;
    if (px == 0.0f && py == 0.0f) {
        const float m[9] = {x1 - x0, y1 - y0, 0, x3 - x1, y3 - y1, 0, x0, y0, 1};
        std::copy(m, m + 9, out);
        return VGU_NO_ERROR;
    }
    const float r = 1.0f / det;
    // Cramer's rule for the two perspective terms. Points (0, 0), (1, 0), (0, 1), (2, 2) give det
    // -3 and px = py = 1, so g = h = -1/3; corner (1, 1) then lands at (2/3) / (1/3) = 2 on both
    // axes.
    const float g = (by * px - bx * py) * r;
    const float h = (ax * py - ay * px) * r;
    const float m[9] = {x1 * g + (x1 - x0), y1 * g + (y1 - y0), g, (x2 - x0) + x2 * h, (y2 - y0) + y2 * h, h, x0, y0,
        1};
    std::copy(m, m + 9, out);
    return VGU_NO_ERROR;
}

std::uint32_t warp_quad_to_square(const float (&quad)[8], float (&out)[9]) {
    float q[9];
    if (warp_square_to_quad(quad, q) != VGU_NO_ERROR) {
        return VGU_BAD_WARP_ERROR;
    }
    const float c0 = q[4] * q[8] - q[5] * q[7];
    const float c1 = q[2] * q[7] - q[8] * q[1];
    const float c2 = q[5] * q[1] - q[2] * q[4];
    const float det = (q[0] * c0 + q[3] * c1) + q[6] * c2;
    // The forward matrix can be singular even when it was solved: points (0, 0), (1, 0), (-1, 0),
    // (0, 1) pass the first test but end here.
    if (det == 0.0f) {
        return VGU_BAD_WARP_ERROR;
    }
    const float r = 1.0f / det;
    float m[9] = {c0 * r, c1 * r, c2 * r, (q[5] * q[6] - q[8] * q[3]) * r, (q[8] * q[0] - q[2] * q[6]) * r,
        (q[2] * q[3] - q[5] * q[0]) * r, (q[7] * q[3] - q[4] * q[6]) * r, (q[6] * q[1] - q[7] * q[0]) * r,
        (q[4] * q[0] - q[1] * q[3]) * r};
    // An affine warp stays exactly affine.
    if (q[2] == 0.0f && q[8] == 1.0f && q[5] == 0.0f) {
        // Here m[8] is det times its own rounded reciprocal, which can miss 1 by a rounding step.
        m[2] = 0;
        m[5] = 0;
        m[8] = 1;
    }
    std::copy(m, m + 9, out);
    return VGU_NO_ERROR;
}

std::uint32_t warp_quad_to_quad(const float (&destination)[8], const float (&source)[8], float (&out)[9]) {
    float a[9];
    float b[9];
    if (warp_quad_to_square(source, a) != VGU_NO_ERROR || warp_square_to_quad(destination, b) != VGU_NO_ERROR) {
        return VGU_BAD_WARP_ERROR;
    }
    // B x A with element [3c + r] at row r, column c.
    float m[9];
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                sum += b[3 * k + r] * a[3 * c + k];
            }
            m[3 * c + r] = sum;
        }
    }
    std::copy(m, m + 9, out);
    return VGU_NO_ERROR;
}

}  // namespace ulmaro::gnuVG
