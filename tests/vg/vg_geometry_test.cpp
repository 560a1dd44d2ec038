// The simplified form of paths and the stroker on their own: curve and arc conversion, the
// sub-path walk, flattening, caps, joins and dashes, with hand-checked geometry; lengths and
// points along a path beside a fine polyline of the exact curve from the reference script.

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/gnuVG_simplified_path.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

struct simplified {
    Context ctx;
    SimplifiedPath path{&ctx};

    void build(const std::vector<std::uint8_t> &commands, const std::vector<float> &coordinates) {
        path.simplify_path(commands.data(), coordinates.data(), coordinates.size(), commands.size());
    }

    // Every stroke callback's vertices and indices, one entry per sub-path.
    std::vector<std::pair<std::vector<float>, std::vector<std::uint32_t>>> stroke() {
        std::vector<std::pair<std::vector<float>, std::vector<std::uint32_t>>> out;
        path.get_stroke_shape([&](const SimplifiedPath::StrokeData &d) {
            out.emplace_back(std::vector<float>(d.vertices, d.vertices + 2 * d.vertex_count),
                std::vector<std::uint32_t>(d.indices, d.indices + d.index_count));
        });
        return out;
    }
};

void expect_point(const Point &p, float x, float y, float tolerance = 1e-4f) {
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
}

TEST(vg_geometry, segments_simplify_to_moves_lines_and_cubics) {
    simplified s;
    // A quadratic becomes the cubic with controls at two thirds; a smooth quadratic reflects its
    // control point.
    s.build({VG_MOVE_TO, VG_QUAD_TO, VG_SQUAD_TO}, {0, 0, 3, 3, 6, 0, 12, 0});
    ASSERT_EQ(s.path.segments.size(), 3u);
    expect_point(s.path.segments[1].c1, 2, 2);
    expect_point(s.path.segments[1].c2, 4, 2);
    // Reflected control (9, -3): c1 = 6 + (3, -3) * 2/3.
    expect_point(s.path.segments[2].c1, 8, -2);
    expect_point(s.path.segments[2].c2, 10, -2);
    // A smooth cubic reflects the previous second control; after a line it starts at the point.
    s.build({VG_MOVE_TO, VG_CUBIC_TO, VG_SCUBIC_TO, VG_LINE_TO, VG_SCUBIC_TO | 1},
        {0, 0, 1, 2, 3, 2, 4, 0, 6, -2, 8, 0, 9, 0, 1, 1, 2, 0});
    ASSERT_EQ(s.path.segments.size(), 5u);
    expect_point(s.path.segments[2].c1, 5, -2);
    expect_point(s.path.segments[4].c1, 9, 0);
    expect_point(s.path.segments[4].p, 11, 0);
    // A relative move after a close is relative to the closed sub-path's start.
    s.build({VG_MOVE_TO, VG_LINE_TO, VG_CLOSE_PATH, VG_MOVE_TO | 1}, {5, 5, 9, 9, 1, 1});
    expect_point(s.path.segments[3].p, 6, 6);

    struct arc_case {
        const char *what;
        std::uint8_t command;
        std::vector<float> values;  // rh, rv, rotation, end
        std::size_t cubics;
        Point middle;  // a point the arc passes: the end of its first cubic
    };
    const std::vector<arc_case> arcs = {
        // A quarter circle from (1, 0) to (0, 1) is one cubic ending exactly there.
        {"quarter", VG_SCCWARC_TO, {1, 1, 0, 0, 1}, 1, Point(0, 1)},
        // Radii too small for the chord grow by the square root of lambda: a half circle of
        // radius 1.5 about (-0.5, 0).
        {"enlarged", VG_SCCWARC_TO, {0.5f, 0.5f, 0, -2, 0}, 2, Point(-0.5f, 1.5f)},
        {"small clockwise", VG_SCWARC_TO, {1, 1, 0, 0, 1}, 1, Point(0, 1)},
        // The large arcs sweep three quarters: counter-clockwise about (1, 1) through (2, 1),
        // clockwise about (0, 0) through (0, -1).
        {"large counter-clockwise", VG_LCCWARC_TO, {1, 1, 0, 0, 1}, 3, Point(2, 1)},
        {"large clockwise", VG_LCWARC_TO, {1, 1, 0, 0, 1}, 3, Point(0, -1)},
        // An ellipse rotated by 90 degrees: rh runs along y.
        {"rotated ellipse", VG_SCCWARC_TO, {2, 1, 90, 0, 2}, 1, Point(0, 2)},
        // Ending at the start draws nothing.
        {"closed", VG_SCCWARC_TO, {1, 1, 0, 1, 0}, 0, Point(1, 0)},
    };
    for (const arc_case &a : arcs) {
        SCOPED_TRACE(a.what);
        std::vector<float> coordinates = {1, 0};
        coordinates.insert(coordinates.end(), a.values.begin(), a.values.end());
        s.build({VG_MOVE_TO, a.command}, coordinates);
        ASSERT_EQ(s.path.segments.size(), 1 + a.cubics);
        if (a.cubics == 0) {
            continue;
        }
        for (std::size_t i = 1; i < s.path.segments.size(); i++) {
            EXPECT_EQ(s.path.segments[i].kind, SimplifiedPath::cubic);
        }
        EXPECT_EQ(s.path.segments.back().p.x, a.values[3]);
        EXPECT_EQ(s.path.segments.back().p.y, a.values[4]);
        expect_point(s.path.segments[1].p, a.middle.x, a.middle.y, 1e-3f);
    }
    // The small clockwise quarter to (0, 1) goes round (1, 1): its first control leaves (1, 0)
    // to the left, not upwards.
    s.build({VG_MOVE_TO, VG_SCWARC_TO}, {1, 0, 1, 1, 0, 0, 1});
    EXPECT_LT(s.path.segments[1].c1.x, 1 - 0.1f);
    EXPECT_NEAR(s.path.segments[1].c1.y, 0, 1e-4);
}

TEST(vg_geometry, flattening_and_fill_contours) {
    simplified s;
    std::vector<Point> points;
    const Tolerance t{0.125f, 0.125f};
    flatten_cubic(t, Point(0, 0), Point(1, 0), Point(2, 0), Point(3, 0), [&](const Point &p) { points.push_back(p); });
    ASSERT_EQ(points.size(), 1u);
    expect_point(points[0], 3, 0);
    // A curve that never becomes flat stops splitting at the bottom level.
    points.clear();
    const float huge = 1e30f;
    flatten_cubic(Tolerance{0, 0}, Point(0, 0), Point(huge, huge), Point(-huge, huge), Point(1, 0),
        [&](const Point &p) { points.push_back(p); });
    EXPECT_LE(points.size(), 1u << 15);
    EXPECT_GT(points.size(), 1u << 14);

    // Sub-paths: a lone move adds no contour; a move after a move starts afresh.
    std::vector<float> contour_points;
    std::vector<std::uint32_t> contours;
    s.build({VG_MOVE_TO, VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH, VG_LINE_TO, VG_LINE_TO, VG_MOVE_TO},
        {50, 50, 0, 0, 4, 0, 4, 4, 0, 4, 0, 8, 9, 9});
    s.path.fill_contours(contour_points, contours);
    EXPECT_EQ(contours, (std::vector<std::uint32_t>{3, 3}));
    // The second contour starts at the first one's start, where the close left the pen.
    EXPECT_EQ(contour_points, (std::vector<float>{0, 0, 4, 0, 4, 4, 0, 0, 0, 4, 0, 8}));
}

// A cubic from (0, 0) that folds back onto its start and spans a billion units: it stays bent
// down to the deepest split level, where it would give 2^15 points.
void add_folded_cubics(std::vector<std::uint8_t> &commands, std::vector<float> &coordinates, int count) {
    for (int i = 0; i < count; i++) {
        commands.push_back(VG_CUBIC_TO);
        coordinates.insert(coordinates.end(), {1e9f, 1e9f, -1e9f, 1e9f, 0, 0});
    }
}

TEST(vg_geometry, the_curves_of_a_path_share_a_point_budget) {
    simplified s;
    const Tolerance tolerance = flatness_tolerance(s.ctx);
    // Folded cubics split as deep as the budget lets them all alike; gentle curves keep their own
    // depth whatever their number.
    struct split_case {
        int folded;
        int gentle;
        int depth;
    };
    for (const split_case c : {split_case{1, 0, 12}, split_case{2, 0, 11}, split_case{3, 0, 10},
             split_case{4096, 0, 0}, split_case{5000, 0, 0}, split_case{0, 1000, max_split_depth}}) {
        std::vector<std::uint8_t> commands = {VG_MOVE_TO};
        std::vector<float> coordinates = {0, 0};
        add_folded_cubics(commands, coordinates, c.folded);
        for (int i = 0; i < c.gentle; i++) {
            commands.push_back(VG_CUBIC_TO | 1);
            coordinates.insert(coordinates.end(), {1, 1, 2, 1, 3, 0});
        }
        s.build(commands, coordinates);
        EXPECT_EQ(s.path.split_depth(tolerance, max_drawn_curve_points), c.depth) << c.folded << " " << c.gentle;
    }

    // Two coincident folded cubics: one contour of the start and 2^11 points per curve, where
    // each curve alone gave 2^15; the stroke's geometry is bounded by the same points.
    std::vector<std::uint8_t> commands = {VG_MOVE_TO};
    std::vector<float> coordinates = {0, 0};
    add_folded_cubics(commands, coordinates, 2);
    commands.push_back(VG_CLOSE_PATH);
    s.build(commands, coordinates);
    std::vector<float> points;
    std::vector<std::uint32_t> contours;
    s.path.fill_contours(points, contours);
    EXPECT_EQ(contours, (std::vector<std::uint32_t>{1 + 2 * 2048}));
    std::size_t vertices = 0;
    for (const auto &[v, i] : s.stroke()) {
        vertices += v.size() / 2;
    }
    EXPECT_GT(vertices, 4u * 4096);
    EXPECT_LT(vertices, 8u * 4096);

    // A measurement has a budget of its own at its finer tolerance: 200 folded cubics split 10
    // levels deep, and their length is 200 times that of one measured to the deepest level.
    Context ctx;
    Path one(&ctx, VG_PATH_DATATYPE_F, 0, 1, 0);
    Path many(&ctx, VG_PATH_DATATYPE_F, 0, 1, 0);
    commands = {VG_MOVE_TO};
    coordinates = {0, 0};
    add_folded_cubics(commands, coordinates, 1);
    one.vgAppendPathData(2, commands.data(), coordinates.data());
    add_folded_cubics(commands, coordinates, 199);
    many.vgAppendPathData(201, commands.data(), coordinates.data());
    const Tolerance fine{1e-4f, 1e-4f};
    EXPECT_EQ(one.simplified_path().split_depth(fine, max_measured_curve_points), max_split_depth);
    EXPECT_EQ(many.simplified_path().split_depth(fine, max_measured_curve_points), 10);
    // Only the measured range counts.
    EXPECT_EQ(many.simplified_path().split_depth(fine, max_measured_curve_points, 1, 5), 15);
    const float single = one.vgPathLength(0, 2);
    EXPECT_GT(single, 2e9f);
    EXPECT_NEAR(many.vgPathLength(0, 201), 200 * single, 1e-3 * 200 * single);
}

TEST(vg_geometry, strokes_have_caps_joins_and_dashes) {
    simplified s;
    s.ctx.line_width = 2;
    s.build({VG_MOVE_TO, VG_LINE_TO}, {0, 0, 10, 0});
    auto butt = s.stroke();
    ASSERT_EQ(butt.size(), 1u);
    EXPECT_EQ(butt[0].first, (std::vector<float>{0, 1, 10, 1, 0, -1, 10, -1}));
    EXPECT_EQ(butt[0].second, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    s.ctx.cap_style = VG_CAP_SQUARE;
    EXPECT_EQ(s.stroke()[0].first, (std::vector<float>{-1, 1, 11, 1, -1, -1, 11, -1}));
    s.ctx.cap_style = VG_CAP_ROUND;
    auto round = s.stroke();
    // Each cap: its centre, 11 rim vertices and 12 triangles.
    EXPECT_EQ(round[0].first.size() / 2, 4u + 2 * 12);
    EXPECT_EQ(round[0].second.size() / 3, 2u + 2 * 12);
    s.ctx.cap_style = VG_CAP_BUTT;

    // A right angle: a round join is a fan of 6 triangles; a miter adds a bevel and a tip,
    // which a limit below the square root of 2 drops.
    struct join_case {
        VGuint join;
        float limit;
        std::size_t extra_triangles;
    };
    s.build({VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO}, {0, 0, 10, 0, 10, 10});
    for (const join_case &j : {join_case{VG_JOIN_ROUND, 4, 6}, join_case{VG_JOIN_MITER, 4, 2},
             join_case{VG_JOIN_MITER, 1.4f, 1}, join_case{VG_JOIN_BEVEL, 4, 1}}) {
        s.ctx.join_style = j.join;
        s.ctx.miter_limit = j.limit;
        auto shape = s.stroke();
        ASSERT_EQ(shape.size(), 1u);
        EXPECT_EQ(shape[0].second.size() / 3, 4 + j.extra_triangles) << j.join << " " << j.limit;
        if (j.join == VG_JOIN_MITER && j.limit == 4) {
            // The tip: the outer corner (11, -1) of the miter.
            const auto &v = shape[0].first;
            EXPECT_NEAR(v[v.size() - 2], 11, 1e-5);
            EXPECT_NEAR(v[v.size() - 1], -1, 1e-5);
        }
    }
    s.ctx.join_style = VG_JOIN_MITER;
    s.ctx.miter_limit = 4;

    // Dashes [5, 5] on a line of 20: quads over [0, 5] and [10, 15] only.
    s.ctx.dash_pattern = {5, 5};
    s.build({VG_MOVE_TO, VG_LINE_TO}, {0, 0, 20, 0});
    auto dashed = s.stroke();
    ASSERT_EQ(dashed.size(), 1u);
    EXPECT_EQ(dashed[0].first, (std::vector<float>{0, 1, 5, 1, 0, -1, 5, -1, 10, 1, 15, 1, 10, -1, 15, -1}));
    // [4, 2] at phase 10: 10 modulo 6 is 4, the start of the gap: the first dash is [2, 6].
    s.ctx.dash_pattern = {4, 2};
    s.ctx.dash_phase = 10;
    dashed = s.stroke();
    ASSERT_EQ(dashed.size(), 1u);
    EXPECT_EQ(dashed[0].first[0], 2);
    EXPECT_EQ(dashed[0].first[2], 6);
    // Negative elements count as 0, an odd count drops the last, and patterns without a positive
    // finite length (or with a NaN) draw solid; none of them hangs.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct dash_case {
        std::vector<float> pattern;
        float phase;
        std::size_t quads;
    };
    for (const dash_case &d : {dash_case{{0, 5}, 3, 0}, dash_case{{-3, 5, 5}, 0, 0}, dash_case{{0, 0}, 100, 1},
             dash_case{{nan, 1}, 0, 1}, dash_case{{inf, 1}, 0, 1}, dash_case{{1, 1}, nan, 10},
             dash_case{{5, 5, 7}, 1e20f, 2}, dash_case{{1e-30f, 1e-30f}, 0, 0}}) {
        s.ctx.dash_pattern = d.pattern;
        s.ctx.dash_phase = d.phase;
        dashed = s.stroke();
        const std::size_t quads = dashed.empty() ? 0 : dashed[0].second.size() / 6;
        if (d.phase == 1e20f) {
            // Wherever a huge phase lands in [5, 5], a line of 20 holds two or three dashes.
            EXPECT_GE(quads, 2u);
            EXPECT_LE(quads, 3u);
            continue;
        }
        if (d.pattern[0] == 1e-30f) {
            // A pattern far finer than the line stops at the piece budget.
            EXPECT_GT(quads, 0u);
            continue;
        }
        EXPECT_EQ(quads, d.quads) << d.pattern[0] << " " << d.phase;
    }
    s.ctx.dash_pattern.clear();
    s.ctx.dash_phase = 0;

    // A closed square joins its last side to its first and gets no caps; a move and a close
    // draw nothing.
    s.ctx.cap_style = VG_CAP_ROUND;
    s.build({VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH, VG_MOVE_TO, VG_CLOSE_PATH},
        {0, 0, 10, 0, 10, 10, 0, 10, 20, 20});
    auto square = s.stroke();
    ASSERT_EQ(square.size(), 1u);
    EXPECT_EQ(square[0].second.size() / 3, 4 * 2 + 4 * 2u);
    // A NaN reaching the stroke throws.
    s.ctx.line_width = nan;
    s.build({VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO}, {0, 0, 10, 0, 10, 10});
    EXPECT_THROW(s.stroke(), CoordinateIsNaN);
}

TEST(vg_geometry, lengths_and_points_match_a_fine_polyline) {
    Context ctx;
    // A circle of radius 5 about (1, 2) from two arcs, and a cubic.
    Path circle(&ctx, VG_PATH_DATATYPE_F, 0, 1, 0);
    const std::uint8_t ellipse[4] = {VG_MOVE_TO, VG_SCCWARC_TO, VG_SCCWARC_TO, VG_CLOSE_PATH};
    const float ec[12] = {6, 2, 5, 5, 0, -4, 2, 5, 5, 0, 6, 2};
    circle.vgAppendPathData(4, ellipse, ec);
    Path curve(&ctx, VG_PATH_DATATYPE_F, 0, 1, 0);
    const std::uint8_t cubic[3] = {VG_MOVE_TO, VG_CUBIC_TO, VG_LINE_TO | 1};
    const float cc[10] = {0, 0, 10, 20, 30, -10, 40, 5, 0, 10};
    curve.vgAppendPathData(3, cubic, cc);
    const auto expected = reference("measure");
    ASSERT_EQ(expected.size(), 4u);
    // Lines: circle length, cubic length, circle point at 7 (x, y, tx, ty), cubic point at 30.
    EXPECT_NEAR(circle.vgPathLength(0, 4), expected[0][0], 1e-3 * expected[0][0]);
    EXPECT_NEAR(curve.vgPathLength(0, 2), expected[1][0], 1e-3 * expected[1][0]);
    // The line after the cubic adds 10; a range of the move alone has length 0.
    EXPECT_NEAR(curve.vgPathLength(0, 3), expected[1][0] + 10, 1e-3 * expected[1][0]);
    EXPECT_EQ(curve.vgPathLength(0, 1), 0);
    float point[2];
    float tangent[2];
    circle.vgPointAlongPath(0, 4, 7, point, tangent);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(point[i], expected[2][i], 0.02);
        EXPECT_NEAR(tangent[i], expected[2][2 + i], 0.01);
    }
    curve.vgPointAlongPath(0, 2, 30, point, tangent);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(point[i], expected[3][i], 0.05);
        EXPECT_NEAR(tangent[i], expected[3][2 + i], 0.01);
    }
    // Before the start and past the end: the end points.
    curve.vgPointAlongPath(0, 3, -5, point, tangent);
    EXPECT_EQ(point[0], 0);
    EXPECT_EQ(point[1], 0);
    curve.vgPointAlongPath(0, 3, 1e9f, point, tangent);
    EXPECT_NEAR(point[0], 40, 1e-4);
    EXPECT_NEAR(point[1], 15, 1e-4);
    EXPECT_NEAR(tangent[1], 1, 1e-5);
}

}  // namespace
}  // namespace ulmaro::test
