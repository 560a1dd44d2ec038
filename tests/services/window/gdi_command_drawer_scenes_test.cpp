// Scenes of stored commands drawn by the drawer through the OpenGL driver on llvmpipe, beside
// cairo's rendering of the same scene: rectangles and clipping, XOR, blending, lines, polygon
// outlines, masked, tiled and source-size blits. Channels must agree within 2, on all but 0.5%
// of the pixels.

#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/gdi_store.h"
#include "support/guest_bitmap_record.h"
#include "support/immediate_ogl_driver.h"

#include <cairo/cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ulmaro::epoc {
namespace {

// The size is shared by the GL target, the cairo surface and every pixel loop. W divides by 4, so
// the stripes meet with no leftover column.
constexpr int W = 128;
constexpr int H = 96;
// Both pictures start from this colour. Pixels that no command touches are compared too, so the
// two sides must clear to the same value.
constexpr std::uint8_t background[3] = {51, 102, 153};

// One drawer over a list of commands.
struct pass {
    // The position is in window units and is added before scaling: with position (3, 2) and scale
    // 2, window point (0, 0) lands on target pixel (6, 4).
    vec2 position;
    float scale = 1.0f;
    std::vector<gdi_store_command> commands;
};

using painter = std::function<void(cairo_t *)>;

// Colour components run from 0 to 255, as the store keeps them; the area is in window units.
gdi_store_command fill(gdi_store_command_kind kind, std::uint32_t r, std::uint32_t g, std::uint32_t b,
    std::uint32_t a, rect area) {
    return gdi_store_command::rect_fill(kind, {{r, g, b, a}}, area);
}

gdi_store_command line(vec2 a, vec2 b, vec2 pen, std::uint32_t r, std::uint32_t g, std::uint32_t bl) {
    gdi_store_command c;
    c.kind = gdi_store_command_kind::line;
    // In order: opaque colour, pen style 1 (solid), the two end points and the pen size. Both end
    // pixels belong to the line.
    c.payload.line = {{{r, g, bl, 255}}, 1, a, b, pen};
    return c;
}

// Guest records by address; a mask address of 0 is none.
gdi_store_command blit(std::uint32_t source, std::uint32_t mask, rect dest, rect source_rect, std::uint32_t flags) {
    gdi_store_command c;
    c.kind = gdi_store_command_kind::bitmap_blit;
    gdi_bitmap_ref s;
    s.address = source;
    gdi_bitmap_ref m;
    m.address = mask;
    // Both record flags are set on each blit, also when the mask address is 0, so the addresses
    // are read as guest records and not as server objects.
    c.payload.bitmap_blit = {s, m, dest, source_rect, 0, 0, flags | blit_source_is_record | blit_mask_is_record};
    return c;
}

// cairo takes components from 0 to 1, while the scenes give them from 0 to 255 to match the
// commands.
void set_rgb(cairo_t *cr, double r, double g, double b) { cairo_set_source_rgb(cr, r / 255, g / 255, b / 255); }

// The rectangle goes through the current transform, clip and operator of the context, so the same
// call serves scaled, clipped and exclusion scenes. It leaves its colour behind as the source.
void cairo_fill_rect(cairo_t *cr, double r, double g, double b, double x, double y, double w, double h) {
    set_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Four vertical stripes under the blending scenes, as commands and in cairo.
const std::uint32_t stripes[4][3] = {{255, 0, 0}, {0, 200, 0}, {30, 60, 200}, {250, 250, 250}};
// The stripes go in first, so that the XOR and blend commands after them meet four known
// destinations. With W = 128 they start at x = 0, 32, 64 and 96 and cover the whole target.
void add_stripes(std::vector<gdi_store_command> &out) {
    for (int i = 0; i < 4; i++) {
        out.push_back(fill(gdi_store_command_kind::fill_rect, stripes[i][0], stripes[i][1], stripes[i][2], 255,
            {i * W / 4, 0, W / 4, H}));
    }
}
// Must be called before the operator is changed, as the stripes are meant to replace the
// background and not to combine with it.
void paint_stripes(cairo_t *cr) {
    for (int i = 0; i < 4; i++) {
        cairo_fill_rect(cr, stripes[i][0], stripes[i][1], stripes[i][2], i * W / 4, 0, W / 4, H);
    }
}

class drawer_scenes : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: gl and driver refer into host, and
    // the cache holds a pointer to the memory of records, so neither host nor records may move
    // below its users.
    test::immediate_gl_host host{vec2(W, H), "drawer_scenes"};
    test::headless_gl &gl = host.gl;
    test::immediate_ogl_driver &driver = host.driver;
    test::bitmap_record_store records;
    // The cache gets no store port. The scenes name bitmaps by guest address alone, and those are
    // read through records.memory.
    bitmap_cache cache{nullptr, epoc94, &records.memory};

    // Guest rows from the top, RGBA.
    std::vector<std::uint8_t> render(const std::vector<pass> &passes) {
        // One builder collects the clear and all passes, so the passes paint over each other in
        // list order and reach the driver as a single submission.
        drivers::graphics_command_builder b;
        b.set_swapchain_size(vec2(W, H));
        b.bind_bitmap(0);
        b.set_viewport(rect(0, 0, W, H));
        b.clear({background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1, 1, 0}, 7);
        // Feature 3 is what the drawer turns on around its blending. A plain fill emits no feature
        // command, so its state has to be known before the first pass.
        b.set_feature(3, false);
        for (const auto &p : passes) {
            // The drawing clip covers the target, in position-shifted window units.
            const common::region whole{{rect(0, 0, static_cast<std::int32_t>(W / p.scale),
                static_cast<std::int32_t>(H / p.scale))}};
            // Position and scale are fixed when a drawer is built, so each pass needs its own. A
            // clip reset goes back to the clip given here; at scale 2 it is 64 by 48 window units,
            // which is the full 128 by 96 target.
            gdi_command_drawer drawer(&driver, &b, &cache, 1, p.position, p.scale, whole, false);
            for (const auto &c : p.commands) {
                drawer.draw_command(c);
            }
        }
        // Taking the list out of the builder ends recording. It has to be submitted before the
        // screen is read, or the read would show a target without these commands.
        drivers::graphics_command_list list = b.retrieve_command_list();
        driver.submit_command_list(list);
        const auto gl_rows = gl.read_screen();
        std::vector<std::uint8_t> rows(gl_rows.size());
        for (int y = 0; y < H; y++) {
            // GL hands rows back from the bottom up, so they are turned over here: row 0 of the
            // result comes from GL row 95. cairo's rows already start at the top.
            std::memcpy(&rows[y * W * 4], &gl_rows[(H - 1 - y) * W * 4], W * 4);
        }
        return rows;
    }

    // cairo's picture on the same background, without antialiasing, as RGBA rows.
    static std::vector<std::uint8_t> reference(const painter &paint) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
        cairo_t *cr = cairo_create(surface);
        // With antialiasing a partly covered edge pixel would get a mixed colour and miss the
        // tolerance of 2. Without it a pixel is either painted or left alone, as on the GL side.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        set_rgb(cr, background[0], background[1], background[2]);
        cairo_paint(cr);
        paint(cr);
        cairo_destroy(cr);
        // cairo may hold back drawing, so the surface has to be flushed before its bytes are read
        // directly.
        cairo_surface_flush(surface);
        const unsigned char *bytes = cairo_image_surface_get_data(surface);
        // cairo chooses the row length, which may exceed W * 4, so source rows are stepped by the
        // stride while the result is packed tightly.
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<std::uint8_t> rows(W * H * 4);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                std::uint32_t p;
                // An RGB24 pixel is a 32-bit word in the machine's own byte order with red in bits
                // 16 to 23. Copying it into an integer and shifting gives the right channels on
                // either byte order; its top byte carries nothing, hence the fixed 255.
                std::memcpy(&p, bytes + y * stride + x * 4, 4);
                rows[(y * W + x) * 4 + 0] = (p >> 16) & 0xFF;
                rows[(y * W + x) * 4 + 1] = (p >> 8) & 0xFF;
                rows[(y * W + x) * 4 + 2] = p & 0xFF;
                rows[(y * W + x) * 4 + 3] = 255;
            }
        }
        // The byte pointer belongs to the surface, so the surface may go only after the last pixel
        // has been copied out.
        cairo_surface_destroy(surface);
        return rows;
    }

    // Binary PPM holds three bytes a pixel, so the alpha byte is skipped. The stream is opened as
    // binary to keep byte values equal to a newline from being translated.
    static void write_ppm(const std::string &name, const std::vector<std::uint8_t> &rgba) {
        std::ofstream out(std::string(::testing::TempDir()) + name + ".ppm", std::ios::binary);
        out << "P6\n" << W << " " << H << "\n255\n";
        for (int i = 0; i < W * H; i++) {
            out.write(reinterpret_cast<const char *>(&rgba[i * 4]), 3);
        }
    }

    // Draws the scene both ways, counts the pixels that differ and fails once when too many do.
    // Alpha is left out of the comparison.
    void expect_scene(const char *name, const std::vector<pass> &passes, const painter &paint) {
        const auto got = render(passes);
        const auto want = reference(paint);
        int off = 0;
        std::string first;
        for (int i = 0; i < W * H; i++) {
            for (int c = 0; c < 3; c++) {
                // The bytes are promoted to int before the subtraction, so a negative difference
                // is kept: 10 against 13 gives -3 and counts as off, while 10 against 12 still
                // passes.
                if (std::abs(got[i * 4 + c] - want[i * 4 + c]) > 2) {
                    // Only the first five differing pixels are spelled out, which keeps the
                    // message readable when a whole shape is misplaced.
                    if (off < 5) {
                        first += " (" + std::to_string(i % W) + "," + std::to_string(i / W) + ") channel " +
                                 std::to_string(c) + " is " + std::to_string(got[i * 4 + c]) + " not " +
                                 std::to_string(want[i * 4 + c]) + ";";
                    }
                    off++;
                    // Leaving after the first bad channel counts a pixel once, even when all three
                    // channels are wrong.
                    break;
                }
            }
        }
        // Integer division makes the limit 12288 / 200 = 61 pixels. That leaves room for a few
        // pixels of a slanted line to fall differently, but not for a shape of any size to be
        // missing.
        EXPECT_LE(off, W * H / 200) << name << ": " << off << " pixels differ, first" << first;
        // HasFailure covers the whole running test, so after one scene has failed, the scenes that
        // follow it in the same test are written out as well.
        if (::testing::Test::HasFailure()) {
            write_ppm(std::string("drawer_") + name + "_ours", got);
            write_ppm(std::string("drawer_") + name + "_cairo", want);
        }
    }
};

TEST_F(drawer_scenes, rectangles_and_clipping) {
    using k = gdi_store_command_kind;
    gdi_store_command clip;
    clip.kind = k::clip_to_rect;
    // The blue fill spans x 15 to 45, but only 20 to 30 by 0 to 10 may show. With the pass's
    // position and scale that is target pixel (46, 4), 20 by 20.
    clip.payload.clip_rect = {{20, 0, 10, 10}};
    gdi_store_command reset;
    reset.kind = k::clip_reset;
    // The green rectangle overlaps the red one and must cover it. The yellow one lies outside the
    // clip, so it appears only if the reset has taken effect.
    const std::vector<pass> passes = {{{3, 2}, 2.0f,
        {fill(k::fill_rect, 220, 30, 30, 255, {0, 0, 10, 8}), fill(k::fill_rect, 30, 220, 30, 255, {6, 4, 12, 10}),
            clip, fill(k::fill_rect, 30, 30, 220, 255, {15, 0, 30, 30}), reset,
            fill(k::fill_rect, 240, 240, 0, 255, {30, 20, 5, 5})}}};
    expect_scene("rects", passes, [](cairo_t *cr) {
        // Scale comes before translate, so that the shift is itself scaled, as the drawer does it:
        // the origin lands on (6, 4). The other way round it would land on (3, 2).
        cairo_scale(cr, 2, 2);
        cairo_translate(cr, 3, 2);
        cairo_fill_rect(cr, 220, 30, 30, 0, 0, 10, 8);
        cairo_fill_rect(cr, 30, 220, 30, 6, 4, 12, 10);
        // Save and restore bound the clip to the one blue fill, the counterpart of the clip and
        // reset commands.
        cairo_save(cr);
        cairo_rectangle(cr, 20, 0, 10, 10);
        cairo_clip(cr);
        cairo_fill_rect(cr, 30, 30, 220, 15, 0, 30, 30);
        cairo_restore(cr);
        cairo_fill_rect(cr, 240, 240, 0, 30, 20, 5, 5);
    });
}

TEST_F(drawer_scenes, xor_and_alpha_blended_rectangles) {
    using k = gdi_store_command_kind;
    std::vector<gdi_store_command> xor_commands;
    add_stripes(xor_commands);
    // XOR with white inverts what is beneath: the red stripe (255, 0, 0) turns into (0, 255, 255).
    xor_commands.push_back(fill(k::xor_rect, 255, 255, 255, 255, {4, 4, 60, 20}));
    // Magenta crosses all four stripes and inverts red and blue only, so the green stripe (0, 200,
    // 0) becomes (255, 200, 255).
    xor_commands.push_back(fill(k::xor_rect, 255, 0, 255, 255, {20, 30, 90, 40}));
    // Exclusion is colour + destination - 2 x colour x destination, the same formula.
    expect_scene("xor", {{{}, 1.0f, xor_commands}}, [](cairo_t *cr) {
        paint_stripes(cr);
        // With a full component the formula gives the inverse, as 255 + 30 - 2 x 30 = 225 = 255 -
        // 30; with a zero component the destination stays as it was.
        cairo_set_operator(cr, CAIRO_OPERATOR_EXCLUSION);
        cairo_fill_rect(cr, 255, 255, 255, 4, 4, 60, 20);
        cairo_fill_rect(cr, 255, 0, 255, 20, 30, 90, 40);
    });

    std::vector<gdi_store_command> blend_commands;
    add_stripes(blend_commands);
    blend_commands.push_back(fill(k::blend_rect, 255, 255, 255, 128, {10, 10, 50, 20}));
    // The two blended areas share x 40 to 60 by y 20 to 30. There the blue mixes with the result
    // of the white, so the order of the commands shows in the picture.
    blend_commands.push_back(fill(k::blend_rect, 0, 0, 255, 64, {40, 20, 70, 60}));
    expect_scene("blend", {{{}, 1.0f, blend_commands}}, [](cairo_t *cr) {
        paint_stripes(cr);
        // cairo takes the colour unmultiplied and applies alpha itself. White at 128 over the red
        // stripe lifts green and blue from 0 to 128.
        cairo_set_source_rgba(cr, 1, 1, 1, 128 / 255.0);
        cairo_rectangle(cr, 10, 10, 50, 20);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0, 0, 1, 64 / 255.0);
        cairo_rectangle(cr, 40, 20, 70, 60);
        cairo_fill(cr);
    });
}

TEST_F(drawer_scenes, lines_and_polygon_outlines) {
    // Scale and pen size vary apart from each other here: straight lines with a thin and a thick
    // pen at scale 2, then slanted ones at scale 1.
    const std::vector<pass> passes = {
        {{}, 2.0f,
            {line({2, 3}, {40, 3}, {1, 1}, 250, 250, 0), line({5, 6}, {5, 28}, {1, 1}, 0, 250, 250),
                line({10, 20}, {40, 20}, {2, 2}, 250, 0, 250)}},
        {{}, 1.0f, {line({50, 50}, {120, 70}, {1, 1}, 255, 255, 255), line({60, 90}, {110, 8}, {3, 3}, 0, 0, 0)}},
    };
    // From the pixel rule: window pixel x spans [x s, (x + 1) s) of the target and a line runs
    // through its pixels' centres. A straight line is the pen's rectangle swept between the
    // centres of its end pixels, scaled; a slanted one is one target pixel wide, between the
    // centres of the target pixels its ends map to.
    expect_scene("lines", passes, [](cairo_t *cr) {
        // The ends have their centres at 2.5 x 2 = 5 and 40.5 x 2 = 81, and the pen reaches 1
        // either way, so x runs from 4 to 82, a width of 78.
        cairo_fill_rect(cr, 250, 250, 0, 4, 6, 78, 2);    // (2..40, 3) at scale 2
        cairo_fill_rect(cr, 0, 250, 250, 10, 12, 2, 46);  // (5, 6..28) at scale 2
        cairo_fill_rect(cr, 250, 0, 250, 19, 39, 64, 4);  // (10..40, 20), pen 2, at scale 2
        // Butt caps end the stroke at the given centres; other caps would add pixels beyond them.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_width(cr, 1);
        const auto centres = [cr](double r, double g, double b, double x0, double y0, double x1, double y1) {
            set_rgb(cr, r, g, b);
            cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
            cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
            cairo_stroke(cr);
        };
        centres(255, 255, 255, 50, 50, 120, 70);
        // The command asks for a 3 by 3 pen, yet the reference stays one pixel wide, because the
        // pen size has no effect on a slanted line.
        centres(0, 0, 0, 60, 90, 110, 8);
    });

    // The first point is repeated to close the shape. The outline joins only the points it is
    // given, and the cairo path below is not closed either.
    const vec2 outline[] = {{10, 10}, {60, 17}, {40, 50}, {10, 10}};
    const vec2 triangle[] = {{10, 5}, {25, 25}, {3, 20}, {10, 5}};
    const std::vector<pass> shapes = {
        {{}, 1.0f, {gdi_store_command::polygon({{255, 255, 255, 255}}, 1, outline, 4)}},
        {{30, 0}, 2.0f, {gdi_store_command::polygon({{255, 200, 0, 255}}, 1, triangle, 4)}},
    };
    expect_scene("polygons", shapes, [&](cairo_t *cr) {
        // The context is left unscaled and path() maps the points itself; scaling the context
        // would widen the one-pixel stroke along with them.
        cairo_set_line_width(cr, 1);
        // Through the centres of the target pixels the points map to.
        const auto path = [cr](const vec2 *points, int n, double scale, vec2 shift) {
            for (int i = 0; i < n; i++) {
                const double x = std::trunc((points[i].x + shift.x) * scale) + 0.5;
                const double y = std::trunc((points[i].y + shift.y) * scale) + 0.5;
                i ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
            }
            cairo_stroke(cr);
        };
        set_rgb(cr, 255, 255, 255);
        path(outline, 4, 1, {});
        set_rgb(cr, 255, 200, 0);
        path(triangle, 4, 2, {30, 0});
    });
}

TEST_F(drawer_scenes, masked_tiled_and_source_size_blits) {
    // A 16x16 colour ramp in 24 bits (bytes blue, green, red), a checker mask of one bit per
    // pixel, a grey ramp mask and an 8x8 tile of 32 bits.
    std::vector<std::uint8_t> ramp(16 * 48);
    // A row of 16 one-bit pixels needs 2 bytes but takes up 4 here, hence the row step of 4 below.
    std::vector<std::uint8_t> checker(16 * 4);
    std::vector<std::uint8_t> grey(16 * 16);
    std::vector<std::uint8_t> tile(8 * 32);
    // These formulas feed both the guest bytes and the cairo images, so the two sides cannot drift
    // apart. Each result fits a byte: the ramp peaks at 240 and the grey at 15 x 16 + 15 = 255.
    const auto ramp_rgb = [](int x, int y) { return std::array<int, 3>{x * 16, y * 16, 128}; };
    const auto checked = [](int x, int y) { return (x / 4 + y / 4) % 2 == 0; };
    const auto grey_at = [](int x, int y) { return x * 16 + y; };
    const auto tile_rgb = [](int x, int y) {
        return (x < 4) != (y < 4) ? std::array<int, 3>{250, 120, 0} : std::array<int, 3>{20, 20, 90};
    };
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            const auto c = ramp_rgb(x, y);
            ramp[y * 48 + x * 3 + 0] = static_cast<std::uint8_t>(c[2]);
            ramp[y * 48 + x * 3 + 1] = static_cast<std::uint8_t>(c[1]);
            ramp[y * 48 + x * 3 + 2] = static_cast<std::uint8_t>(c[0]);
            if (checked(x, y)) {
                // The lowest bit is the leftmost pixel: x = 9 in row 0 sets bit 1 of byte 1.
                checker[y * 4 + x / 8] |= static_cast<std::uint8_t>(1u << (x % 8));
            }
            grey[y * 16 + x] = static_cast<std::uint8_t>(grey_at(x, y));
        }
    }
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            const auto c = tile_rgb(x, y);
            const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[1]),
                static_cast<std::uint8_t>(c[0]), 0};
            std::memcpy(&tile[y * 32 + x * 4], bgra, 4);
        }
    }
    // The numbers are width, height, display mode and bits per pixel, and the bytes must be laid
    // out to match them.
    const std::uint32_t source = records.make({16, 16, 8, 24}, ramp);
    const std::uint32_t flat_mask = records.make({16, 16, 1, 1}, checker);
    const std::uint32_t grey_mask = records.make({16, 16, 4, 8}, grey);
    // Display mode 11 leaves its top byte out: the zero alpha above must not show.
    const std::uint32_t pattern = records.make({8, 8, 11, 32}, tile);

    // A destination size of 0 with an empty source rect takes the bitmap's own 16 by 16. The three
    // masked blits start 20 units apart, so they never touch.
    const std::vector<pass> passes = {{{}, 2.0f,
        {blit(source, flat_mask, {2, 2, 0, 0}, {}, 0), blit(source, flat_mask, {22, 2, 0, 0}, {}, blit_invert_mask),
            blit(source, grey_mask, {42, 2, 0, 0}, {}, 0),
            blit(source, 0, {2, 22, 24, 20}, {0, 0, 24, 20}, blit_at_source_size),
            blit(pattern, 0, {30, 24, 30, 20}, {0, 0, 30, 20}, blit_tile)}}};

    // Builds a cairo surface from a function of the pixel position. The caller owns the surface
    // and must destroy it.
    const auto image = [](int w, int h, cairo_format_t format, const std::function<std::uint32_t(int, int)> &at) {
        cairo_surface_t *s = cairo_image_surface_create(format, w, h);
        cairo_surface_flush(s);
        unsigned char *bytes = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const std::uint32_t v = at(x, y);
                if (format == CAIRO_FORMAT_A8) {
                    bytes[y * stride + x] = static_cast<unsigned char>(v);
                } else {
                    std::memcpy(bytes + y * stride + x * 4, &v, 4);
                }
            }
        }
        // cairo has to be told that its bytes were changed from outside, or it may go on using
        // what it had cached.
        cairo_surface_mark_dirty(s);
        return s;
    };
    const auto xrgb = [](std::array<int, 3> c) { return std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2]; };
    cairo_surface_t *ramp_image = image(16, 16, CAIRO_FORMAT_RGB24, [&](int x, int y) { return xrgb(ramp_rgb(x, y)); });
    cairo_surface_t *checker_mask =
        image(16, 16, CAIRO_FORMAT_A8, [&](int x, int y) { return checked(x, y) ? 255u : 0u; });
    cairo_surface_t *inverted_mask =
        image(16, 16, CAIRO_FORMAT_A8, [&](int x, int y) { return checked(x, y) ? 0u : 255u; });
    cairo_surface_t *grey_image = image(16, 16, CAIRO_FORMAT_A8, [&](int x, int y) { return grey_at(x, y); });
    cairo_surface_t *tile_image = image(8, 8, CAIRO_FORMAT_RGB24, [&](int x, int y) { return xrgb(tile_rgb(x, y)); });

    expect_scene("blits", passes, [&](cairo_t *cr) {
        cairo_scale(cr, 2, 2);
        const auto masked = [cr, ramp_image](cairo_surface_t *mask, double x, double y) {
            cairo_set_source_surface(cr, ramp_image, x, y);
            // At scale 2 each bitmap pixel must become a sharp 2 by 2 block. The filter belongs to
            // the current source, so it is set again after each new source surface.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_pattern_t *m = cairo_pattern_create_for_surface(mask);
            cairo_pattern_set_filter(m, CAIRO_FILTER_NEAREST);
            cairo_matrix_t at;
            // A pattern matrix maps user space to pattern space, hence the minus signs: user point
            // (22, 2) has to read mask pixel (0, 0).
            cairo_matrix_init_translate(&at, -x, -y);
            cairo_pattern_set_matrix(m, &at);
            cairo_mask(cr, m);
            cairo_pattern_destroy(m);
        };
        masked(checker_mask, 2, 2);
        masked(inverted_mask, 22, 2);
        masked(grey_image, 42, 2);
        // The source rect is larger than the bitmap: white where it does not reach.
        cairo_fill_rect(cr, 255, 255, 255, 2, 22, 24, 20);
        // The ramp covers 16 by 16 of the 24 by 20 white area, leaving 8 columns on the right and
        // 4 rows below it white.
        cairo_set_source_surface(cr, ramp_image, 2, 22);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 2, 22, 16, 16);
        cairo_fill(cr);
        cairo_set_source_surface(cr, tile_image, 30, 24);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        // The tile repeats from the destination's corner. An area of 30 by 20 holds 3.75 by 2.5
        // tiles, so cut tiles at the right and bottom are compared too.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
        cairo_rectangle(cr, 30, 24, 30, 20);
        cairo_fill(cr);
    });
    // The painter captures these surfaces and runs inside expect_scene, so they can be released
    // only after it returns.
    for (auto *s : {ramp_image, checker_mask, inverted_mask, grey_image, tile_image}) {
        cairo_surface_destroy(s);
    }
}

} // namespace
} // namespace ulmaro::epoc
