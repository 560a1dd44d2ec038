// Paths filled and stroked by the OpenVG code (simplify, flatten, tessellate with GLU, upload,
// record the draw) beside cairo filling and stroking the same paths into an image surface, in
// one run. The driver answers the creations and drops the lists, so only the emulator's side is
// timed; cairo's side includes its rasterisation.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dispatch/libraries/vg/gnuVG_path.h"
#include "support/vg_setup.h"

namespace {

using namespace ulmaro;

// Both sides draw from the same generated geometry: make_scene_path and make_zigzag produce a
// scene_path, a list of OpenVG segment commands with their coordinates, which scene turns into a
// gnuVG path and cairo_scene_path replays as cairo calls. The OpenVG benchmarks build their paths
// before the loop and reuse them, while the cairo ones replay the coordinates in each pass,
// because filling or stroking consumes cairo's current path. The fill benchmarks count paths and
// the stroke benchmarks count line pieces, so item rates compare within a pair.
constexpr int paths_per_scene = 300;
constexpr int stroke_segments = 2000;

// Scene path i: a star of five points with a curved notch, placed on a grid of 320 x 240.
struct scene_path {
    // The two lists run in step but not one to one: a move or a line takes 2 coordinates, a cubic
    // 6 and a close none, so a star has 7 segments and 16 coordinates.
    std::vector<std::uint8_t> segments;
    std::vector<float> coordinates;
};

scene_path make_scene_path(int i) {
    scene_path p;
    // Twenty columns, 15 apart: path 0 is centred on (16,12) and path 299 on (301,222), so a
    // radius of 9 stays inside 320 x 240.
    const float cx = static_cast<float>(16 + (i % 20) * 15), cy = static_cast<float>(12 + (i / 20) * 15);
    for (int k = 0; k < 5; k++) {
        // Steps of 144 degrees visit every second corner, so the edges cross and the fill rule
        // changes the result.
        const double a = M_PI / 2 + k * 4 * M_PI / 5;
        p.segments.push_back(k == 0 ? gnuVG::VG_MOVE_TO : gnuVG::VG_LINE_TO);
        p.coordinates.push_back(static_cast<float>(cx + 9 * std::cos(a)));
        p.coordinates.push_back(static_cast<float>(cy + 9 * std::sin(a)));
    }
    p.segments.push_back(gnuVG::VG_CUBIC_TO);
    // The curve ends on the first point, so the close that follows has no gap to bridge.
    for (const float v : {cx - 4, cy - 12, cx + 4, cy - 12, p.coordinates[0], p.coordinates[1]}) {
        p.coordinates.push_back(v);
    }
    p.segments.push_back(gnuVG::VG_CLOSE_PATH);
    return p;
}

void cairo_scene_path(cairo_t *cr, const scene_path &p) {
    std::size_t at = 0;
    for (const std::uint8_t s : p.segments) {
        // For a final close v points one past the last coordinate; the default case does not read
        // it.
        const float *v = p.coordinates.data() + at;
        switch (s) {
        case gnuVG::VG_MOVE_TO:
            cairo_move_to(cr, v[0], v[1]);
            at += 2;
            break;
        case gnuVG::VG_LINE_TO:
            cairo_line_to(cr, v[0], v[1]);
            at += 2;
            break;
        case gnuVG::VG_CUBIC_TO:
            cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
            at += 6;
            break;
        default:
            cairo_close_path(cr);
            break;
        }
    }
}

// A zigzag polyline of stroke_segments pieces.
scene_path make_zigzag() {
    scene_path p;
    // One point more than pieces: 2001 points make 2000 lines. Point 99 is (307,26) and point 100
    // is (10,30), so each row ends with a long line back to the left.
    for (int i = 0; i <= stroke_segments; i++) {
        p.segments.push_back(i == 0 ? gnuVG::VG_MOVE_TO : gnuVG::VG_LINE_TO);
        p.coordinates.push_back(static_cast<float>(10 + (i % 100) * 3));
        p.coordinates.push_back(static_cast<float>(20 + (i / 100) * 10 + (i % 2) * 6));
    }
    return p;
}

// A scene path as a benchmark path of the context.
std::shared_ptr<gnuVG::Path> scene(bench::vg_setup &vg, const scene_path &p) {
    return vg.path(p.segments, p.coordinates);
}

void BM_vg_fill_paths(benchmark::State &state) {
    bench::vg_setup vg;
    std::vector<std::shared_ptr<gnuVG::Path>> paths;
    for (int i = 0; i < paths_per_scene; i++) {
        paths.push_back(scene(vg, make_scene_path(i)));
    }
    for (auto _ : state) {
        for (auto &p : paths) {
            vg.draw(*p, gnuVG::VG_FILL_PATH);
        }
        vg.ctx.flush(vg.env, true);
    }
    state.SetItemsProcessed(state.iterations() * paths_per_scene);
}
BENCHMARK(BM_vg_fill_paths)->Unit(benchmark::kMicrosecond);

void BM_cairo_fill_paths_reference(benchmark::State &state) {
    std::vector<scene_path> paths;
    for (int i = 0; i < paths_per_scene; i++) {
        paths.push_back(make_scene_path(i));
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 240);
    cairo_t *cr = cairo_create(surface);
    // Cairo starts with the winding rule, OpenVG with even-odd, and the stars cross themselves.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (auto _ : state) {
        for (const scene_path &p : paths) {
            cairo_scene_path(cr, p);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(state.iterations() * paths_per_scene);
}
BENCHMARK(BM_cairo_fill_paths_reference)->Unit(benchmark::kMicrosecond);

void BM_vg_stroke_segments(benchmark::State &state) {
    bench::vg_setup vg;
    // The width of 3 and the round joins match what the cairo reference sets.
    vg.ctx.line_width = 3;
    vg.ctx.join_style = gnuVG::VG_JOIN_ROUND;
    auto path = scene(vg, make_zigzag());
    for (auto _ : state) {
        vg.draw(*path, gnuVG::VG_STROKE_PATH);
        vg.ctx.flush(vg.env, true);
    }
    state.SetItemsProcessed(state.iterations() * stroke_segments);
}
BENCHMARK(BM_vg_stroke_segments)->Unit(benchmark::kMicrosecond);

void BM_cairo_stroke_segments_reference(benchmark::State &state) {
    const scene_path zigzag = make_zigzag();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 240);
    cairo_t *cr = cairo_create(surface);
    cairo_set_line_width(cr, 3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (auto _ : state) {
        cairo_scene_path(cr, zigzag);
        cairo_stroke(cr);
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(state.iterations() * stroke_segments);
}
BENCHMARK(BM_cairo_stroke_segments_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
