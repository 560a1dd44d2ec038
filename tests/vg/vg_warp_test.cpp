// The VGU warps: the worked examples, random convex quadrilaterals beside numpy's solve of the
// homography, degenerate quadrilaterals and the guest's matrix argument.

#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vgu_warp.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

void expect_matrix(const float (&got)[9], const std::vector<double> &want, double tolerance) {
    ASSERT_EQ(want.size(), 9u);
    for (int i = 0; i < 9; i++) {
        EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::abs(want[i]))) << "element " << i;
    }
}

TEST(vg_warp, worked_examples) {
    struct example {
        std::array<float, 8> quad;
        std::vector<double> to_quad;
        std::vector<double> to_square;
    };
    const std::vector<example> examples = {
        {{0, 0, 1, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{1, 2, 3, 2, 1, 5, 3, 5}, {2, 0, 0, 0, 3, 0, 1, 2, 1}, {0.5, 0, 0, 0, 1.0 / 3, 0, -0.5, -2.0 / 3, 1}},
        {{0, 0, 1, 0, 0, 1, 2, 2}, {2.0 / 3, 0, -1.0 / 3, 0, 2.0 / 3, -1.0 / 3, 0, 0, 1},
            {1.5, 0, 0.5, 0, 1.5, 0.5, 0, 0, 1}},
    };
    for (const example &e : examples) {
        float quad[8];
        std::copy(e.quad.begin(), e.quad.end(), quad);
        float m[9];
        ASSERT_EQ(warp_square_to_quad(quad, m), VGU_NO_ERROR);
        expect_matrix(m, e.to_quad, 1e-6);
        ASSERT_EQ(warp_quad_to_square(quad, m), VGU_NO_ERROR);
        expect_matrix(m, e.to_square, 1e-6);
        // An affine warp's inverse is exactly affine.
        if (e.to_quad[2] == 0 && e.to_quad[5] == 0) {
            EXPECT_EQ(m[2], 0.0f);
            EXPECT_EQ(m[5], 0.0f);
            EXPECT_EQ(m[8], 1.0f);
        }
        ASSERT_EQ(warp_quad_to_quad(quad, quad, m), VGU_NO_ERROR);
        expect_matrix(m, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-5);
    }
    // The projective corner (1, 1) lands on (2, 2).
    float m[9];
    const float quad[8] = {0, 0, 1, 0, 0, 1, 2, 2};
    warp_square_to_quad(quad, m);
    const float w = m[2] + m[5] + m[8];
    EXPECT_NEAR((m[0] + m[3] + m[6]) / w, 2, 1e-6);
    EXPECT_NEAR((m[1] + m[4] + m[7]) / w, 2, 1e-6);
}

std::string csv(const float (&q)[8]) {
    std::ostringstream out;
    out.precision(9);
    for (int i = 0; i < 8; i++) {
        out << (i ? "," : "") << q[i];
    }
    return out.str();
}

TEST(vg_warp, random_convex_quads_match_numpy) {
    std::mt19937 random(81);
    std::uniform_real_distribution<float> jitter(-0.35f, 0.35f);
    std::uniform_real_distribution<float> radius(20, 60);
    std::uniform_real_distribution<float> centre(-50, 50);
    for (int round = 0; round < 12; round++) {
        // Four points round a circle in order; the square's corners 0, 1, 3, 2 go round its edge.
        float around[4][2];
        const float cx = centre(random), cy = centre(random), r = radius(random);
        for (int k = 0; k < 4; k++) {
            const double a = (k + 0.5 + jitter(random)) * M_PI / 2;
            around[k][0] = static_cast<float>(cx + r * std::cos(a));
            around[k][1] = static_cast<float>(cy + r * std::sin(a));
        }
        const int order[4] = {0, 1, 3, 2};
        float quad[8];
        float other[8];
        for (int k = 0; k < 4; k++) {
            quad[2 * k] = around[order[k]][0];
            quad[2 * k + 1] = around[order[k]][1];
            // A second quadrilateral: the first one scaled, turned and moved.
            other[2 * k] = 0.5f * quad[2 * k] - 0.3f * quad[2 * k + 1] + 7;
            other[2 * k + 1] = 0.3f * quad[2 * k] + 0.5f * quad[2 * k + 1] - 3;
        }
        SCOPED_TRACE(csv(quad));
        const auto solved = reference("warp -- " + csv(quad));
        ASSERT_EQ(solved.size(), 2u);
        float m[9];
        ASSERT_EQ(warp_square_to_quad(quad, m), VGU_NO_ERROR);
        expect_matrix(m, solved[0], 1e-4);
        ASSERT_EQ(warp_quad_to_square(quad, m), VGU_NO_ERROR);
        // Homogeneous: compare after scaling to the same last element.
        float scaled[9];
        for (int i = 0; i < 9; i++) {
            scaled[i] = m[i] / m[8];
        }
        expect_matrix(scaled, solved[1], 1e-3);
        // Quad to quad takes every source corner to the destination's.
        ASSERT_EQ(warp_quad_to_quad(other, quad, m), VGU_NO_ERROR);
        for (int k = 0; k < 4; k++) {
            const float x = quad[2 * k], y = quad[2 * k + 1];
            const float w = m[2] * x + m[5] * y + m[8];
            EXPECT_NEAR((m[0] * x + m[3] * y + m[6]) / w, other[2 * k], 1e-3);
            EXPECT_NEAR((m[1] * x + m[4] * y + m[7]) / w, other[2 * k + 1], 1e-3);
        }
    }
}

TEST(vg_warp, degenerate_quads_and_the_guest_matrix) {
    vg_world w;
    namespace d = dispatch;
    const std::uint32_t out = w.put<float>(0x100, std::vector<float>(9, 7.0f));
    // Three collinear points among 1, 2 and 3: the matrix stays as it was, in every form.
    EXPECT_EQ(d::vguComputeWarpSquareToQuad(w.sys(), 0, 0, 1, 1, 2, 2, 3, 3, ptr<float>(out)), VGU_BAD_WARP_ERROR);
    EXPECT_EQ(d::vguComputeWarpQuadToSquare(w.sys(), 0, 0, 1, 1, 2, 2, 3, 3, ptr<float>(out)), VGU_BAD_WARP_ERROR);
    EXPECT_EQ(d::vguComputeWarpQuadToQuad(w.sys(), 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, ptr<float>(out)),
        VGU_BAD_WARP_ERROR);
    EXPECT_EQ(w.get<float>(0x100, 9), std::vector<float>(9, 7.0f));
    // A null or unmapped matrix is an illegal argument, even for a degenerate quadrilateral.
    EXPECT_EQ(d::vguComputeWarpSquareToQuad(w.sys(), 0, 0, 1, 1, 2, 2, 3, 3, ptr<float>(0)),
        VGU_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(d::vguComputeWarpSquareToQuad(w.sys(), 0, 0, 1, 0, 0, 1, 1, 1, ptr<float>(0x10)),
        VGU_ILLEGAL_ARGUMENT_ERROR);
    // A matrix whose end would pass the data's end.
    EXPECT_EQ(d::vguComputeWarpSquareToQuad(w.sys(), 0, 0, 1, 0, 0, 1, 1, 1, ptr<float>(w.address(0x4000 - 32))),
        VGU_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(d::vguComputeWarpSquareToQuad(w.sys(), 1, 2, 3, 2, 1, 5, 3, 5, ptr<float>(out)), VGU_NO_ERROR);
    EXPECT_EQ(w.get<float>(0x100, 9), (std::vector<float>{2, 0, 0, 0, 3, 0, 1, 2, 1}));
    // The context's error is left alone.
    EXPECT_EQ(w.ctx().get_error(), VG_NO_ERROR);
}

}  // namespace
}  // namespace ulmaro::test
