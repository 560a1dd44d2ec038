// Paths filled and stroked on llvmpipe beside cairo drawing the same scene without
// antialiasing: fill rules, arcs, smooth curves, joins, caps, dashes and the gradient paints.
// Pixels are compared away from edges (where cairo's own picture changes sharply between
// neighbours), within 2/255 per channel. Fills through the stencil beside the same fills
// tessellated, with scissoring, masking, pattern and translucent paints; crafted fills of many
// lines (a comb, stars) beside the winding at each pixel's centre computed here.

#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/gnuVG_tessellation_cost.h"
#include "vg_gl_world.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

constexpr int side = 64;

struct scene {
    std::string name;
    // Builds and draws the scene on the OpenVG context.
    std::function<void(Context &, GraphicState &)> vg;
    // Draws it with cairo in a y-up space of the same size.
    std::function<void(cairo_t *)> cairo;
    // Neighbours differing by more than this mark an edge, where pixels are not compared.
    int edge = 40;
};

std::shared_ptr<Path> make_path(Context &ctx, const std::vector<std::uint8_t> &segments,
    const std::vector<float> &coordinates) {
    const std::uint32_t h = Object::create<Path>(ctx, VG_PATH_DATATYPE_F, 0u, 1.0f, 0.0f);
    auto path = std::static_pointer_cast<Path>(ctx.objects.at(h));
    path->vgAppendPathData(static_cast<std::int32_t>(segments.size()), segments.data(), coordinates.data());
    return path;
}

std::shared_ptr<Paint> make_paint(Context &ctx, VGbitfield modes) {
    const std::uint32_t h = Object::create<Paint>(ctx);
    auto paint = std::static_pointer_cast<Paint>(ctx.objects.at(h));
    ctx.set_paint(paint, modes);
    return paint;
}

void draw(Context &ctx, GraphicState &env, Path &path, VGbitfield modes) {
    ctx.prepare_matrices(0);
    ctx.reset_glyph_adjustment();
    ctx.apply_pending_state(env);
    path.vgDrawPath(env, modes);
}

void colour_paint(Context &ctx, VGbitfield modes, std::array<float, 4> c) {
    make_paint(ctx, modes)->vgSetParameterfv(VG_PAINT_COLOR, 4, c.data());
}

// A five-pointed star drawn in one stroke: its centre is outside under even-odd.
std::vector<float> star() {
    std::vector<float> out;
    for (int i = 0; i < 5; i++) {
        const double a = M_PI / 2 + i * 4 * M_PI / 5;
        out.push_back(static_cast<float>(32 + 28 * std::cos(a)));
        out.push_back(static_cast<float>(32 + 28 * std::sin(a)));
    }
    return out;
}

void cairo_polygon(cairo_t *cr, const std::vector<float> &p) {
    cairo_move_to(cr, p[0], p[1]);
    for (std::size_t i = 2; i < p.size(); i += 2) {
        cairo_line_to(cr, p[i], p[i + 1]);
    }
    cairo_close_path(cr);
}

scene star_scene(VGuint rule) {
    return {rule == VG_EVEN_ODD ? "even-odd star" : "non-zero star",
        [rule](Context &ctx, GraphicState &env) {
            ctx.vgSeti(env, VG_FILL_RULE, static_cast<VGint>(rule));
            colour_paint(ctx, VG_FILL_PATH, {0.8f, 0.1f, 0.2f, 1});
            auto p = make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH}, star());
            draw(ctx, env, *p, VG_FILL_PATH);
        },
        [rule](cairo_t *cr) {
            cairo_set_fill_rule(cr, rule == VG_EVEN_ODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_set_source_rgb(cr, 0.8, 0.1, 0.2);
            cairo_polygon(cr, star());
            cairo_fill(cr);
        }};
}

// The centre of the arc of radii (rx, ry) from a to b: the one whose sweep in the arc's
// direction is below a half turn for a small arc, above it for a large one; with the angles.
struct arc_geometry {
    double cx, cy, t0, t1;
};

arc_geometry arc_centre(double ax, double ay, double bx, double by, double rx, double ry, bool ccw, bool large) {
    const double mx = (ax + bx) / 2, my = (ay + by) / 2;
    const double ux = (bx - ax) / 2 / rx, uy = (by - ay) / 2 / ry;
    const double half = std::hypot(ux, uy);
    const double h = std::sqrt(std::max(0.0, 1 - half * half));
    for (const double sign : {1.0, -1.0}) {
        const double cx = mx + sign * -uy / half * h * rx;
        const double cy = my + sign * ux / half * h * ry;
        const double t0 = std::atan2((ay - cy) / ry, (ax - cx) / rx);
        double t1 = std::atan2((by - cy) / ry, (bx - cx) / rx);
        double sweep = ccw ? t1 - t0 : t0 - t1;
        while (sweep < 0) {
            sweep += 2 * M_PI;
        }
        if ((sweep > M_PI) == large) {
            return {cx, cy, t0, t1};
        }
    }
    return {mx, my, 0, 0};
}

scene arc_scene(std::uint8_t command) {
    const bool ccw = command == VG_SCCWARC_TO || command == VG_LCCWARC_TO;
    const bool large = command >= VG_LCCWARC_TO;
    return {"arc " + std::to_string(command),
        [command](Context &ctx, GraphicState &env) {
            colour_paint(ctx, VG_FILL_PATH, {0.1f, 0.3f, 0.9f, 1});
            auto p = make_path(ctx, {VG_MOVE_TO, command, VG_CLOSE_PATH}, {20, 30, 16, 10, 0, 44, 34});
            draw(ctx, env, *p, VG_FILL_PATH);
        },
        [ccw, large](cairo_t *cr) {
            const arc_geometry g = arc_centre(20, 30, 44, 34, 16, 10, ccw, large);
            cairo_set_source_rgb(cr, 0.1, 0.3, 0.9);
            cairo_move_to(cr, 20, 30);
            cairo_save(cr);
            cairo_translate(cr, g.cx, g.cy);
            cairo_scale(cr, 16, 10);
            if (ccw) {
                cairo_arc(cr, 0, 0, 1, g.t0, g.t1);
            } else {
                cairo_arc_negative(cr, 0, 0, 1, g.t0, g.t1);
            }
            cairo_restore(cr);
            cairo_close_path(cr);
            cairo_fill(cr);
        }};
}

scene ring_scene() {
    return {"ring",
        [](Context &ctx, GraphicState &env) {
            colour_paint(ctx, VG_FILL_PATH, {0.2f, 0.7f, 0.3f, 1});
            auto p = make_path(ctx,
                {VG_MOVE_TO, VG_SCCWARC_TO, VG_SCCWARC_TO, VG_CLOSE_PATH, VG_MOVE_TO, VG_SCCWARC_TO, VG_SCCWARC_TO,
                    VG_CLOSE_PATH},
                {58, 32, 26, 26, 0, 6, 32, 26, 26, 0, 58, 32, 44, 32, 12, 12, 0, 20, 32, 12, 12, 0, 44, 32});
            draw(ctx, env, *p, VG_FILL_PATH);
        },
        [](cairo_t *cr) {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_set_source_rgb(cr, 0.2, 0.7, 0.3);
            cairo_arc(cr, 32, 32, 26, 0, 2 * M_PI);
            cairo_close_path(cr);
            cairo_new_sub_path(cr);
            cairo_arc(cr, 32, 32, 12, 0, 2 * M_PI);
            cairo_close_path(cr);
            cairo_fill(cr);
        }};
}

scene smooth_scene() {
    return {"smooth curves",
        [](Context &ctx, GraphicState &env) {
            colour_paint(ctx, VG_FILL_PATH, {0.9f, 0.6f, 0.1f, 1});
            auto p = make_path(ctx, {VG_MOVE_TO, VG_QUAD_TO, VG_SQUAD_TO, VG_CUBIC_TO, VG_SCUBIC_TO, VG_CLOSE_PATH},
                {4, 32, 12, 60, 20, 32, 36, 32, 44, 4, 52, 4, 56, 20, 50, 56, 20, 56});
            draw(ctx, env, *p, VG_FILL_PATH);
        },
        [](cairo_t *cr) {
            // The smooth segments' controls, reflected by hand: (28, 4) for the quadratic,
            // (60, 36) for the cubic.
            auto quad = [&](double x0, double y0, double qx, double qy, double x, double y) {
                cairo_curve_to(cr, x0 + (qx - x0) * 2 / 3, y0 + (qy - y0) * 2 / 3, x + (qx - x) * 2 / 3,
                    y + (qy - y) * 2 / 3, x, y);
            };
            cairo_set_source_rgb(cr, 0.9, 0.6, 0.1);
            cairo_move_to(cr, 4, 32);
            quad(4, 32, 12, 60, 20, 32);
            quad(20, 32, 28, 4, 36, 32);
            cairo_curve_to(cr, 44, 4, 52, 4, 56, 20);
            cairo_curve_to(cr, 60, 36, 50, 56, 20, 56);
            cairo_close_path(cr);
            cairo_fill(cr);
        }};
}

scene stroke_scene(VGuint join, VGuint cap, std::vector<float> dashes = {}, float phase = 0) {
    return {"stroke join " + std::to_string(join) + " cap " + std::to_string(cap) + (dashes.empty() ? "" : " dashed"),
        [=](Context &ctx, GraphicState &env) {
            colour_paint(ctx, VG_STROKE_PATH, {0.1f, 0.1f, 0.5f, 1});
            ctx.vgSetf(VG_STROKE_LINE_WIDTH, 6);
            ctx.vgSeti(env, VG_STROKE_JOIN_STYLE, static_cast<VGint>(join));
            ctx.vgSeti(env, VG_STROKE_CAP_STYLE, static_cast<VGint>(cap));
            if (!dashes.empty()) {
                ctx.vgSetfv(VG_STROKE_DASH_PATTERN, static_cast<VGint>(dashes.size()), dashes.data());
                ctx.vgSetf(VG_STROKE_DASH_PHASE, phase);
                // Cairo starts the pattern afresh on every sub-path.
                ctx.vgSeti(env, VG_STROKE_DASH_PHASE_RESET, 1);
            }
            auto p = make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_MOVE_TO, VG_CUBIC_TO},
                {10, 10, 30, 40, 50, 12, 56, 30, 8, 52, 20, 64, 40, 40, 58, 56});
            draw(ctx, env, *p, VG_STROKE_PATH);
        },
        [=](cairo_t *cr) {
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.5);
            cairo_set_line_width(cr, 6);
            cairo_set_miter_limit(cr, 4);
            cairo_set_line_join(cr, join == VG_JOIN_MITER  ? CAIRO_LINE_JOIN_MITER
                                    : join == VG_JOIN_ROUND ? CAIRO_LINE_JOIN_ROUND
                                                            : CAIRO_LINE_JOIN_BEVEL);
            cairo_set_line_cap(cr, cap == VG_CAP_BUTT    ? CAIRO_LINE_CAP_BUTT
                                   : cap == VG_CAP_ROUND ? CAIRO_LINE_CAP_ROUND
                                                         : CAIRO_LINE_CAP_SQUARE);
            if (!dashes.empty()) {
                std::vector<double> d(dashes.begin(), dashes.end());
                cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), phase);
            }
            cairo_move_to(cr, 10, 10);
            cairo_line_to(cr, 30, 40);
            cairo_line_to(cr, 50, 12);
            cairo_line_to(cr, 56, 30);
            cairo_move_to(cr, 8, 52);
            cairo_curve_to(cr, 20, 64, 40, 40, 58, 56);
            cairo_stroke(cr);
        }};
}

// Stops (offset, r, g, b) of a 2-stop and a 4-stop ramp, opaque.
std::vector<float> ramp(int stops) {
    if (stops == 2) {
        return {0, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    }
    return {0, 1, 0, 0, 1, 0.3f, 1, 1, 0, 1, 0.6f, 0, 1, 0, 1, 1, 0, 0, 1, 1};
}

scene gradient_scene(VGuint type, VGuint spread, int stops) {
    const char *spreads[] = {"pad", "repeat", "reflect"};
    return {std::string(type == VG_PAINT_TYPE_LINEAR_GRADIENT ? "linear " : "radial ") +
                spreads[spread - VG_COLOR_RAMP_SPREAD_PAD] + " " + std::to_string(stops),
        [=](Context &ctx, GraphicState &env) {
            auto paint = make_paint(ctx, VG_FILL_PATH);
            paint->vgSetParameteri(VG_PAINT_TYPE, static_cast<std::int32_t>(type));
            paint->vgSetParameteri(VG_PAINT_COLOR_RAMP_SPREAD_MODE, static_cast<std::int32_t>(spread));
            const std::vector<float> r = ramp(stops);
            paint->vgSetParameterfv(VG_PAINT_COLOR_RAMP_STOPS, static_cast<std::int32_t>(r.size()), r.data());
            const float linear[4] = {16, 20, 40, 36};
            const float radial[5] = {32, 32, 36, 28, 20};
            if (type == VG_PAINT_TYPE_LINEAR_GRADIENT) {
                paint->vgSetParameterfv(VG_PAINT_LINEAR_GRADIENT, 4, linear);
            } else {
                paint->vgSetParameterfv(VG_PAINT_RADIAL_GRADIENT, 5, radial);
            }
            auto p = make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH},
                {0, 0, 64, 0, 64, 64, 0, 64});
            draw(ctx, env, *p, VG_FILL_PATH);
        },
        [=](cairo_t *cr) {
            cairo_pattern_t *pattern = type == VG_PAINT_TYPE_LINEAR_GRADIENT
                                           ? cairo_pattern_create_linear(16, 20, 40, 36)
                                           : cairo_pattern_create_radial(36, 28, 0, 32, 32, 20);
            const std::vector<float> r = ramp(stops);
            for (std::size_t i = 0; i < r.size(); i += 5) {
                cairo_pattern_add_color_stop_rgba(pattern, r[i], r[i + 1], r[i + 2], r[i + 3], r[i + 4]);
            }
            cairo_pattern_set_extend(pattern, spread == VG_COLOR_RAMP_SPREAD_PAD      ? CAIRO_EXTEND_PAD
                                              : spread == VG_COLOR_RAMP_SPREAD_REPEAT ? CAIRO_EXTEND_REPEAT
                                                                                      : CAIRO_EXTEND_REFLECT);
            cairo_set_source(cr, pattern);
            cairo_paint(cr);
            cairo_pattern_destroy(pattern);
        },
        80};
}

// Cairo's picture as RGBA rows from the bottom, like the pbuffer's.
std::vector<std::uint8_t> cairo_picture(const scene &s) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, 0, side);
    cairo_scale(cr, 1, -1);
    s.cairo(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<std::uint8_t> out(side * side * 4);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            const auto *p = data + (side - 1 - y) * stride + 4 * x;
            std::uint8_t *q = &out[(y * side + x) * 4];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

// Whether cairo's picture changes sharply around the pixel: an edge, or a repeat's jump.
bool near_edge(const std::vector<std::uint8_t> &picture, int x, int y, int edge) {
    const std::uint8_t *centre = &picture[(y * side + x) * 4];
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            const int nx = std::clamp(x + dx, 0, side - 1), ny = std::clamp(y + dy, 0, side - 1);
            const std::uint8_t *n = &picture[(ny * side + nx) * 4];
            for (int c = 0; c < 3; c++) {
                if (std::abs(n[c] - centre[c]) > edge) {
                    return true;
                }
            }
        }
    }
    return false;
}

TEST(vg_path_render, scenes_match_cairo) {
    std::vector<scene> scenes = {star_scene(VG_EVEN_ODD), star_scene(VG_NON_ZERO), ring_scene(), smooth_scene()};
    for (const std::uint8_t arc : {VG_SCCWARC_TO, VG_SCWARC_TO, VG_LCCWARC_TO, VG_LCWARC_TO}) {
        scenes.push_back(arc_scene(arc));
    }
    scenes.push_back(stroke_scene(VG_JOIN_MITER, VG_CAP_BUTT));
    scenes.push_back(stroke_scene(VG_JOIN_ROUND, VG_CAP_ROUND));
    scenes.push_back(stroke_scene(VG_JOIN_BEVEL, VG_CAP_SQUARE));
    scenes.push_back(stroke_scene(VG_JOIN_MITER, VG_CAP_BUTT, {4, 2}, 10));
    for (const VGuint type : {VG_PAINT_TYPE_LINEAR_GRADIENT, VG_PAINT_TYPE_RADIAL_GRADIENT}) {
        for (const VGuint spread : {VG_COLOR_RAMP_SPREAD_PAD, VG_COLOR_RAMP_SPREAD_REPEAT, VG_COLOR_RAMP_SPREAD_REFLECT}) {
            for (const int stops : {2, 4}) {
                scenes.push_back(gradient_scene(type, spread, stops));
            }
        }
    }
    for (const scene &s : scenes) {
        SCOPED_TRACE(s.name);
        vg_gl_world w(vec2(side, side));
        Context &ctx = w.ctx();
        GraphicState env = w.env();
        const float white[4] = {1, 1, 1, 1};
        ctx.vgSetfv(VG_CLEAR_COLOR, 4, white);
        ctx.vgClear(env, 0, 0, side, side);
        s.vg(ctx, env);
        EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
        const auto got = w.read();
        const auto expected = cairo_picture(s);
        int compared = 0;
        int wrong = 0;
        std::string first;
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                if (near_edge(expected, x, y, s.edge)) {
                    continue;
                }
                compared++;
                const auto g = w.at(got, x, y);
                for (int c = 0; c < 3; c++) {
                    if (std::abs(g[c] - expected[(y * side + x) * 4 + c]) > 2) {
                        if (wrong++ == 0) {
                            first = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                                    ": " + std::to_string(g[c]) + " vs " +
                                    std::to_string(expected[(y * side + x) * 4 + c]);
                        }
                        break;
                    }
                }
            }
        }
        EXPECT_GT(compared, side * side / 2);
        EXPECT_EQ(wrong, 0) << "first at " << first;
    }
}

// A setting made before a scene draws, for the stencil comparison.
struct setting {
    std::string name;
    std::function<void(Context &, GraphicState &)> apply;
};

std::vector<setting> stencil_settings() {
    return {
        {"plain", [](Context &, GraphicState &) {}},
        {"two overlapping scissor rectangles",
            [](Context &ctx, GraphicState &env) {
                const VGint rects[8] = {4, 6, 30, 40, 20, 20, 40, 30};
                ctx.vgSetiv(VG_SCISSOR_RECTS, 8, rects);
                ctx.vgSeti(env, VG_SCISSORING, 1);
            }},
        {"masked by a triangle",
            [](Context &ctx, GraphicState &env) {
                auto p = make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH}, {2, 4, 60, 14, 20, 62});
                ctx.vgRenderToMask(env, *p, VG_FILL_PATH, VG_SET_MASK);
                ctx.vgSeti(env, VG_MASKING, 1);
            }},
        {"colour transform", [](Context &ctx, GraphicState &env) {
             const float values[8] = {0.5f, 1, 0.8f, 1, 0.2f, 0, 0.1f, 0};
             ctx.vgSetfv(VG_COLOR_TRANSFORM_VALUES, 8, values);
             ctx.vgSeti(env, VG_COLOR_TRANSFORM, 1);
         }}};
}

// Scenes only the comparison draws: paints and matrices the cairo scenes leave out.
std::vector<scene> stencil_scenes() {
    std::vector<scene> out = {star_scene(VG_EVEN_ODD), star_scene(VG_NON_ZERO), ring_scene(), smooth_scene()};
    for (const std::uint8_t arc : {VG_SCCWARC_TO, VG_LCWARC_TO}) {
        out.push_back(arc_scene(arc));
    }
    out.push_back(gradient_scene(VG_PAINT_TYPE_LINEAR_GRADIENT, VG_COLOR_RAMP_SPREAD_REFLECT, 4));
    // Each pixel blended once, the second fill's count not started from the first's, and the
    // scissor rectangles kept for the stroke after: a translucent star filled twice, then
    // stroked.
    out.push_back({"translucent star", [](Context &ctx, GraphicState &env) {
                       ctx.vgSeti(env, VG_FILL_RULE, static_cast<VGint>(VG_EVEN_ODD));
                       colour_paint(ctx, VG_FILL_PATH, {0.2f, 0.4f, 0.9f, 0.5f});
                       colour_paint(ctx, VG_STROKE_PATH, {0.9f, 0.4f, 0.1f, 1});
                       ctx.vgSetf(VG_STROKE_LINE_WIDTH, 3);
                       auto p = make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO}, star());
                       draw(ctx, env, *p, VG_FILL_PATH);
                       draw(ctx, env, *p, VG_FILL_PATH | VG_STROKE_PATH);
                   },
        nullptr});
    out.push_back(gradient_scene(VG_PAINT_TYPE_RADIAL_GRADIENT, VG_COLOR_RAMP_SPREAD_REPEAT, 4));
    // A repeated 2 x 2 pattern under a rotated, scaled path matrix with a glyph's adjustment.
    out.push_back({"pattern under a matrix", [](Context &ctx, GraphicState &env) {
                       const std::uint32_t h = Object::create<Image>(ctx, env, VG_sRGBA_8888, 2, 2,
                           static_cast<VGbitfield>(VG_IMAGE_QUALITY_NONANTIALIASED));
                       auto tile = std::static_pointer_cast<Image>(ctx.objects.at(h));
                       std::vector<std::uint8_t> texels = {
                           255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
                       tile->vgImageSubData(env, PixelData{texels.data(), 0}, 8, VG_sRGBA_8888, 0, 0, 2, 2);
                       auto paint = make_paint(ctx, VG_FILL_PATH);
                       paint->vgSetParameteri(VG_PAINT_TYPE, static_cast<std::int32_t>(VG_PAINT_TYPE_PATTERN));
                       paint->vgSetParameteri(
                           VG_PAINT_PATTERN_TILING_MODE, static_cast<std::int32_t>(VG_TILE_REPEAT));
                       paint->vgPaintPattern(tile);
                       ctx.vgTranslate(30, 4);
                       ctx.vgRotate(25);
                       ctx.vgScale(1.3f, 0.9f);
                       auto p = make_path(ctx, {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH},
                           {0, 0, 30, 4, 26, 36, -4, 30});
                       ctx.prepare_matrices(0);
                       ctx.set_glyph_adjustment(Point(-3, 2));
                       ctx.apply_pending_state(env);
                       p->vgDrawPath(env, VG_FILL_PATH);
                   },
        nullptr});
    return out;
}

TEST(vg_path_render, stencil_fills_match_the_tessellator) {
    // Each scene under each setting is drawn with every fill tessellated, then again with every
    // fill through the stencil (the mask's too): the pictures agree but on pixels that sit on
    // an edge of the tessellated one.
    const std::vector<scene> scenes = stencil_scenes();
    for (const setting &how : stencil_settings()) {
        for (std::size_t i = 0; i < scenes.size(); i++) {
            const scene &s = scenes[i];
            // Past the plain setting, the even-odd star and the last three (translucent, gradient
            // and pattern paints) show what the setting changes.
            if (how.name != "plain" && i != 0 && i + 3 < scenes.size()) {
                continue;
            }
            SCOPED_TRACE(how.name + ", " + s.name);
            std::vector<std::uint8_t> pictures[2];
            for (const std::uint64_t budget : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0}}) {
                vg_gl_world w(vec2(side, side));
                Context &ctx = w.ctx();
                GraphicState env = w.env();
                ctx.fill_tessellation_budget = budget;
                const float white[4] = {1, 1, 1, 1};
                ctx.vgSetfv(VG_CLEAR_COLOR, 4, white);
                ctx.vgClear(env, 0, 0, side, side);
                how.apply(ctx, env);
                s.vg(ctx, env);
                EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
                pictures[budget == 0] = w.read();
            }
            int differ = 0, inside_edges = 0;
            for (int y = 0; y < side; y++) {
                for (int x = 0; x < side; x++) {
                    const std::size_t at = static_cast<std::size_t>(y * side + x) * 4;
                    if (std::equal(&pictures[0][at], &pictures[0][at] + 4, &pictures[1][at])) {
                        continue;
                    }
                    differ++;
                    inside_edges += !near_edge(pictures[0], x, y, s.edge);
                }
            }
            EXPECT_EQ(inside_edges, 0) << differ << " pixels differ";
            EXPECT_LE(differ, side / 4);
        }
    }
}

// A crafted fill of many lines, in surface coordinates once scaled by (1, scale_y).
struct crafted_fill {
    std::string name;
    std::vector<float> points;
    VGuint rule;
    float scale_y = 1;
    // A scissor rectangle (x, y, width, height), or none when its width is 0.
    std::array<VGint, 4> scissor = {0, 0, 0, 0};
    // Pixels that must be compared and filled (none where even-odd leaves the star hollow).
    int least_filled = 100;
};

// A comb of 16,384 points: 4,095 teeth one unit high and 1,000 long, a unit apart, on a spine
// at x = -10; every tooth crosses the tessellator's sweep line.
std::vector<float> crafted_comb() {
    std::vector<float> out;
    for (int i = 0; i < 4095; i++) {
        const auto y = static_cast<float>(2 * i);
        out.insert(out.end(), {0, y, 1000, y, 1000, y + 1, 0, y + 1});
    }
    out.insert(out.end(), {-10, 8190, -10, 4095, -10, -1, -5, -1});
    return out;
}

// A star of 1,023 lines round a circle of radius 30, each point joined to the `step`th after it
// (prime to 1,023): every line crosses some 2 * step others, and the winding climbs from 1 at
// the rim to `step` in the middle, so even-odd leaves sub-pixel rings and a hollow centre where
// non-zero fills when `step` is even.
std::vector<float> crafted_star(int step) {
    std::vector<float> out;
    for (int i = 0; i < 1023; i++) {
        const double a = 2 * M_PI * static_cast<double>((i * step) % 1023) / 1023;
        out.push_back(static_cast<float>(32 + 30 * std::cos(a)));
        out.push_back(static_cast<float>(32 + 30 * std::sin(a)));
    }
    return out;
}

// The winding number of the closed polygon about (x, y), and whether an edge passes within
// `near` of it.
std::pair<int, bool> winding_at(const std::vector<double> &p, double x, double y, double near) {
    int winding = 0;
    bool close = false;
    const std::size_t n = p.size() / 2;
    for (std::size_t i = 0; i < n; i++) {
        const double ax = p[2 * i], ay = p[2 * i + 1];
        const double bx = p[2 * ((i + 1) % n)], by = p[2 * ((i + 1) % n) + 1];
        if (std::min(ay, by) > y + near || std::max(ay, by) < y - near) {
            continue;
        }
        const double side_of = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        if (ay <= y && by > y && side_of > 0) {
            winding++;
        } else if (ay > y && by <= y && side_of < 0) {
            winding--;
        }
        const double dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
        const double t = length > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / length, 0.0, 1.0) : 0;
        close = close || std::hypot(ax + t * dx - x, ay + t * dy - y) < near;
    }
    return {winding, close};
}

TEST(vg_path_render, crafted_fills_of_many_lines_cover_what_the_fill_rule_says) {
    // The estimate sends these fills past the tessellator; the picture is checked at each
    // pixel's centre against the winding computed here, but for centres within 1/20 of a pixel
    // of an edge.
    const std::vector<crafted_fill> fills = {
        {"comb, non-zero", crafted_comb(), VG_NON_ZERO, 4},
        {"comb, even-odd, scissored", crafted_comb(), VG_EVEN_ODD, 4, {10, 3, 40, 30}},
        {"even star, even-odd", crafted_star(122), VG_EVEN_ODD, 1, {0, 0, 0, 0}, 0},
        {"even star, non-zero", crafted_star(122), VG_NON_ZERO},
        {"even star, non-zero, scissored", crafted_star(122), VG_NON_ZERO, 1, {10, 12, 30, 28}},
        {"odd star, even-odd", crafted_star(125), VG_EVEN_ODD},
    };
    const std::array<int, 3> paint = {204, 26, 51};
    for (const crafted_fill &f : fills) {
        SCOPED_TRACE(f.name);
        const std::uint32_t size = static_cast<std::uint32_t>(f.points.size() / 2);
        EXPECT_GT(tessellation_cost(f.points.data(), &size, 1, tessellation_budget), tessellation_budget);
        vg_gl_world w(vec2(side, side));
        Context &ctx = w.ctx();
        GraphicState env = w.env();
        const float white[4] = {1, 1, 1, 1};
        ctx.vgSetfv(VG_CLEAR_COLOR, 4, white);
        ctx.vgClear(env, 0, 0, side, side);
        if (f.scissor[2] > 0) {
            ctx.vgSetiv(VG_SCISSOR_RECTS, 4, f.scissor.data());
            ctx.vgSeti(env, VG_SCISSORING, 1);
        }
        ctx.vgSeti(env, VG_FILL_RULE, static_cast<VGint>(f.rule));
        colour_paint(ctx, VG_FILL_PATH, {0.8f, 0.1f, 0.2f, 1});
        std::vector<std::uint8_t> segments(size, VG_LINE_TO);
        segments[0] = VG_MOVE_TO;
        segments.push_back(VG_CLOSE_PATH);
        auto p = make_path(ctx, segments, f.points);
        ctx.vgScale(1, f.scale_y);
        draw(ctx, env, *p, VG_FILL_PATH);
        EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
        const auto got = w.read();

        std::vector<double> surface(f.points.begin(), f.points.end());
        for (std::size_t i = 1; i < surface.size(); i += 2) {
            surface[i] *= f.scale_y;
        }
        int compared = 0, filled = 0, wrong = 0;
        std::string first;
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                const auto [winding, close] = winding_at(surface, x + 0.5, y + 0.5, 0.05);
                if (close) {
                    continue;
                }
                const bool scissored = f.scissor[2] > 0 && (x < f.scissor[0] || x >= f.scissor[0] + f.scissor[2] ||
                                                               y < f.scissor[1] || y >= f.scissor[1] + f.scissor[3]);
                const bool inside = !scissored && (f.rule == VG_EVEN_ODD ? winding % 2 != 0 : winding != 0);
                compared++;
                filled += inside;
                const auto g = w.at(got, x, y);
                for (int c = 0; c < 3; c++) {
                    if (std::abs(g[c] - (inside ? paint[c] : 255)) > 2) {
                        if (wrong++ == 0) {
                            first = std::to_string(x) + "," + std::to_string(y) + " winding " +
                                    std::to_string(winding) + " channel " + std::to_string(c) + ": " +
                                    std::to_string(g[c]);
                        }
                        break;
                    }
                }
            }
        }
        EXPECT_GT(compared, side * side / 2);
        EXPECT_GE(filled, f.least_filled);
        EXPECT_GT(compared - filled, 100);
        EXPECT_EQ(wrong, 0) << "first at " << first;
    }
}

}  // namespace
}  // namespace ulmaro::test
