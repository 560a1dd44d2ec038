// Shape opcodes and their rasterisers: the exact command lists of small cases, and random
// polygons, ellipses and thick polylines against cairo's aliased rendering of the same paths.

#include "services/window/recording_shape_context.h"
#include "support/byte_writer.h"

#include <cairo/cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace ulmaro::epoc {
namespace {

using ulmaro::test::byte_writer;
using test::recording_shape_context;
using kind = gdi_store_command_kind;

// The box travels as two corners, left, top, right and bottom, in 16 bytes, not as a position and
// a size.
std::vector<std::uint8_t> rect_payload(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return byte_writer{}.s32(l).s32(t).s32(r).s32(b).data;
}

// Writes an 8-byte header of count and fill rule, then 8 bytes for each point. Passing `count`
// puts a number into the header that differs from the points that follow, which is how the tests
// build records that claim more than they carry.
std::vector<std::uint8_t> polygon_payload(const std::vector<vec2> &points, std::int32_t rule,
    std::optional<std::int32_t> count = std::nullopt) {
    byte_writer w;
    w.s32(count.value_or(static_cast<std::int32_t>(points.size()))).s32(rule);
    for (const auto &p : points) {
        w.s32(p.x).s32(p.y);
    }
    return w.data;
}

// The header takes 16 bytes: the count, a zero word and the start point. The count covers only
// `points`, so the start point is extra to it; draw_polyline leaves it out and
// draw_polyline_continued puts it first.
std::vector<std::uint8_t> polyline_payload(vec2 start, const std::vector<vec2> &points) {
    byte_writer w;
    w.s32(static_cast<std::int32_t>(points.size())).s32(0).s32(start.x).s32(start.y);
    for (const auto &p : points) {
        w.s32(p.x).s32(p.y);
    }
    return w.data;
}

TEST(window_shapes, square_fills_four_rows_with_either_rule) {
    const std::vector<vec2> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // A square that does not cross itself is wound once inside, so the nonzero and the even-odd
    // rule must give the same rows.
    for (bool winding : {true, false}) {
        recording_shape_context ctx;
        fill_polygon(ctx, square.data(), square.size(), winding, {{1, 2, 3, 255}}, nullptr);
        // The far edges are exclusive: corners at 0 and 4 fill rows 0 to 3 and columns 0 to 3,
        // with one rect for each row.
        const std::vector<rect> expected = {{0, 0, 4, 1}, {0, 1, 4, 1}, {0, 2, 4, 1}, {0, 3, 4, 1}};
        EXPECT_EQ(ctx.fill_rects(), expected) << winding;
        EXPECT_EQ(ctx.commands[0].payload.rect_fill.colour, (gdi_colour{{1, 2, 3, 255}}));
    }
}

TEST(window_shapes, star_centre_is_filled_by_the_winding_rule_only) {
    // A pentagram: its centre is wound twice.
    std::vector<vec2> star;
    for (int k = 0; k < 5; k++) {
        // Each step turns by 4/5 of pi, 144 degrees, and so skips one of the five tips. Five steps
        // make 720 degrees, two full turns round (50, 50). That is nonzero for the winding rule
        // and even for the other one.
        const double a = -M_PI / 2 + k * 4 * M_PI / 5;
        star.push_back({static_cast<std::int32_t>(std::lround(50 + 40 * std::cos(a))),
            static_cast<std::int32_t>(std::lround(50 + 40 * std::sin(a)))});
    }
    // Looks for a span on row 50 that contains column 50. right() is exclusive, hence the strict
    // comparison on that side.
    const auto covers_centre = [&](bool winding) {
        recording_shape_context ctx;
        fill_polygon(ctx, star.data(), star.size(), winding, {}, nullptr);
        for (const auto &r : ctx.fill_rects()) {
            if (r.top.y == 50 && r.top.x <= 50 && r.right() > 50) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(covers_centre(true));
    EXPECT_FALSE(covers_centre(false));
}

TEST(window_shapes, rows_and_spans_are_cut_to_the_part_of_the_window_on_the_screen) {
    recording_shape_context ctx;
    ctx.size_ = {10, 10};
    // All three points have a negative y, so with the origin at zero no row of the window is
    // touched. The same points are used again below with a moved origin.
    const std::vector<vec2> above = {{0, -20}, {5, -20}, {5, -12}};
    fill_polygon(ctx, above.data(), above.size(), true, {}, nullptr);
    EXPECT_TRUE(ctx.commands.empty());

    // Rows 8 and 9 are inside; the span, reaching far beyond, is cut to the window.
    const std::vector<vec2> tall = {{-5, 8}, {500, 8}, {500, 40}, {-5, 40}};
    fill_polygon(ctx, tall.data(), tall.size(), true, {}, nullptr);
    // Columns -5 to 500 shrink to 0 to 10, and of the rows 8 to 39 only 8 and 9 lie in a window
    // ten rows high.
    EXPECT_EQ(ctx.fill_rects(), (std::vector<rect>{{0, 8, 10, 1}, {0, 9, 10, 1}}));

    // The origin moves the window's rows in context coordinates.
    recording_shape_context moved;
    moved.size_ = {10, 10};
    moved.origin_ = {0, 20};
    fill_polygon(moved, above.data(), above.size(), true, {}, nullptr);
    // The triangle is eight rows high, -20 to -13, and lands on rows 0 to 7. Its slanted side
    // meets the upright one at the bottom, so the last row is at most 5/8 of a pixel wide and
    // gives no rect.
    EXPECT_EQ(moved.fill_rects().size(), 7u) << "the last row's span is empty";
    EXPECT_EQ(moved.fill_rects().front(), (rect{0, 0, 5, 1})) << "row -20 lands on window row 0";

    // A window four million rows tall, of which the screen shows the rows 100..307 (it stands
    // at y -100 on a 176x208 screen): one triangle over all of it fills those rows only.
    recording_shape_context tall_window;
    tall_window.size_ = {176, 4000000};
    // The raster rect is a position and a size in window coordinates: 208 rows from row 100, so
    // the last one is 307. It limits the fill separately from size_, which stays four million rows
    // tall.
    tall_window.raster_ = rect(0, 100, 176, 208);
    tall_window.brush_style_ = 1;
    tall_window.pen_style_ = 0;
    // The slanted side has moved right by only 176 * 307 / 4000000, about 0.01 pixel, at row 307.
    // No visible row has an empty span, so the count must be exactly 208.
    const std::vector<vec2> triangle = {{0, 0}, {176, 0}, {176, 4000000}};
    EXPECT_EQ(shapes::draw_polygon(tall_window, polygon_payload(triangle, 0)), 0);
    const auto rows = tall_window.fill_rects();
    // Asserted, not merely expected, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(rows.size(), 208u);
    EXPECT_EQ(rows.front().top.y, 100);
    EXPECT_EQ(rows.back().top.y, 307);
}

TEST(window_shapes, pens_of_two_to_the_thirty_and_wider_draw_exactly) {
    // Wider than the 32-bit span width: the pen covers the whole window rather than vanishing.
    recording_shape_context widest;
    widest.size_ = {40, 30};
    // The width alone sets the stroke's thickness and its reach beyond the ends. The segment
    // covers only rows 10 to 12, yet rows 0 to 29 must all be filled in spite of the pen height of
    // 1.
    widest.pen_size_ = {std::numeric_limits<std::int32_t>::max(), 1};
    const std::vector<vec2> down = {{20, 10}, {20, 12}};
    stroke_points(widest, down.data(), down.size());
    std::vector<rect> whole;
    for (std::int32_t y = 0; y < 30; y++) {
        whole.push_back({0, y, 40, 1});
    }
    EXPECT_EQ(widest.fill_rects(), whole);

    // A pen of 2^30 reaching half its width beyond the end of a segment that ends 2^29 left of
    // the window: the cap stops exactly at column 60, where float arithmetic let it drift.
    recording_shape_context capped;
    capped.size_ = {100, 20};
    capped.pen_size_ = {1 << 30, 1 << 30};
    // Half the pen is 2^29, so the cap ends at -2^29 + 60 + 2^29 = 60. A 32-bit float just below
    // 2^29 moves in steps of 32 and cannot hold the 60 exactly, so this end point shows any loss
    // of precision.
    const std::vector<vec2> across = {{-(1 << 29) + 50, 10}, {-(1 << 29) + 60, 10}};
    stroke_points(capped, across.data(), across.size());
    const auto rows = capped.fill_rects();
    ASSERT_EQ(rows.size(), 20u);
    for (const rect &r : rows) {
        EXPECT_EQ(r.top.x, 0);
        EXPECT_EQ(r.size.x, 60) << "row " << r.top.y;
    }
}

TEST(window_shapes, rect_in_xor_mode_sends_its_edges) {
    recording_shape_context ctx;
    ctx.draw_mode_ = 1;
    ctx.brush_style_ = 1;
    EXPECT_EQ(shapes::draw_rect(ctx, rect_payload(10, 10, 11, 20)), 0);
    // The box is one column wide, so its left and right edges are the same pixels. Xor applied
    // twice restores what was there, so the right edge is left out: 1 + 1 + 8 pixels cover the
    // ten-pixel box once.
    EXPECT_EQ(ctx.fill_rects(kind::xor_rect), (std::vector<rect>{{10, 10, 1, 1}, {10, 19, 1, 1}, {10, 11, 1, 8}}));
    EXPECT_EQ(ctx.commands.size(), 3u) << "no fill box is left";
    EXPECT_EQ(ctx.commands[0].payload.rect_fill.colour, (gdi_colour{{255, 255, 255, 255}}));

    // A wide box: four edges, then the shrunken fill.
    recording_shape_context wide;
    wide.draw_mode_ = 1;
    wide.brush_style_ = 1;
    shapes::draw_rect(wide, rect_payload(0, 0, 5, 4));
    // The side edges leave out the corner rows and the fill leaves out the border, so no pixel is
    // inverted twice: 5 + 2 + 5 + 2 + 6 = 20, the area of the 5 by 4 box.
    EXPECT_EQ(wide.fill_rects(kind::xor_rect),
        (std::vector<rect>{{0, 0, 5, 1}, {4, 1, 1, 2}, {0, 3, 5, 1}, {0, 1, 1, 2}, {1, 1, 3, 2}}));
}

TEST(window_shapes, rect_in_pen_mode_sends_a_closed_outline_then_the_fill) {
    recording_shape_context ctx;
    ctx.brush_style_ = 1;
    shapes::draw_rect(ctx, rect_payload(2, 3, 12, 8));
    ASSERT_EQ(ctx.commands.size(), 2u);
    const auto &outline = ctx.commands[0];
    // The kind is asserted before payload.polygon is read, since that member has a meaning only
    // for a polygon command.
    ASSERT_EQ(outline.kind, kind::polygon);
    const std::vector<vec2> points(outline.payload.polygon.points, outline.payload.polygon.points + 5);
    // Four corners need five points, because the first is repeated to close the outline. The
    // outline runs through the exclusive corner (12, 8), the same one that bounds the 10 by 5
    // fill.
    EXPECT_EQ(points, (std::vector<vec2>{{2, 3}, {12, 3}, {12, 8}, {2, 8}, {2, 3}}));
    EXPECT_EQ(ctx.fill_rects(), (std::vector<rect>{{2, 3, 10, 5}}));

    // Zero width, a negative left and a top below the bottom are each ignored with result 0. They
    // are not errors, unlike a record that is too short, which gives -6.
    for (const auto &bad : {rect_payload(5, 5, 5, 9), rect_payload(-1, 0, 4, 4), rect_payload(0, 9, 4, 4)}) {
        recording_shape_context none;
        EXPECT_EQ(shapes::draw_rect(none, bad), 0);
        EXPECT_TRUE(none.commands.empty());
    }
}

TEST(window_shapes, ellipse_vertex_count_follows_its_size) {
    // The argument is a position and a size, and the extra 1 is the closing point that repeats the
    // first vertex.
    EXPECT_EQ(shapes::ellipse_points({0, 0, 3, 3}).size(), 8u + 1);
    EXPECT_EQ(shapes::ellipse_points({0, 0, 200, 200}).size(), 128u + 1);
    EXPECT_EQ(shapes::ellipse_points({0, 0, 10, 12}).size(), 20u + 1);
    // A huge box neither overflows the count nor the coordinates.
    const auto huge = shapes::ellipse_points({0, 0, 0x7FFFFFFF, 0x7FFFFFFF});
    // The same 128 as for the 200 by 200 box: the count stops growing with the size.
    EXPECT_EQ(huge.size(), 128u + 1);
    EXPECT_EQ(huge.front(), huge.back());

    recording_shape_context ctx;
    EXPECT_EQ(shapes::draw_ellipse(ctx, rect_payload(0, 0, 3, 3)), 0);
    ASSERT_EQ(ctx.commands.size(), 1u) << "no brush: the outline only";
    EXPECT_EQ(ctx.commands[0].kind, kind::polygon);
    EXPECT_EQ(ctx.commands[0].payload.polygon.count, 9u);
}

TEST(window_shapes, polygon_and_polyline_counts_must_fit_the_payload) {
    const std::vector<vec2> two = {{0, 0}, {10, 0}};
    recording_shape_context ctx;
    ctx.brush_style_ = 1;
    // The record is 24 bytes long, two points after the header, but claims three points, which
    // need 8 + 3 * 8 = 32.
    auto payload = polygon_payload(two, 1, 3);
    // resize() fills with zero bytes. At 30 bytes the third point is still two bytes short; at 32
    // it is complete and reads as (0, 0).
    payload.resize(30);
    EXPECT_EQ(shapes::draw_polygon(ctx, payload), -6);
    payload.resize(32);
    EXPECT_EQ(shapes::draw_polygon(ctx, payload), 0);
    EXPECT_FALSE(ctx.commands.empty());
    // A negative count must be refused before it is used as a size. Multiplied by the 8 bytes of a
    // point, -2^31 would wrap to 0 in 32 bits and seem to fit any record.
    EXPECT_EQ(shapes::draw_polygon(ctx, polygon_payload(two, 1, std::numeric_limits<std::int32_t>::min())), -6);

    recording_shape_context lines;
    auto polyline = polyline_payload({0, 0}, {{5, 5}, {9, 9}});
    EXPECT_EQ(shapes::draw_polyline(lines, polyline), 0);
    // Two points need 16 + 2 * 8 = 32 bytes, so a single missing byte is enough for a refusal.
    polyline.resize(polyline.size() - 1);
    EXPECT_EQ(shapes::draw_polyline(lines, polyline), -6);
    EXPECT_EQ(shapes::draw_polyline(lines, std::vector<std::uint8_t>(3)), -6) << "no room for the count";
    // Only the first call has drawn; the refused records left nothing behind. Its two points are
    // those after the header, without the start point.
    ASSERT_EQ(lines.commands.size(), 1u);
    EXPECT_EQ(lines.commands[0].payload.polygon.count, 2u);

    // Continued: the start point comes first; with no points it is one point and draws nothing.
    recording_shape_context cont;
    EXPECT_EQ(shapes::draw_polyline_continued(cont, polyline_payload({1, 2}, {{5, 5}})), 0);
    ASSERT_EQ(cont.commands.size(), 1u);
    EXPECT_EQ(cont.commands[0].payload.polygon.points[0], (vec2{1, 2}));
    // A count of zero is a valid record, so the result is 0 and the number of commands stays as it
    // was.
    EXPECT_EQ(shapes::draw_polyline_continued(cont, polyline_payload({1, 2}, {})), 0);
    EXPECT_EQ(cont.commands.size(), 1u);
}

TEST(window_shapes, thick_solid_pen_gives_merged_rows_other_styles_a_polygon) {
    const std::vector<vec2> path = {{10, 10}, {30, 10}, {30, 30}};
    recording_shape_context thick;
    thick.pen_size_ = {3, 1};
    stroke_points(thick, path.data(), path.size());
    const auto rows = thick.fill_rects();
    ASSERT_FALSE(rows.empty());
    // Equal counts show that the stroke consists of fill rects alone, with no polygon command
    // among them.
    EXPECT_EQ(rows.size(), thick.commands.size());
    // Each row once, ascending, and the joint's overlap merged into one span.
    for (std::size_t i = 1; i < rows.size(); i++) {
        EXPECT_LT(rows[i - 1].top.y, rows[i].top.y);
    }
    for (const auto &r : rows) {
        if (r.top.y == 10) {
            // The first segment reaches from 10 - 1.5 = 8.5 to 30 + 1.5 = 31.5, and halves round
            // up to 9 and 32, a width of 23. The second segment covers columns 29 to 31 on this
            // row, which the merged span already contains.
            EXPECT_EQ(r, (rect{9, 10, 23, 1})) << "extended by 1.5 beyond both ends, rounded";
        }
    }

    recording_shape_context dotted;
    dotted.pen_size_ = {3, 1};
    // With this style the same path and width go out as one polygon command that carries the pen
    // style, and no rows are computed here.
    dotted.pen_style_ = 2;
    stroke_points(dotted, path.data(), path.size());
    ASSERT_EQ(dotted.commands.size(), 1u);
    EXPECT_EQ(dotted.commands[0].kind, kind::polygon);
    EXPECT_EQ(dotted.commands[0].payload.polygon.pen_style, 2);
}

TEST(window_shapes, plot_line_and_clear) {
    recording_shape_context ctx;
    ctx.pen_ = {{9, 8, 7, 0}};
    ctx.brush_ = {{1, 2, 3, 4}};
    EXPECT_EQ(shapes::plot(ctx, byte_writer{}.s32(3).s32(4).data), 0);
    EXPECT_EQ(shapes::draw_line(ctx, byte_writer{}.s32(1).s32(2).s32(3).s32(4).data), 0);
    // clear() takes no payload and covers the whole window, 640 by 480 in a context whose size was
    // not set.
    EXPECT_EQ(shapes::clear(ctx), 0);
    ASSERT_EQ(ctx.commands.size(), 3u);
    EXPECT_EQ(ctx.commands[0].payload.rect_fill.area, (rect{3, 4, 1, 1}));
    EXPECT_EQ(ctx.commands[0].payload.rect_fill.colour, (gdi_colour{{9, 8, 7, 255}})) << "no alpha: opaque";
    EXPECT_EQ(ctx.commands[1].payload.line.end, (vec2{3, 4}));
    EXPECT_EQ(ctx.commands[2].payload.rect_fill.area, (rect{0, 0, 640, 480}));
    // The brush alpha of 4 is replaced by 255 here; only with screen_flag_keep_brush_alpha set, as
    // below, does it reach the command.
    EXPECT_EQ(ctx.commands[2].payload.rect_fill.colour.c[3], 255u);

    recording_shape_context kept;
    kept.brush_ = {{1, 2, 3, 4}};
    kept.flags_ = screen_flag_keep_brush_alpha;
    shapes::clear_rect(kept, rect_payload(1, 1, 3, 3));
    EXPECT_EQ(kept.commands.at(0).payload.rect_fill.colour.c[3], 4u);

    recording_shape_context none;
    none.size_ = {0, 0};
    EXPECT_EQ(shapes::clear(none), 0);
    EXPECT_EQ(shapes::clear_rect(none, rect_payload(-1, 0, 3, 3)), 0);
    // A line needs 16 bytes. The length is checked even though the window is empty, so the result
    // is -6 rather than 0.
    EXPECT_EQ(shapes::draw_line(none, std::vector<std::uint8_t>(15)), -6) << "a short record is refused";
    EXPECT_TRUE(none.commands.empty());
}

// Masks of our fill rows and of cairo's aliased rendering, compared pixel by pixel.
constexpr int mask_w = 256;
constexpr int mask_h = 256;

struct mask {
    // One byte for each pixel, 0 or 1, row after row, and all zero at the start.
    std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(mask_w * mask_h);
    // Pixels outside the mask read as unset, so callers can look at the neighbours of border
    // pixels. The range tests must come before the index.
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < mask_w && y < mask_h && bits[y * mask_w + x]; }
};

mask mask_of(const recording_shape_context &ctx) {
    mask m;
    for (const auto &r : ctx.fill_rects()) {
        for (std::int64_t x = std::max<std::int64_t>(0, r.top.x); x < std::min<std::int64_t>(mask_w, r.right()); x++) {
            if (r.top.y >= 0 && r.top.y < mask_h) {
                m.bits[r.top.y * mask_w + x] = 1;
            }
        }
    }
    return m;
}

// Runs `draw` on a fresh, transparent surface with cairo's default opaque source, so a covered
// pixel gets full alpha.
template <typename Draw> mask cairo_mask(Draw draw) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, mask_w, mask_h);
    cairo_t *cr = cairo_create(surface);
    // Without antialiasing a pixel is either covered or not, which makes the result comparable
    // with rows of whole pixels.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    draw(cr);
    // Pending drawing must be flushed before the pixel memory is read directly.
    cairo_surface_flush(surface);
    mask m;
    const unsigned char *data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so the surface is indexed by its stride while the mask uses mask_w.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < mask_h; y++) {
        for (int x = 0; x < mask_w; x++) {
            m.bits[y * mask_w + x] = data[y * stride + x] > 127;
        }
    }
    cairo_destroy(cr);
    // `data` points into the surface, so the surface may go only after the copy is complete.
    cairo_surface_destroy(surface);
    return m;
}

struct segment {
    double x0, y0, x1, y1;
};

// Projects the point on the segment's line and clamps to the two ends. For (0,0)-(4,0) and the
// point (6,0), t is 24 / 16 = 1.5, clamped to 1, and the distance is 2. A segment without length
// counts as its start point, which avoids dividing by zero.
double distance_to(const segment &e, double px, double py) {
    const double dx = e.x1 - e.x0, dy = e.y1 - e.y0;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - e.x0) * dx + (py - e.y0) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(e.x0 + t * dx - px, e.y0 + t * dy - py);
}

// Every differing pixel has its centre within a pixel of the shape's true outline, and they
// are at most the given share of the reference's boundary pixels.
void expect_edge_differences_only(const mask &ours, const mask &ref, const std::vector<segment> &outline,
    double share, const std::string &what) {
    int differing = 0;
    // Counts the differing pixels that lie too far from the outline; a single one fails the test,
    // whatever the share.
    int inner = 0;
    int boundary = 0;
    for (int y = 0; y < mask_h; y++) {
        for (int x = 0; x < mask_w; x++) {
            bool mixed = false;
            for (int dy = -1; dy <= 1 && !mixed; dy++) {
                for (int dx = -1; dx <= 1 && !mixed; dx++) {
                    // `mixed` is set as soon as one of the eight neighbours differs from this
                    // pixel in the reference.
                    mixed = ref.at(x + dx, y + dy) != ref.at(x, y);
                }
            }
            // Only the set side of the edge is counted, so an edge is not counted twice.
            boundary += mixed && ref.at(x, y);
            if (ours.at(x, y) == ref.at(x, y)) {
                continue;
            }
            differing++;
            const bool near = std::any_of(outline.begin(), outline.end(),
                [&](const segment &e) { return distance_to(e, x + 0.5, y + 0.5) <= 1.0; });
            inner += !near;
        }
    }
    EXPECT_EQ(inner, 0) << what;
    // The floor of 8 pixels keeps small shapes from failing on a few roundings: at a share of
    // 0.25, 20 boundary pixels would allow only 5, while 400 allow 100.
    EXPECT_LE(differing, std::max(8.0, boundary * share)) << what << " (" << boundary << " boundary pixels)";
}

std::vector<segment> closed_outline(const std::vector<vec2> &points) {
    std::vector<segment> out;
    for (std::size_t i = 0; i < points.size(); i++) {
        // The modulo joins the last point to the first. Equal neighbours give a segment without
        // length, which distance_to accepts.
        const vec2 &a = points[i], &b = points[(i + 1) % points.size()];
        out.push_back({double(a.x), double(a.y), double(b.x), double(b.y)});
    }
    return out;
}

TEST(window_shapes, random_polygons_match_cairo_with_both_rules) {
    // A fixed seed repeats the same shapes on each run with the same standard library, so the
    // round number in a failure message is enough to find the polygon again.
    std::mt19937 rng(1234);
    // The range keeps each vertex at least 8 pixels inside the 256-pixel mask, so nothing is lost
    // at its border. Up to nine random points often cross each other, which is where the two rules
    // differ.
    std::uniform_int_distribution<int> coord(8, 247);
    std::uniform_int_distribution<int> count(3, 9);
    for (int round = 0; round < 60; round++) {
        std::vector<vec2> points(static_cast<std::size_t>(count(rng)));
        for (auto &p : points) {
            p = {coord(rng), coord(rng)};
        }
        for (bool winding : {true, false}) {
            recording_shape_context ctx;
            ctx.size_ = {mask_w, mask_h};
            fill_polygon(ctx, points.data(), points.size(), winding, {}, nullptr);
            const mask ref = cairo_mask([&](cairo_t *cr) {
                cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
                cairo_move_to(cr, points[0].x, points[0].y);
                for (const auto &p : points) {
                    // The first point is added again after the move; a line without length does
                    // not change the filled area.
                    cairo_line_to(cr, p.x, p.y);
                }
                cairo_close_path(cr);
                cairo_fill(cr);
            });
            expect_edge_differences_only(mask_of(ctx), ref, closed_outline(points), 0.25,
                "polygon " + std::to_string(round) + (winding ? " winding" : " even-odd"));
        }
    }
}

TEST(window_shapes, random_filled_ellipses_match_cairo) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> corner(0, 120);
    std::uniform_int_distribution<int> extent(2, 130);
    for (int round = 0; round < 40; round++) {
        // The largest box ends at 120 + 130 = 250, still inside the mask.
        const int l = corner(rng), t = corner(rng), w = extent(rng), h = extent(rng);
        recording_shape_context ctx;
        ctx.size_ = {mask_w, mask_h};
        ctx.brush_style_ = 1;
        ctx.pen_style_ = 0;
        ASSERT_EQ(shapes::draw_ellipse(ctx, rect_payload(l, t, l + w, t + h)), 0);
        // The curve runs through the first and the last pixel coordinate of the box, not its
        // exclusive edge. With w = 5 the radius is 2, so it spans l to l + 4.
        const double rx = (w - 1) * 0.5, ry = (h - 1) * 0.5;
        const mask ref = cairo_mask([&](cairo_t *cr) {
            cairo_save(cr);
            cairo_translate(cr, l + rx, t + ry);
            // The lower limit keeps the scale from being zero, which cairo treats as an invalid
            // matrix.
            cairo_scale(cr, std::max(rx, 1e-3), std::max(ry, 1e-3));
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);
            cairo_fill(cr);
        });
        std::vector<segment> curve;
        // Half-degree chords stand in for the true curve. At the largest radius, 64.5, they stray
        // from it by less than a thousandth of a pixel, far below the tolerance of one pixel.
        for (int k = 0; k < 720; k++) {
            const double a0 = k * M_PI / 360, a1 = (k + 1) * M_PI / 360;
            curve.push_back({l + rx + rx * std::cos(a0), t + ry + ry * std::sin(a0), l + rx + rx * std::cos(a1),
                t + ry + ry * std::sin(a1)});
        }
        expect_edge_differences_only(mask_of(ctx), ref, curve, 0.25, "ellipse " + std::to_string(round));
    }
}

TEST(window_shapes, random_thick_polylines_match_cairo_square_capped_segments) {
    std::mt19937 rng(7);
    // A corner can lie half the widest pen times the square root of two, about 8.5 pixels, from
    // its point, so the margin of 20 keeps each stroke inside the mask.
    std::uniform_int_distribution<int> coord(20, 235);
    std::uniform_int_distribution<int> width(2, 12);
    std::uniform_int_distribution<int> count(2, 6);
    for (int round = 0; round < 40; round++) {
        std::vector<vec2> points(static_cast<std::size_t>(count(rng)));
        for (auto &p : points) {
            p = {coord(rng), coord(rng)};
        }
        const int pen = width(rng);
        recording_shape_context ctx;
        ctx.size_ = {mask_w, mask_h};
        // The height differs from the width on purpose of the comparison: the reference uses `pen`
        // alone, so a stroke that took the height into account would not match.
        ctx.pen_size_ = {pen, pen / 2};
        stroke_points(ctx, points.data(), points.size());
        // Each segment is a rectangle of the pen's width reaching half of it beyond both ends.
        const mask ref = cairo_mask([&](cairo_t *cr) {
            cairo_set_line_width(cr, pen);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            for (std::size_t i = 0; i + 1 < points.size(); i++) {
                cairo_move_to(cr, points[i].x, points[i].y);
                cairo_line_to(cr, points[i + 1].x, points[i + 1].y);
                // Stroking clears the path, so each segment gets its own two caps and no join to
                // the next.
                cairo_stroke(cr);
            }
        });
        // The corners are rounded to whole pixels first, which moves slanted sides by up to half
        // a pixel: a larger share of their boundary may differ.
        std::vector<segment> sides;
        for (std::size_t i = 0; i + 1 < points.size(); i++) {
            const double dx = points[i + 1].x - points[i].x, dy = points[i + 1].y - points[i].y;
            const double len = std::hypot(dx, dy), h = pen * 0.5;
            // Two random points can coincide, and the direction below would then be a division by
            // zero.
            if (len == 0) {
                continue;
            }
            // The segment's direction, scaled to half the pen width; (-uy, ux) is the same length
            // at a right angle to it.
            const double ux = dx / len * h, uy = dy / len * h;
            // Both ends move outwards along the segment and then to either side. From (30,30) to
            // (50,30) with a pen of 4, u is (2,0) and the corners are (28,32), (52,32), (52,28)
            // and (28,28), in order round the rectangle.
            const double c[4][2] = {{points[i].x - ux - uy, points[i].y - uy + ux},
                {points[i + 1].x + ux - uy, points[i + 1].y + uy + ux},
                {points[i + 1].x + ux + uy, points[i + 1].y + uy - ux}, {points[i].x - ux + uy, points[i].y - uy - ux}};
            for (int k = 0; k < 4; k++) {
                sides.push_back({c[k][0], c[k][1], c[(k + 1) % 4][0], c[(k + 1) % 4][1]});
            }
        }
        expect_edge_differences_only(mask_of(ctx), ref, sides, 0.5, "polyline " + std::to_string(round));
        // Every row is emitted once: the spans of overlapping segments merged.
        std::map<std::int32_t, std::vector<rect>> by_row;
        for (const auto &r : ctx.fill_rects()) {
            for (const auto &other : by_row[r.top.y]) {
                // right() is exclusive, so spans that merely touch, such as 0 to 5 and 5 to 9,
                // fail the strict test too: they should have been merged into one.
                EXPECT_TRUE(r.top.x > other.right() || other.top.x > r.right()) << "spans overlap or touch";
            }
            // Added after the comparison, so a rect is never compared with itself.
            by_row[r.top.y].push_back(r);
        }
    }
}

} // namespace
} // namespace ulmaro::epoc
