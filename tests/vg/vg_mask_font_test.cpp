// OpenVG masks on llvmpipe: the surface mask built from two paths by each operation beside the
// coverage cairo gives the same paths, vgMask's clear and fill, mask layers new, filled and
// copied from the surface mask. Fonts on the recording driver: a long glyph run flushes on the
// way and moves the origin by every escapement and adjustment; sparse glyph indices; the
// guest's glyph arrays.

#include "dispatch/libraries/vg/gnuVG_font.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_mask.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "vg_gl_world.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <numeric>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

constexpr int side = 32;

std::shared_ptr<Path> make_path(Context &ctx, const std::vector<std::uint8_t> &segments,
    const std::vector<float> &coordinates) {
    const std::uint32_t h = Object::create<Path>(ctx, VG_PATH_DATATYPE_F, 0u, 1.0f, 0.0f);
    auto path = std::static_pointer_cast<Path>(ctx.objects.at(h));
    path->vgAppendPathData(static_cast<std::int32_t>(segments.size()), segments.data(), coordinates.data());
    return path;
}

// The two shapes: a square and a diamond overlapping it.
const std::vector<float> square = {4, 4, 20, 4, 20, 20, 4, 20};
const std::vector<float> diamond = {18, 6, 28, 16, 18, 26, 8, 16};

std::shared_ptr<Path> polygon_path(Context &ctx, const std::vector<float> &points) {
    return make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH}, points);
}

// Cairo's coverage of the polygon without antialiasing, row y being VG's y.
std::vector<bool> cairo_coverage(const std::vector<float> &points) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, side, side);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_move_to(cr, points[0], points[1]);
    for (std::size_t i = 2; i < points.size(); i += 2) {
        cairo_line_to(cr, points[i], points[i + 1]);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<bool> out(side * side);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            out[y * side + x] = data[y * stride + x] > 127;
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

// Whether a neighbour's coverage differs: an edge pixel, where rasterisers may disagree.
bool near_edge(const std::vector<bool> &coverage, int x, int y) {
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            const int nx = std::clamp(x + dx, 0, side - 1), ny = std::clamp(y + dy, 0, side - 1);
            if (coverage[ny * side + nx] != coverage[y * side + x]) {
                return true;
            }
        }
    }
    return false;
}

// The surface mask made visible: black cleared, then white drawn over everything through it.
std::vector<std::uint8_t> mask_picture(vg_gl_world &w) {
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    const float black[4] = {0, 0, 0, 1};
    ctx.vgSetfv(VG_CLEAR_COLOR, 4, black);
    ctx.vgClear(env, 0, 0, side, side);
    const std::uint32_t paint = Object::create<Paint>(ctx);
    auto white = std::static_pointer_cast<Paint>(ctx.objects.at(paint));
    const float colour[4] = {1, 1, 1, 1};
    white->vgSetParameterfv(VG_PAINT_COLOR, 4, colour);
    ctx.set_paint(white, VG_FILL_PATH);
    ctx.vgSeti(env, VG_MASKING, 1);
    auto all = polygon_path(ctx, {0, 0, side, 0, side, side, 0, side});
    ctx.prepare_matrices(0);
    ctx.reset_glyph_adjustment();
    ctx.apply_pending_state(env);
    all->vgDrawPath(env, VG_FILL_PATH);
    ctx.vgSeti(env, VG_MASKING, 0);
    return w.read();
}

TEST(vg_mask, render_to_mask_combines_coverage_like_cairo) {
    const auto a = cairo_coverage(square);
    const auto b = cairo_coverage(diamond);
    struct operation_case {
        VGuint operation;
        std::function<bool(bool, bool)> combine;
    };
    const std::vector<operation_case> cases = {
        {VG_SET_MASK, [](bool, bool y) { return y; }},
        {VG_UNION_MASK, [](bool x, bool y) { return x || y; }},
        {VG_INTERSECT_MASK, [](bool x, bool y) { return x && y; }},
        {VG_SUBTRACT_MASK, [](bool x, bool y) { return x && !y; }},
    };
    for (const operation_case &c : cases) {
        SCOPED_TRACE(c.operation);
        vg_gl_world w(vec2(side, side));
        Context &ctx = w.ctx();
        GraphicState env = w.env();
        ctx.vgRenderToMask(env, *polygon_path(ctx, square), VG_FILL_PATH, VG_SET_MASK);
        ctx.vgRenderToMask(env, *polygon_path(ctx, diamond), VG_FILL_PATH, c.operation);
        EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
        EXPECT_EQ(ctx.vgGeti(VG_BLEND_MODE), static_cast<VGint>(VG_BLEND_SRC_OVER));
        const auto pixels = mask_picture(w);
        int compared = 0;
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                if (near_edge(a, x, y) || near_edge(b, x, y)) {
                    continue;
                }
                compared++;
                const int want = c.combine(a[y * side + x], b[y * side + x]) ? 255 : 0;
                ASSERT_NEAR(w.at(pixels, x, y)[0], want, 2) << x << "," << y;
            }
        }
        EXPECT_GT(compared, 600);
    }
}

TEST(vg_mask, mask_fills_and_refusals) {
    vg_gl_world w(vec2(side, side));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    vgMask(ctx, env, VG_CLEAR_MASK, 0, 0, side, side);
    vgMask(ctx, env, VG_FILL_MASK, 2, 3, 10, 6);
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
    // The operations that need a mask source are refused; a size below 1 before anything.
    vgMask(ctx, env, VG_UNION_MASK, 0, 0, 4, 4);
    EXPECT_EQ(ctx.get_error(), VG_BAD_HANDLE_ERROR);
    vgMask(ctx, env, VG_FILL_MASK, 0, 0, 0, 4);
    EXPECT_EQ(ctx.get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    auto path = polygon_path(ctx, square);
    ctx.vgRenderToMask(env, *path, 4, VG_SET_MASK);
    EXPECT_EQ(ctx.get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    ctx.vgRenderToMask(env, *path, 0, VG_FILL_MASK);
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
    const auto pixels = mask_picture(w);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            const bool inside = x >= 2 && x < 12 && y >= 3 && y < 9;
            ASSERT_EQ(w.at(pixels, x, y)[0], inside ? 255 : 0) << x << "," << y;
        }
    }
}

// The alpha of a mask layer's pixels, read from its texture.
std::vector<int> layer_alpha(vg_gl_world &w, MaskLayer &layer) {
    GraphicState env = w.env();
    EXPECT_TRUE(w.ctx().ensure_framebuffer(env, layer.storage));
    w.ctx().flush(env, false);
    std::vector<std::uint8_t> pixels(4 * layer.storage.width * layer.storage.height);
    drivers::read_pixels(&w.host.driver, layer.storage.framebuffer, vec2(0, 0),
        vec2(layer.storage.width, layer.storage.height), drivers::texture_format_rgba, drivers::texture_data_type_ubyte,
        pixels.data());
    std::vector<int> out;
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
        out.push_back(pixels[i]);
    }
    return out;
}

TEST(vg_mask, layers_start_full_fill_and_copy_the_surface_mask) {
    vg_gl_world w(vec2(side, side));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    auto make_layer = [&](int width, int height) {
        const std::uint32_t h = Object::create<MaskLayer>(ctx, env, width, height);
        return std::static_pointer_cast<MaskLayer>(ctx.objects.at(h));
    };
    // A recycled texture: a layer made and freed, then a new one of its size.
    std::uint32_t first = 0;
    {
        auto made = make_layer(8, 4);
        made->vgFillMaskLayer(env, 0, 0, 8, 4, 0.0f);
        first = made->get_handle();
    }
    ctx.destroy_object(env, first);
    ASSERT_FALSE(ctx.free_textures.empty());
    auto layer = make_layer(8, 4);
    EXPECT_EQ(layer_alpha(w, *layer), std::vector<int>(32, 255));
    ctx.vgSeti(env, VG_BLEND_MODE, static_cast<VGint>(VG_BLEND_SRC_OVER));
    layer->vgFillMaskLayer(env, 2, 1, 3, 2, 0.5f);
    EXPECT_EQ(ctx.vgGeti(VG_BLEND_MODE), static_cast<VGint>(VG_BLEND_SRC_OVER));
    auto alpha = layer_alpha(w, *layer);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 8; x++) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_NEAR(alpha[y * 8 + x], inside ? 128 : 255, 1) << x << "," << y;
        }
    }
    // The surface mask's (10, 12) 4 x 2 into the layer at (1, 1): the mask there is 0 but for
    // its column 12.
    vgMask(ctx, env, VG_CLEAR_MASK, 0, 0, side, side);
    vgMask(ctx, env, VG_FILL_MASK, 12, 0, 1, side);
    layer->vgCopyMask(env, 1, 1, 10, 12, 4, 2);
    alpha = layer_alpha(w, *layer);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 8; x++) {
            int want = x >= 2 && x < 5 && y >= 1 && y < 3 ? 128 : 255;
            if (x >= 1 && x < 5 && y >= 1 && y < 3) {
                want = x == 3 ? 255 : 0;
            }
            EXPECT_NEAR(alpha[y * 8 + x], want, 1) << x << "," << y;
        }
    }
    EXPECT_THROW(make_layer(0, 4), MaskLayer::FailedToCreateMaskLayerException);
    EXPECT_EQ(ctx.get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
}

TEST(vg_font, a_long_run_flushes_and_moves_the_origin) {
    vg_world w;
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    auto path = polygon_path(ctx, {0, 0, 4, 0, 4, 4, 0, 4});
    const std::uint32_t handle = Object::create<Font>(ctx);
    auto font = std::static_pointer_cast<Font>(ctx.objects.at(handle));
    font->vgSetGlyphToPath(0, path, false, {1, 1}, {1.5f, 0.5f});
    // Index 2 is below the count but never set: it draws nothing and advances only by its
    // adjustment; index 9 is past the count and is skipped whole.
    font->vgSetGlyphToPath(3, path, false, {0, 0}, {2, 0});
    constexpr int count = 20000;
    std::vector<std::uint32_t> indices(count, 0);
    indices[10] = 2;
    indices[11] = 9;
    indices[12] = 3;
    const std::vector<float> adjust_x(count, 0.25f);
    const std::size_t lists_before = w.driver.list_sizes.size();
    font->vgDrawGlyphs(env, count, indices.data(), adjust_x.data(), nullptr, VG_FILL_PATH, false);
    ctx.flush(env, false);
    std::uint64_t recorded = 0;
    for (std::size_t i = lists_before; i < w.driver.list_sizes.size(); i++) {
        recorded += w.driver.list_sizes[i];
        EXPECT_LE(w.driver.list_sizes[i], 12800u);
    }
    EXPECT_GT(recorded, 12800u);
    float origin[2];
    ctx.vgGetfv(VG_GLYPH_ORIGIN, 2, origin);
    // 19,997 glyphs of (1.5, 0.5), one of (2, 0), one empty; each drawn one adjusted by 0.25.
    EXPECT_FLOAT_EQ(origin[0], 19997 * 1.75f + 2.25f + 0.25f);
    EXPECT_FLOAT_EQ(origin[1], 19997 * 0.5f);
    // Paint modes without either bit: nothing moves.
    font->vgDrawGlyph(env, 0, 0, false);
    float after[2];
    ctx.vgGetfv(VG_GLYPH_ORIGIN, 2, after);
    EXPECT_EQ(after[0], origin[0]);
    font->vgDrawGlyph(env, 0, VG_STROKE_PATH, false);
    ctx.vgGetfv(VG_GLYPH_ORIGIN, 2, after);
    EXPECT_FLOAT_EQ(after[0], origin[0] + 1.5f);
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
}

TEST(vg_font, sparse_indices_and_guest_arrays) {
    vg_world w;
    namespace d = dispatch;
    ulmaro::system *sys = w.sys();
    const unsigned font = d::vgCreateFont(sys, 0);
    const unsigned path = d::vgCreatePath(sys, 0, dispatch::VGPathDatatype(VG_PATH_DATATYPE_F), 1, 0, 0, 0, 0xFFF);
    const std::uint32_t vectors = w.put<float>(0x100, {0.5f, 0.25f, 3, 0});
    d::vgSetGlyphToPath(sys, font, 0x7FFFFFF0u, path, true, ptr<const float>(vectors), ptr<const float>(vectors + 8));
    EXPECT_EQ(w.ctx().get_error(), VG_NO_ERROR);
    auto f = std::static_pointer_cast<Font>(w.ctx().objects.at(font));
    EXPECT_EQ(f->glyphs.size(), 1u);
    EXPECT_EQ(d::vgGetParameteri(sys, font, static_cast<int>(VG_FONT_NUM_GLYPHS)), 0x7FFFFFF1);
    d::vgClearGlyph(sys, font, 0x7FFFFFF0u);
    EXPECT_EQ(d::vgGetParameteri(sys, font, static_cast<int>(VG_FONT_NUM_GLYPHS)), 0x7FFFFFF1);
    // A glyph without a path only advances, as a space does.
    d::vgSetGlyphToPath(sys, font, 1, VG_INVALID_HANDLE, false, ptr<const float>(vectors),
        ptr<const float>(vectors + 8));
    EXPECT_EQ(w.ctx().get_error(), VG_NO_ERROR);
    // Null or unmapped origin and escapement arrays: refused, nothing set.
    d::vgSetGlyphToPath(sys, font, 2, path, false, ptr<const float>(0), ptr<const float>(vectors + 8));
    EXPECT_EQ(w.ctx().get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgSetGlyphToImage(sys, font, 2, VG_INVALID_HANDLE, ptr<const float>(vectors),
        ptr<const float>(w.address(0x4000 - 4)));
    EXPECT_EQ(w.ctx().get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(f->glyphs.size(), 2u);
    d::vgSetGlyphToPath(sys, font, 3, font, false, ptr<const float>(vectors), ptr<const float>(vectors + 8));
    EXPECT_EQ(w.ctx().get_error(), VG_BAD_HANDLE_ERROR);
    // Glyph runs: the index array must be there; a short adjustment array is refused.
    const std::uint32_t run = w.put<std::uint32_t>(0x200, {1, 1, 1});
    d::vgDrawGlyphs(sys, font, 3, ptr<const unsigned>(0), ptr<const float>(0), ptr<const float>(0), VG_FILL_PATH,
        false);
    EXPECT_EQ(w.ctx().get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgDrawGlyphs(sys, font, 3, ptr<const unsigned>(run), ptr<const float>(w.address(0x4000 - 8)),
        ptr<const float>(0), VG_FILL_PATH, false);
    EXPECT_EQ(w.ctx().get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgDrawGlyphs(sys, font, 3, ptr<const unsigned>(run), ptr<const float>(0), ptr<const float>(vectors),
        VG_FILL_PATH, false);
    EXPECT_EQ(w.ctx().get_error(), VG_NO_ERROR);
    float origin[2];
    w.ctx().vgGetfv(VG_GLYPH_ORIGIN, 2, origin);
    EXPECT_FLOAT_EQ(origin[0], 9);
    EXPECT_FLOAT_EQ(origin[1], 0.5f + 0.25f + 3);
    // Only VG_FONT_NUM_GLYPHS answers.
    EXPECT_EQ(d::vgGetParameteri(sys, font, static_cast<int>(VG_IMAGE_WIDTH)), 0);
    EXPECT_EQ(w.ctx().get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
}

}  // namespace
}  // namespace ulmaro::test
