// OpenVG drawing on llvmpipe, read back from the pbuffer's bitmap through the driver: clears
// limited to the scissor rectangles, the source, source-over and source-in blends of translucent
// colours beside OpenVG's equations, the two-pass blur of a checkerboard beside a numpy
// convolution with the same weights, and a draw whose vertices find no room.

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "vg_gl_world.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

void set_clear_color(Context &ctx, std::array<float, 4> c) {
    ctx.vgSetfv(VG_CLEAR_COLOR, 4, c.data());
}

TEST(vg_render, clears_stay_inside_the_scissor_rectangles) {
    vg_gl_world w(vec2(32, 24));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    set_clear_color(ctx, {1, 0, 0, 1});
    ctx.vgClear(env, 0, 0, 32, 24);
    const std::int32_t rects[8] = {2, 3, 5, 4, 20, 10, 6, 9};
    ctx.vgSetiv(VG_SCISSOR_RECTS, 8, rects);
    ctx.vgSeti(env, VG_SCISSORING, 1);
    set_clear_color(ctx, {0, 0, 1, 1});
    ctx.vgClear(env, 0, 0, 32, 24);
    // Scissoring off again: a clear of a corner reaches outside the rectangles.
    ctx.vgSeti(env, VG_SCISSORING, 0);
    set_clear_color(ctx, {0, 1, 0, 1});
    ctx.vgClear(env, 30, 0, 2, 2);
    const auto pixels = w.read();
    auto inside = [&](int x, int y, int r) {
        return x >= rects[r] && x < rects[r] + rects[r + 2] && y >= rects[r + 1] && y < rects[r + 1] + rects[r + 3];
    };
    for (int y = 0; y < 24; y++) {
        for (int x = 0; x < 32; x++) {
            std::array<int, 4> expected = {255, 0, 0, 255};
            if (inside(x, y, 0) || inside(x, y, 4)) {
                expected = {0, 0, 255, 255};
            }
            if (x >= 30 && y < 2) {
                expected = {0, 255, 0, 255};
            }
            ASSERT_EQ(w.at(pixels, x, y), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
}

std::string csv(const std::array<float, 4> &c) {
    char text[96];
    std::snprintf(text, sizeof(text), "%g,%g,%g,%g", c[0], c[1], c[2], c[3]);
    return text;
}

TEST(vg_render, blends_follow_the_openvg_equations) {
    struct blend_case {
        const char *name;
        VGuint mode;
        std::array<float, 4> source;
        std::array<float, 4> destination;
    };
    // Source over is exact for an opaque destination's colour and for any destination's alpha.
    const std::vector<blend_case> cases = {
        {"src", VG_BLEND_SRC, {0.2f, 0.4f, 0.8f, 0.5f}, {1, 1, 0, 1}},
        {"src_over", VG_BLEND_SRC_OVER, {1, 0.2f, 0.6f, 0.25f}, {0, 0.6f, 1, 1}},
        {"src_over", VG_BLEND_SRC_OVER, {0.8f, 0.4f, 0, 0.6f}, {0.2f, 0.2f, 0.2f, 1}},
        {"src_in", VG_BLEND_SRC_IN, {0.9f, 0.3f, 0.1f, 0.5f}, {0.1f, 0.8f, 0.5f, 0.4f}},
        {"src_in", VG_BLEND_SRC_IN, {0.3f, 0.7f, 0.2f, 0.8f}, {0.5f, 0.5f, 0.5f, 1}},
    };
    for (const blend_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + csv(c.source) + " on " + csv(c.destination));
        vg_gl_world w(vec2(8, 8));
        Context &ctx = w.ctx();
        GraphicState env = w.env();
        set_clear_color(ctx, c.destination);
        ctx.vgClear(env, 0, 0, 8, 8);
        ctx.vgSeti(env, VG_BLEND_MODE, static_cast<VGint>(c.mode));
        const float colour[4] = {c.source[0], c.source[1], c.source[2], c.source[3]};
        ctx.fill_rectangle(env, 2, 2, 4, 4, colour);
        const auto pixels = w.read();
        // What the target holds is the 8-bit destination.
        std::array<float, 4> held{};
        for (int i = 0; i < 4; i++) {
            held[i] = static_cast<float>(w.at(pixels, 0, 0)[i]) / 255.0f;
        }
        const auto expected = reference(std::string("blend ") + c.name + " " + csv(c.source) + " " + csv(held));
        ASSERT_EQ(expected.size(), 1u);
        const auto got = w.at(pixels, 3, 3);
        for (int i = 0; i < 4; i++) {
            // Colour of a result without coverage is meaningless.
            if (i < 3 && expected[0][3] == 0) {
                continue;
            }
            EXPECT_NEAR(got[i], expected[0][i] * 255.0, 2.0) << "channel " << i;
        }
        EXPECT_EQ(w.at(pixels, 7, 7), w.at(pixels, 0, 0));
    }
}

TEST(vg_render, two_pass_blur_matches_the_convolution) {
    constexpr int side = 16;
    constexpr int cell = 4;
    for (const auto &[kx, ky] : {std::pair{5, 5}, std::pair{1, 7}, std::pair{3, 1}}) {
        SCOPED_TRACE(std::to_string(kx) + "x" + std::to_string(ky));
        vg_gl_world w(vec2(side, side));
        Context &ctx = w.ctx();
        GraphicState env = w.env();
        set_clear_color(ctx, {0, 0, 1, 1});
        ctx.vgClear(env, 0, 0, side, side);
        FrameBuffer source;
        ASSERT_TRUE(ctx.allocate_texture(env, source, VG_sRGBA_8888, side, side, VG_IMAGE_QUALITY_BETTER, true));
        std::vector<std::uint8_t> pixels(side * side * 4);
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                const std::uint8_t v = ((x / cell) + (y / cell)) % 2 == 0 ? 255 : 0;
                std::uint8_t *p = &pixels[(y * side + x) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        }
        const std::uint32_t offset[3] = {0, 0, 0};
        const std::uint32_t dims[3] = {side, side, 1};
        ctx.builder.update_texture(source.color_texture, pixels.data(), pixels.size(), 0, drivers::texture_format_rgba,
            drivers::texture_data_type_ubyte, offset, dims, side, 4);
        ctx.render_texture(env, source, kx, ky, nullptr, false, false);
        const auto read = w.read();
        const auto expected = reference("blur " + std::to_string(kx) + " " + std::to_string(ky) + " " +
                                        std::to_string(side) + " " + std::to_string(side) + " " + std::to_string(cell));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(side));
        int worst = 0;
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                const auto got = w.at(read, x, y);
                worst = std::max(worst, std::abs(got[0] - static_cast<int>(expected[y][x])));
                EXPECT_EQ(got[3], 255);
            }
        }
        EXPECT_LE(worst, 3);
        GraphicState e = env;
        ctx.release_framebuffer(e, source);
    }
}

// With the budget full before the first draw, the draw's vertices and indices find no room in
// the pools: the call answers VG_OUT_OF_MEMORY_ERROR and nothing is drawn, where the draw went
// out with no buffers and llvmpipe read its indices from the host's own memory.
TEST(vg_render, a_draw_whose_vertices_find_no_room_is_refused_and_draws_nothing) {
    vg_gl_world w(vec2(16, 16));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    const auto before = w.read();
    ctx.memory->set_limit(ctx.memory->used());
    set_clear_color(ctx, {0, 1, 0, 1});
    ctx.vgClear(env, 0, 0, 16, 16);
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(w.read(), before);
}

}  // namespace
}  // namespace ulmaro::test
