// Paints, paths and the VGU shapes through the host functions of their calls: the stored form
// of path data for each datatype, the paint parameters, the guest arrays those calls read and
// write, the figures the VGU shapes append, and hostile input that must return.

#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace ulmaro::test {
namespace {

using namespace gnuVG;
namespace d = dispatch;

// Calls the dispatch functions with guest addresses, then checks both what they hand back and the
// host Path or Paint behind the handle. The fixture writes guest arrays at fixed offsets, so a
// later write at an offset replaces the earlier one. Expected coordinates are the stored ones,
// after scale and bias, not the raw values passed in. Reading the pending error also resets it, so
// the order of calls and checks matters: an error expectation speaks for the calls since the
// previous read. The limit tests hand host arrays straight to the Path and use the dispatch
// functions for the calls under test.
constexpr std::uint32_t all_capabilities = 0xFFF;

// googletest builds a new fixture for each test, so handles, matrix, current paints and pending
// error never carry over from one test to the next.
struct vg_paths : testing::Test {
    vg_world w;
    system *sys() { return w.sys(); }
    VGuint error() { return static_cast<VGuint>(d::vgGetError(sys())); }

    // A stored coordinate is raw * scale + bias. The casts let a test pass plain numbers where the
    // call takes an enum.
    unsigned create(VGuint datatype, float scale = 1, float bias = 0) {
        return d::vgCreatePath(sys(), 0, static_cast<d::VGPathDatatype>(datatype), scale, bias, 0, 0, all_capabilities);
    }
    // Shares ownership with the context's table, so a test can keep the result and see later
    // appends through it. An object of another kind gives null.
    std::shared_ptr<Path> path(unsigned handle) { return std::dynamic_pointer_cast<Path>(w.ctx().objects.at(handle)); }
    std::shared_ptr<Paint> paint(unsigned handle) {
        return std::dynamic_pointer_cast<Paint>(w.ctx().objects.at(handle));
    }
    // Appends segments with coordinates of type T placed in guest memory.
    template <typename T>
    void append(unsigned handle, const std::vector<std::uint8_t> &segments, const std::vector<T> &coordinates) {
        // Segments start at 0x100 and coordinates at 0x400, so more than 0x300 segments would be
        // overwritten by the coordinates.
        const std::uint32_t s = w.put<std::uint8_t>(0x100, segments);
        // With no coordinates the call still gets an address in guest memory rather than null, so
        // the pointer itself is no reason for an error.
        const std::uint32_t c = coordinates.empty() ? w.address(0x400) : w.put<T>(0x400, coordinates);
        // The call is told the number of segments but not of coordinates; the commands decide how
        // many are read, so both vectors have to agree.
        d::vgAppendPathData(sys(), handle, static_cast<int>(segments.size()), ptr<const std::uint8_t>(s),
            ptr<const void>(c));
    }
};

TEST_F(vg_paths, path_data_is_stored_scaled_and_biased) {
    const unsigned h = create(VG_PATH_DATATYPE_S_16, 0.5f, 10);
    append<std::int16_t>(h, {VG_MOVE_TO, VG_CUBIC_TO, VG_CLOSE_PATH}, {100, 200, 0, 0, 2, 2, -4, 6});
    auto p = path(h);
    // With scale 0.5 and bias 10, 100 becomes 60, 200 becomes 110, 0 becomes 10 and -4 becomes 8.
    EXPECT_EQ(p->coordinates, (std::vector<float>{60, 110, 10, 10, 11, 11, 8, 13}));
    // Index of each segment's first coordinate: the move takes two and the cubic six, so the
    // close, which takes none, starts at 8.
    EXPECT_EQ(p->segment_starts, (std::vector<std::size_t>{0, 2, 8}));
    EXPECT_EQ(d::vgGetParameteri(sys(), h, VG_PATH_NUM_SEGMENTS), 3);
    EXPECT_EQ(d::vgGetParameteri(sys(), h, VG_PATH_NUM_COORDS), 8);
    // An unknown command is kept without coordinates; relative and absolute lines take two.
    append<std::int16_t>(h, {26, VG_LINE_TO | 1, VG_LINE_TO}, {1, 2, 3, 4});
    EXPECT_EQ(p->segments.size(), 6u);
    // 8 + 0 + 2 + 2: the unknown command takes nothing, so the two lines own coordinates 8 to 11.
    EXPECT_EQ(p->coordinates.size(), 12u);
    EXPECT_EQ(error(), VG_NO_ERROR);

    // Each datatype reads its own width; S_8 is signed.
    for (const VGuint type : {VG_PATH_DATATYPE_S_8, VG_PATH_DATATYPE_S_32, VG_PATH_DATATYPE_F}) {
        const unsigned t = create(type, 2, 1);
        const std::uint8_t segment = VG_MOVE_TO;
        // The values are laid out as raw bytes so that one append below serves all three
        // datatypes.
        std::vector<std::uint8_t> raw;
        if (type == VG_PATH_DATATYPE_S_8) {
            // 0xFE is -2 as a signed byte and gives -2 * 2 + 1 = -3; read as unsigned 254 it would
            // give 509.
            raw = {0xFE, 3};
        } else if (type == VG_PATH_DATATYPE_S_32) {
            raw.resize(8);
            const std::int32_t v[2] = {-2, 3};
            std::memcpy(raw.data(), v, 8);
        } else {
            raw.resize(8);
            const float v[2] = {-2, 3};
            std::memcpy(raw.data(), v, 8);
        }
        d::vgAppendPathData(sys(), t, 1, ptr<const std::uint8_t>(w.put<std::uint8_t>(0x100, {segment})),
            ptr<const void>(w.put<std::uint8_t>(0x400, raw)));
        EXPECT_EQ(path(t)->coordinates, (std::vector<float>{-3, 7})) << type;
    }

    // vgModifyPathCoords up to the range end; one past it is refused.
    const std::vector<std::int16_t> replacement = {2, 4, 6, 8};
    // Segments 4 and 5 are the two lines, the last of six. The range is given in segments, and the
    // four values land at coordinates 8 to 11.
    d::vgModifyPathCoords(sys(), h, 4, 2, ptr<const void>(w.put<std::int16_t>(0x600, replacement)));
    EXPECT_EQ(error(), VG_NO_ERROR);
    // The replacements go through the path's scale and bias too: 2 * 0.5 + 10 = 11, and 8 * 0.5 +
    // 10 = 14 for the last.
    EXPECT_EQ(p->coordinates[8], 11);
    EXPECT_EQ(p->coordinates[11], 14);
    // 4 + 3 is 7, and the path has six segments.
    d::vgModifyPathCoords(sys(), h, 4, 3, ptr<const void>(w.address(0x600)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);

    // Scale applies to later appends only; integer parameters are refused.
    d::vgSetParameterf(sys(), h, VG_PATH_SCALE, 2);
    // Coordinates are scaled when appended, so the new scale leaves the stored 60 alone.
    EXPECT_EQ(p->coordinates[0], 60);
    d::vgSetParameteri(sys(), h, VG_PATH_DATATYPE, 1);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // Clearing also replaces the capabilities: the 3 given here takes the place of
    // all_capabilities.
    d::vgClearPath(sys(), h, 3);
    EXPECT_EQ(d::vgGetPathCapabilities(sys(), h), 3u);
    EXPECT_EQ(d::vgGetParameteri(sys(), h, VG_PATH_NUM_SEGMENTS), 0);
}

TEST_F(vg_paths, guest_arrays_are_checked) {
    const unsigned h = create(VG_PATH_DATATYPE_F);
    // Null segments, unmapped coordinates, misaligned floats: an error and nothing appended.
    d::vgAppendPathData(sys(), h, 1, ptr<const std::uint8_t>(0), ptr<const void>(w.address(0x400)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    const std::uint32_t s = w.put<std::uint8_t>(0x100, {VG_MOVE_TO});
    d::vgAppendPathData(sys(), h, 1, ptr<const std::uint8_t>(s), ptr<const void>(0x10));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgAppendPathData(sys(), h, 1, ptr<const std::uint8_t>(s), ptr<const void>(w.address(0x402)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // The largest signed 32-bit count is positive, so a test for counts below one lets it through;
    // the call has to fail on the size of the array instead.
    d::vgAppendPathData(sys(), h, 0x7FFFFFFF, ptr<const std::uint8_t>(s), ptr<const void>(w.address(0x400)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // Covers all four refused calls above: none left even the commands behind.
    EXPECT_TRUE(path(h)->segments.empty());
    // Bounds of a new path are zero; null outputs are refused and nothing is written.
    const std::uint32_t out = w.put<float>(0x800, {9, 9, 9, 9});
    // Guest addresses count bytes, so the four floats lie 4 apart.
    d::vgPathBounds(sys(), h, ptr<float>(out), ptr<float>(out + 4), ptr<float>(out + 8), ptr<float>(out + 12));
    EXPECT_EQ(w.get<float>(0x800, 4), (std::vector<float>{0, 0, 0, 0}));
    w.put<float>(0x800, {9, 9, 9, 9});
    d::vgPathBounds(sys(), h, ptr<float>(out), ptr<float>(0), ptr<float>(out + 8), ptr<float>(out + 12));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // The first output is valid and still holds 9, so the pointers are checked before anything is
    // written.
    EXPECT_EQ(w.get<float>(0x800, 1)[0], 9);
    EXPECT_EQ(d::vguPolygon(sys(), h, ptr<const float>(0), 3, true), VGU_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(d::vguPolygon(sys(), h, ptr<const float>(0x10), 3, true), VGU_ILLEGAL_ARGUMENT_ERROR);
    // The path is still empty, so a range of one segment from 0 lies past its end; -1 is the
    // failure result.
    EXPECT_EQ(d::vgPathLength(sys(), h, 0, 1), -1.0f);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
}

TEST_F(vg_paths, bounds_include_curves_and_follow_the_matrix) {
    const unsigned h = create(VG_PATH_DATATYPE_F);
    append<float>(h, {VG_MOVE_TO, VG_QUAD_TO, VG_CLOSE_PATH}, {0, 0, 3, 3, 6, 0});
    const std::uint32_t out = w.address(0x800);
    d::vgPathBounds(sys(), h, ptr<float>(out), ptr<float>(out + 4), ptr<float>(out + 8), ptr<float>(out + 12));
    // The outputs are minimum x, minimum y, width and height. The curve itself peaks at y = 1.5,
    // so the box may be larger than the curve: 2 is the height of the control points (2, 2) and
    // (4, 2) of the equivalent cubic.
    EXPECT_EQ(w.get<float>(0x800, 4), (std::vector<float>{0, 0, 6, 2}));
    d::vgScale(sys(), 2, -1);
    d::vgPathTransformedBounds(sys(), h, ptr<float>(out), ptr<float>(out + 4), ptr<float>(out + 8), ptr<float>(out + 12));
    // Scaling by (2, -1) maps x 0..6 to 0..12 and y 0..2 to -2..0, so the minimum y becomes -2
    // while the height stays positive.
    EXPECT_EQ(w.get<float>(0x800, 4), (std::vector<float>{0, -2, 12, 2}));
    EXPECT_EQ(error(), VG_NO_ERROR);
}

TEST_F(vg_paths, append_and_transform_copy_segments) {
    const unsigned src = create(VG_PATH_DATATYPE_F);
    append<float>(src, {VG_MOVE_TO, VG_HLINE_TO, VG_VLINE_TO | 1, VG_SCCWARC_TO, VG_CLOSE_PATH},
        {1, 2, 5, 3, 4, 2, 30, 1, 2});
    const unsigned dst = create(VG_PATH_DATATYPE_S_16, 0.5f, 0);
    d::vgAppendPath(sys(), dst, src);
    EXPECT_EQ(path(dst)->segments, path(src)->segments);
    // All the values are multiples of 0.5, so they fit the destination's grid and compare equal.
    EXPECT_EQ(path(dst)->coordinates, path(src)->coordinates);
    // Translate by (10, 20) and mirror x: horizontal and vertical lines become lines, the
    // relative one is not translated, and the mirrored arc turns the other way.
    d::vgTranslate(sys(), 10, 20);
    // The later call applies to the points first, so x becomes 10 - x and y becomes y + 20: the
    // start (1, 2) lands on (9, 22).
    d::vgScale(sys(), -1, 1);
    const unsigned t = create(VG_PATH_DATATYPE_F);
    d::vgTransformPath(sys(), t, src);
    EXPECT_EQ(error(), VG_NO_ERROR);
    auto p = path(t);
    EXPECT_EQ(p->segments, (std::vector<std::uint8_t>{VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO | 1, VG_SCWARC_TO, 0}));
    // Two more than the source's nine, since the horizontal and the vertical line each grow from
    // one coordinate to two. The assertion stops the test before the loop could index past the
    // end.
    ASSERT_EQ(p->coordinates.size(), 11u);
    const std::vector<float> expected = {9, 22, 5, 22, 0, 3, 4, 2, -30, 9, 22};
    // Index 8 is the arc's rotation. A result of 150 differs from -30 by 180, whose remainder is
    // 0, so it compares as -30.
    for (std::size_t i = 0; i < expected.size(); i++) {
        // An ellipse turned by half a turn is the same ellipse.
        const float got = i == 8 ? std::remainder(p->coordinates[i] - expected[i], 180.0f) + expected[i] : p->coordinates[i];
        EXPECT_NEAR(got, expected[i], 1e-4) << i;
    }
}

TEST_F(vg_paths, paint_parameters_follow_the_table) {
    const unsigned h = d::vgCreatePaint(sys());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(d::vgGetColor(sys(), h), 0u);
    d::vgSetColor(sys(), h, 0x336699CC);
    const std::uint32_t out = w.address(0x800);
    d::vgGetParameterfv(sys(), h, VG_PAINT_COLOR, 4, ptr<float>(out));
    const auto c = w.get<float>(0x800, 4);
    // The top byte is red and the lowest alpha: 0x33 is 51 / 255 = 0.2 and 0xCC is 204 / 255 =
    // 0.8.
    EXPECT_NEAR(c[0], 0.2, 1e-6);
    EXPECT_NEAR(c[3], 0.8, 1e-6);
    EXPECT_EQ(d::vgGetColor(sys(), h), 0x336699CCu);
    d::vgSetParameterfv(sys(), h, VG_PAINT_COLOR, 4, ptr<const float>(w.put<float>(0x400, {-0.5f, 1.5f, 0.5f, 1})));
    // The packed colour is clamped and rounded: -0.5 gives 00, 1.5 gives FF, and 0.5 is 127.5,
    // which rounds to 80.
    EXPECT_EQ(d::vgGetColor(sys(), h), 0x00FF80FFu);
    // Ramps keep whole groups of five, at most 32.
    std::vector<float> stops(200);
    // 40 stops with offsets rising from 0 to 0.975. The division i / 5 is on integers, so the
    // offset is the stop's index times 0.025.
    for (std::size_t i = 0; i < stops.size(); i++) {
        stops[i] = static_cast<float>(i % 5 == 0 ? i / 5 * 0.025 : 0.5);
    }
    const std::uint32_t ramp = w.put<float>(0x1000, stops);
    // 7 values hold one whole stop, 4 hold none, and 200 are cut to 32 * 5 = 160.
    for (const auto &[count, size] : {std::pair{7, 5}, std::pair{4, 0}, std::pair{200, 160}}) {
        d::vgSetParameterfv(sys(), h, VG_PAINT_COLOR_RAMP_STOPS, count, ptr<const float>(ramp));
        EXPECT_EQ(d::vgGetParameterVectorSize(sys(), h, VG_PAINT_COLOR_RAMP_STOPS), size) << count;
    }
    d::vgSetParameterfv(sys(), h, VG_PAINT_COLOR_RAMP_STOPS, 15,
        ptr<const float>(w.put<float>(0x400, {0, 1, 0, 0, 1, 0.25f, 0, 1, 0, 1, 1, 0, 0, 1, 1})));
    auto p = paint(h);
    // A factor is one over the distance to the next stop: 1 / 0.25 = 4, then 1 / 0.75. The last
    // stop has no successor and gets 1.
    EXPECT_FLOAT_EQ(p->stop_factors[0], 4);
    EXPECT_FLOAT_EQ(p->stop_factors[1], 1 / 0.75f);
    EXPECT_FLOAT_EQ(p->stop_factors[2], 1);
    // A negative radius reads back positive; a wrong count changes nothing.
    d::vgSetParameterfv(sys(), h, VG_PAINT_RADIAL_GRADIENT, 5, ptr<const float>(w.put<float>(0x400, {1, 2, 3, 4, -2})));
    d::vgGetParameterfv(sys(), h, VG_PAINT_RADIAL_GRADIENT, 5, ptr<float>(out));
    EXPECT_EQ(w.get<float>(0x800, 5), (std::vector<float>{1, 2, 3, 4, 2}));
    d::vgSetParameterfv(sys(), h, VG_PAINT_LINEAR_GRADIENT, 4, ptr<const float>(w.put<float>(0x400, {1, 2, 4, 6})));
    d::vgGetParameterfv(sys(), h, VG_PAINT_LINEAR_GRADIENT, 4, ptr<float>(out));
    const auto linear = w.get<float>(0x800, 4);
    EXPECT_NEAR(linear[2], 4, 1e-5);
    EXPECT_NEAR(linear[3], 6, 1e-5);
    EXPECT_EQ(error(), VG_NO_ERROR);
    d::vgSetParameterfv(sys(), h, VG_PAINT_LINEAR_GRADIENT, 5, ptr<const float>(w.address(0x400)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // The paint type is refused through the float setter, though the integer setter takes it
    // below.
    d::vgSetParameterf(sys(), h, VG_PAINT_TYPE, 1);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgSetParameterf(sys(), h, 0x1A10, 1);
    EXPECT_EQ(error(), VG_NO_ERROR);
    d::vgSetParameteri(sys(), h, VG_PAINT_TYPE, VG_PAINT_TYPE_RADIAL_GRADIENT);
    EXPECT_EQ(d::vgGetParameteri(sys(), h, VG_PAINT_TYPE), static_cast<int>(VG_PAINT_TYPE_RADIAL_GRADIENT));
    d::vgSetParameteri(sys(), h, VG_PAINT_PATTERN_TILING_MODE, 0x1D04);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);

    // Current paints: handle 0 installs the default, which reads as 0.
    d::vgSetPaint(sys(), h, VG_FILL_PATH | VG_STROKE_PATH);
    EXPECT_EQ(d::vgGetPaint(sys(), static_cast<d::VGPaintMode>(VG_STROKE_PATH)), h);
    d::vgSetPaint(sys(), 0, VG_FILL_PATH);
    EXPECT_EQ(d::vgGetPaint(sys(), static_cast<d::VGPaintMode>(VG_FILL_PATH)), 0u);
    // Handle 0 takes effect and an error is expected all the same.
    EXPECT_EQ(error(), VG_BAD_HANDLE_ERROR);
    // A path is no pattern image.
    const unsigned path_handle = create(VG_PATH_DATATYPE_F);
    d::vgPaintPattern(sys(), h, path_handle);
    EXPECT_EQ(error(), VG_BAD_HANDLE_ERROR);
    EXPECT_EQ(p->pattern, nullptr);
    // Paints and paths share one handle table, so a paint call has to check the kind of object it
    // finds, not just that the handle exists.
    d::vgSetColor(sys(), path_handle, 0xFFFFFFFF);
    EXPECT_EQ(error(), VG_BAD_HANDLE_ERROR);
}

TEST_F(vg_paths, the_fill_rule_is_kept) {
    EXPECT_EQ(d::vgGeti(sys(), static_cast<d::VGParamType>(VG_FILL_RULE)), static_cast<int>(VG_EVEN_ODD));
    d::vgSeti(sys(), static_cast<d::VGParamType>(VG_FILL_RULE), VG_NON_ZERO);
    EXPECT_EQ(d::vgGeti(sys(), static_cast<d::VGParamType>(VG_FILL_RULE)), static_cast<int>(VG_NON_ZERO));
    d::vgSeti(sys(), static_cast<d::VGParamType>(VG_FILL_RULE), 0x1902);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // The refused value leaves the rule set before it in place.
    EXPECT_EQ(w.ctx().fill_rule, VG_NON_ZERO);
}

TEST_F(vg_paths, vgu_shapes_append_their_figures) {
    const unsigned f = create(VG_PATH_DATATYPE_F);
    EXPECT_EQ(d::vguRect(sys(), f, 0, 0, 10, 20), VGU_NO_ERROR);
    // Move, horizontal, vertical, horizontal, close. The single-axis lines take one coordinate
    // each, which is why five numbers describe the rectangle.
    EXPECT_EQ(path(f)->segments, (std::vector<std::uint8_t>{2, 6, 8, 6, 0}));
    EXPECT_EQ(path(f)->coordinates, (std::vector<float>{0, 0, 10, 20, 0}));

    // Rounding on an S_16 grid of 0.5, saturation on S_8.
    const unsigned s = create(VG_PATH_DATATYPE_S_16, 0.5f, 0);
    EXPECT_EQ(d::vguLine(sys(), s, 1.3f, -1.25f, 0, 0), VGU_NO_ERROR);
    // 1.3 / 0.5 = 2.6 rounds to 3 steps, or 1.5. The tie -1.25 / 0.5 = -2.5 rounds up to -2 steps,
    // or -1.
    EXPECT_EQ(path(s)->coordinates, (std::vector<float>{1.5f, -1, 0, 0}));
    const unsigned b = create(VG_PATH_DATATYPE_S_8);
    EXPECT_EQ(d::vguLine(sys(), b, 1000, -1000, 1e30f, -1e30f), VGU_NO_ERROR);
    EXPECT_EQ(path(b)->coordinates, (std::vector<float>{127, -128, 127, -128}));

    struct arc_case {
        float start;
        float extent;
        VGuint type;
        std::vector<std::uint8_t> segments;
    };
    // Command 18 is the counter-clockwise arc, 20 the clockwise one taken for negative extents.
    // More than half a turn needs two arcs, as with 200 degrees, while an extent of 0 still
    // appends one. At 1e10 neighbouring floats are 1024 apart, so adding 180 degrees changes
    // nothing.
    const std::vector<arc_case> arcs = {
        {0, 360, VGU_ARC_OPEN, {2, 18, 18}},
        {0, -90, VGU_ARC_OPEN, {2, 20}},
        {0, 0, VGU_ARC_CHORD, {2, 18, 0}},
        {45, 200, VGU_ARC_PIE, {2, 18, 18, 4, 0}},
        // Huge extents are one turn; at a huge start a half turn is lost in the angle's
        // precision.
        {1e10f, 1e9f, VGU_ARC_OPEN, {2, 18}},
        {0, -std::numeric_limits<float>::infinity(), VGU_ARC_OPEN, {2, 20, 20}},
    };
    for (const arc_case &a : arcs) {
        // A path of its own for each case, so its segments are those of this arc alone.
        const unsigned h = create(VG_PATH_DATATYPE_F);
        EXPECT_EQ(d::vguArc(sys(), h, 0, 0, 4, 2, a.start, a.extent, static_cast<d::VGUArcType>(a.type)), VGU_NO_ERROR);
        EXPECT_EQ(path(h)->segments, a.segments) << a.start << " " << a.extent;
    }
    const unsigned pie = create(VG_PATH_DATATYPE_F);
    d::vguArc(sys(), pie, 5, 6, 4, 2, 90, 90, static_cast<d::VGUArcType>(VGU_ARC_PIE));
    const auto &pc = path(pie)->coordinates;
    // Width 4 and height 2 give radii 2 and 1 round (5, 6): 90 degrees is (5, 7), and another 90
    // ends at (3, 6).
    EXPECT_NEAR(pc[0], 5, 1e-5);
    EXPECT_NEAR(pc[1], 7, 1e-5);
    EXPECT_NEAR(pc[5], 3, 1e-5);
    EXPECT_NEAR(pc[6], 6, 1e-5);
    // Coordinates 2 to 4 are the arc's radii and rotation, 5 and 6 its end, 7 and 8 the line to
    // the centre. The centre is copied without trigonometry and so compared exactly.
    EXPECT_EQ(pc[7], 5);
    EXPECT_EQ(pc[8], 6);

    // The round rectangle's radii are clamped; the ellipse is two arcs.
    const unsigned r = create(VG_PATH_DATATYPE_F);
    EXPECT_EQ(d::vguRoundRect(sys(), r, 0, 0, 10, 8, -5, 20), VGU_NO_ERROR);
    // A move, four lines, four corner arcs and the close.
    EXPECT_EQ(path(r)->segments.size(), 10u);
    // Coordinates 3 and 4 are the first corner's radii. The arc width -5 is raised to 0; the arc
    // height 20 is cut to the rectangle's 8, so its radius is 4.
    EXPECT_EQ(path(r)->coordinates[3], 0);
    EXPECT_EQ(path(r)->coordinates[4], 4);
    const unsigned e = create(VG_PATH_DATATYPE_F);
    EXPECT_EQ(d::vguEllipse(sys(), e, 1, 2, 6, 4), VGU_NO_ERROR);
    // The box is 6 by 4 round (1, 2), so the radii are 3 and 2. The figure runs from (4, 2) to the
    // opposite point (-2, 2) and back.
    EXPECT_EQ(path(e)->coordinates, (std::vector<float>{4, 2, 3, 2, 0, -2, 2, 3, 2, 0, 4, 2}));

    // Errors: arguments before the handle; a pending error is cleared by a good call.
    EXPECT_EQ(d::vguRect(sys(), 999, 0, 0, 0, 5), VGU_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(d::vguArc(sys(), f, 0, 0, 1, 1, 0, 90, static_cast<d::VGUArcType>(0xF103)), VGU_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(d::vguLine(sys(), 999, 0, 0, 1, 1), VGU_BAD_HANDLE_ERROR);
    // A VGU failure is also left as the context's pending error.
    EXPECT_EQ(error(), VG_BAD_HANDLE_ERROR);
    d::vgSeti(sys(), static_cast<d::VGParamType>(VG_STROKE_LINE_WIDTH), 1);
    EXPECT_EQ(d::vguLine(sys(), f, 0, 0, 1, 1), VGU_NO_ERROR);
    EXPECT_EQ(error(), VG_NO_ERROR);
    const std::vector<float> triangle = {0, 0, 4, 0, 2, 3};
    EXPECT_EQ(d::vguPolygon(sys(), f, ptr<const float>(w.put<float>(0x400, triangle)), 3, true), VGU_NO_ERROR);
    // Five segments of the rectangle, two of the line and four of the closed triangle; the refused
    // arc added none.
    EXPECT_EQ(path(f)->segments.size(), 11u);
    // Without a current context.
    w.egl().make_current(w.thread_id(), 0, nullptr, nullptr);
    EXPECT_EQ(d::vguLine(sys(), f, 0, 0, 1, 1), VGU_OUT_OF_MEMORY_ERROR);
}

TEST_F(vg_paths, a_path_stops_growing_at_its_segment_limit) {
    // 401 segments appended to themselves: every doubling that fits, then VG_OUT_OF_MEMORY_ERROR
    // with nothing appended.
    const unsigned h = create(VG_PATH_DATATYPE_F);
    std::vector<std::uint8_t> segments(401, VG_LINE_TO);
    segments[0] = VG_MOVE_TO;
    std::vector<float> coordinates;
    for (int i = 0; i < 401; i++) {
        coordinates.insert(coordinates.end(), {static_cast<float>(i), static_cast<float>(i % 3)});
    }
    // Goes to the Path directly with host arrays, so the data needs no room in guest memory.
    path(h)->vgAppendPathData(401, segments.data(), coordinates.data());
    std::size_t size = 401;
    while (2 * size <= max_path_segments) {
        // Source and destination are the same path, so the append reads the arrays it is growing.
        d::vgAppendPath(sys(), h, h);
        size *= 2;
    }
    EXPECT_EQ(error(), VG_NO_ERROR);
    // The loop ended because twice the size passes the limit, so this append cannot fit.
    d::vgAppendPath(sys(), h, h);
    EXPECT_EQ(error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(path(h)->segments.size(), size);
    EXPECT_EQ(path(h)->coordinates.size(), 2 * size);

    // Segments up to the limit fit exactly; then every way of appending is refused whole.
    const std::vector<std::uint8_t> closes(max_path_segments - size, VG_CLOSE_PATH);
    path(h)->vgAppendPathData(static_cast<std::int32_t>(closes.size()), closes.data(), static_cast<const float *>(nullptr));
    EXPECT_EQ(error(), VG_NO_ERROR);
    EXPECT_EQ(path(h)->segments.size(), max_path_segments);
    append<float>(h, {VG_MOVE_TO}, {1, 2});
    EXPECT_EQ(error(), VG_OUT_OF_MEMORY_ERROR);
    const unsigned small = create(VG_PATH_DATATYPE_F);
    append<float>(small, {VG_MOVE_TO, VG_LINE_TO}, {0, 0, 1, 1});
    d::vgTransformPath(sys(), h, small);
    EXPECT_EQ(error(), VG_OUT_OF_MEMORY_ERROR);
    // VGU reports the full path with its own result code. The sizes checked next show that neither
    // this nor the two appends before it left a part behind.
    EXPECT_EQ(d::vguRect(sys(), h, 0, 0, 1, 1), VGU_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(path(h)->segments.size(), max_path_segments);
    EXPECT_EQ(path(h)->coordinates.size(), 2 * size);
}

TEST_F(vg_paths, a_fill_of_more_points_than_can_be_tessellated_is_refused) {
    // Polygons round a circle: at the limit filled, one point more not filled, with the error.
    auto polygon = [&](std::size_t points) {
        const unsigned h = create(VG_PATH_DATATYPE_F);
        std::vector<std::uint8_t> segments(points, VG_LINE_TO);
        segments[0] = VG_MOVE_TO;
        std::vector<float> coordinates;
        for (std::size_t i = 0; i < points; i++) {
            // Points evenly spaced on a circle of radius 20 round (32, 24). The path is left open,
            // as filling closes it implicitly.
            const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(points);
            coordinates.push_back(static_cast<float>(32 + 20 * std::cos(a)));
            coordinates.push_back(static_cast<float>(24 + 20 * std::sin(a)));
        }
        path(h)->vgAppendPathData(static_cast<std::int32_t>(points), segments.data(), coordinates.data());
        return h;
    };
    const unsigned fits = polygon(max_fill_points);
    const unsigned over = polygon(max_fill_points + 1);
    auto draws = [&] { return w.driver.count(drivers::opcode_draw_indexed); };
    // Counts are compared with this one, so draws made earlier do not matter.
    const std::size_t before = draws();
    d::vgDrawPath(sys(), fits, VG_FILL_PATH);
    // Drawing records commands; the flush hands them to the driver, where they are counted.
    d::vgFlush(sys());
    EXPECT_EQ(error(), VG_NO_ERROR);
    EXPECT_EQ(draws(), before + 1);
    d::vgDrawPath(sys(), over, VG_FILL_PATH);
    d::vgFlush(sys());
    EXPECT_EQ(error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(draws(), before + 1);
    // Its stroke is drawn all the same.
    d::vgDrawPath(sys(), over, VG_STROKE_PATH);
    d::vgFlush(sys());
    EXPECT_EQ(error(), VG_NO_ERROR);
    EXPECT_EQ(draws(), before + 2);
}

TEST_F(vg_paths, nan_coordinates_are_an_error_of_the_call) {
    const unsigned h = create(VG_PATH_DATATYPE_F);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    append<float>(h, {VG_MOVE_TO, VG_LINE_TO}, {0, 0, nan, 1});
    // Appending NaN is no error; it shows up when a later call computes with the coordinates.
    EXPECT_EQ(error(), VG_NO_ERROR);
    const std::uint32_t out = w.address(0x800);
    using entry = d::vg_entry<0x1443, d::vgPathBounds>;
    // Calls through vg_entry, unlike the other tests, which call the host functions directly; the
    // error is expected of that route.
    entry::call(sys(), h, ptr<float>(out), ptr<float>(out + 4), ptr<float>(out + 8), ptr<float>(out + 12));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vg_entry<0x1458, d::vgDrawPath>::call(sys(), h, VG_FILL_PATH | VG_STROKE_PATH);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
}

}  // namespace
}  // namespace ulmaro::test
