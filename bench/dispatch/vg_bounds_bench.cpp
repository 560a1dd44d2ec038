// OpenVG work that hostile input could make grow without end: a fill of two coincident cubics
// that never flatten, fills of lines the guest gives directly that a sweep finds costly (a comb
// whose teeth all cross the sweep line, a star whose lines all cross each other) beside ordinary
// fills, the length of a path of many such curves, a path appended to itself, and child images
// and blurs made by the thousand. The floods time a batch late in the flood beside the first
// batch, in the same run; the counters give what the context kept.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "support/vg_setup.h"

namespace {

using namespace ulmaro;

// A cubic that folds back onto its start and spans a billion units: no tolerance flattens it
// before the deepest split level.
constexpr float fold = 1e9f;

std::vector<float> folded_cubic() {
    return {fold, fold, -fold, fold, 0, 0};
}

void BM_vg_fill_coincident_cubics(benchmark::State &state) {
    bench::vg_setup vg;
    std::vector<float> coordinates = {0, 0};
    for (int i = 0; i < 2; i++) {
        const std::vector<float> cubic = folded_cubic();
        coordinates.insert(coordinates.end(), cubic.begin(), cubic.end());
    }
    auto path = vg.path({gnuVG::VG_MOVE_TO, gnuVG::VG_CUBIC_TO, gnuVG::VG_CUBIC_TO, gnuVG::VG_CLOSE_PATH}, coordinates);
    for (auto _ : state) {
        vg.draw(*path, gnuVG::VG_FILL_PATH | gnuVG::VG_STROKE_PATH);
        vg.ctx.flush(vg.env, true);
    }
}
BENCHMARK(BM_vg_fill_coincident_cubics)->Unit(benchmark::kMillisecond)->Iterations(1);

// A comb of `points` points: teeth one unit high and 1,000 long, a unit apart, on a spine at
// x = -10 units.
std::vector<float> comb(int points) {
    const int teeth = (points - 4) / 4;
    std::vector<float> out;
    for (int i = 0; i < teeth; i++) {
        const auto y0 = static_cast<float>(2 * i), y1 = y0 + 1;
        out.insert(out.end(), {0, y0, 1000, y0, 1000, y1, 0, y1});
    }
    const auto top = static_cast<float>(2 * teeth);
    out.insert(out.end(), {-10, top, -10, top / 2, -10, -1, -5, -1});
    return out;
}

// The regular star of `points` points on a circle of radius 30 each joined to the one 511/1024
// of a turn on: every line crosses nearly every other.
std::vector<float> star(int points) {
    std::vector<float> out;
    const int step = points / 2 - 1;
    for (int i = 0; i < points; i++) {
        const double a = 2 * M_PI * static_cast<double>((static_cast<std::int64_t>(i) * step) % points) / points;
        out.push_back(static_cast<float>(32 + 30 * std::cos(a)));
        out.push_back(static_cast<float>(32 + 30 * std::sin(a)));
    }
    return out;
}

// A circle of `points` points.
std::vector<float> circle(int points) {
    std::vector<float> out;
    for (int i = 0; i < points; i++) {
        const double a = 2 * M_PI * i / points;
        out.push_back(static_cast<float>(32 + 30 * std::cos(a)));
        out.push_back(static_cast<float>(32 + 30 * std::sin(a)));
    }
    return out;
}

// A five-pointed star with a curved notch, as the scenes of the path benchmarks draw by the
// hundred.
std::shared_ptr<gnuVG::Path> notched_star(bench::vg_setup &vg) {
    std::vector<float> coordinates;
    for (int k = 0; k < 5; k++) {
        const double a = M_PI / 2 + k * 4 * M_PI / 5;
        coordinates.push_back(static_cast<float>(32 + 9 * std::cos(a)));
        coordinates.push_back(static_cast<float>(32 + 9 * std::sin(a)));
    }
    coordinates.insert(coordinates.end(), {28, 20, 36, 20, coordinates[0], coordinates[1]});
    return vg.path({gnuVG::VG_MOVE_TO, gnuVG::VG_LINE_TO, gnuVG::VG_LINE_TO, gnuVG::VG_LINE_TO, gnuVG::VG_LINE_TO,
                       gnuVG::VG_CUBIC_TO, gnuVG::VG_CLOSE_PATH},
        coordinates);
}

// One closed polygon through the points.
std::shared_ptr<gnuVG::Path> polygon(bench::vg_setup &vg, const std::vector<float> &points) {
    std::vector<std::uint8_t> segments(points.size() / 2, gnuVG::VG_LINE_TO);
    segments[0] = gnuVG::VG_MOVE_TO;
    segments.push_back(gnuVG::VG_CLOSE_PATH);
    return vg.path(segments, points);
}

// `tessellated`: every fill goes to the tessellator, as before fills it would take too long
// over went through the stencil (the reference in the same run).
void fill(benchmark::State &state, bench::vg_setup &vg, gnuVG::Path &path, gnuVG::VGuint rule,
    bool tessellated = false) {
    vg.ctx.fill_rule = rule;
    if (tessellated) {
        vg.ctx.fill_tessellation_budget = std::numeric_limits<std::uint64_t>::max();
    }
    for (auto _ : state) {
        vg.draw(path, gnuVG::VG_FILL_PATH);
        vg.ctx.flush(vg.env, true);
    }
    state.counters["error"] = static_cast<double>(vg.ctx.get_error());
}

void BM_vg_fill_notched_star(benchmark::State &state) {
    bench::vg_setup vg;
    auto path = notched_star(vg);
    fill(state, vg, *path, gnuVG::VG_EVEN_ODD);
}
BENCHMARK(BM_vg_fill_notched_star)->Unit(benchmark::kMicrosecond);

void BM_vg_fill_circle(benchmark::State &state) {
    bench::vg_setup vg;
    auto path = polygon(vg, circle(static_cast<int>(state.range(0))));
    fill(state, vg, *path, gnuVG::VG_EVEN_ODD);
}
BENCHMARK(BM_vg_fill_circle)->Arg(64)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

// range(0): the points; range(1): 1 to tessellate whatever the cost (the reference).
void BM_vg_fill_comb(benchmark::State &state) {
    bench::vg_setup vg;
    auto path = polygon(vg, comb(static_cast<int>(state.range(0))));
    fill(state, vg, *path, gnuVG::VG_EVEN_ODD, state.range(1) != 0);
}
BENCHMARK(BM_vg_fill_comb)
    ->ArgNames({"points", "tessellated"})
    ->Args({4096, 0})
    ->Args({16384, 0})
    ->Args({65536, 0})
    ->Args({4096, 1})
    ->Args({16384, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// range(0): the points; range(1): 0 even-odd, 1 non-zero; range(2): 1 to tessellate whatever
// the cost (the reference).
void BM_vg_fill_star(benchmark::State &state) {
    bench::vg_setup vg;
    auto path = polygon(vg, star(static_cast<int>(state.range(0))));
    fill(state, vg, *path, state.range(1) ? gnuVG::VG_NON_ZERO : gnuVG::VG_EVEN_ODD, state.range(2) != 0);
}
BENCHMARK(BM_vg_fill_star)
    ->ArgNames({"points", "non_zero", "tessellated"})
    ->Args({128, 0, 0})
    ->Args({1024, 0, 0})
    ->Args({1024, 1, 0})
    ->Args({128, 0, 1})
    ->Args({1024, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_vg_path_length_of_folded_cubics(benchmark::State &state) {
    bench::vg_setup vg;
    const int cubics = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> segments = {gnuVG::VG_MOVE_TO};
    std::vector<float> coordinates = {0, 0};
    for (int i = 0; i < cubics; i++) {
        segments.push_back(gnuVG::VG_CUBIC_TO);
        const std::vector<float> cubic = folded_cubic();
        coordinates.insert(coordinates.end(), cubic.begin(), cubic.end());
    }
    auto path = vg.path(segments, coordinates);
    for (auto _ : state) {
        benchmark::DoNotOptimize(path->vgPathLength(0, static_cast<std::int32_t>(segments.size())));
    }
}
BENCHMARK(BM_vg_path_length_of_folded_cubics)->Arg(1604)->Unit(benchmark::kMillisecond)->Iterations(1);

// vgAppendPath(p, p) twenty times over a path of 401 segments.
void BM_vg_append_path_to_itself(benchmark::State &state) {
    for (auto _ : state) {
        bench::vg_setup vg;
        std::vector<std::uint8_t> segments = {gnuVG::VG_MOVE_TO};
        std::vector<float> coordinates = {0, 0};
        for (int i = 0; i < 400; i++) {
            segments.push_back(gnuVG::VG_LINE_TO);
            coordinates.push_back(static_cast<float>(i));
            coordinates.push_back(static_cast<float>(i % 7));
        }
        auto path = vg.path(segments, coordinates);
        for (int i = 0; i < static_cast<int>(state.range(0)); i++) {
            path->vgAppendPath(*path);
        }
        state.counters["segments"] = static_cast<double>(path->segments.size());
        state.counters["error"] = static_cast<double>(vg.ctx.get_error());
    }
}
BENCHMARK(BM_vg_append_path_to_itself)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000 child images of one parent after `range(0)` others.
void BM_vg_child_images(benchmark::State &state) {
    bench::vg_setup vg;
    const std::uint32_t parent_handle =
        gnuVG::Object::create<gnuVG::Image>(vg.ctx, vg.env, gnuVG::VG_sRGBA_8888, 1024, 1024, 0u);
    auto parent = std::static_pointer_cast<gnuVG::Image>(vg.ctx.objects.at(parent_handle));
    const int before = static_cast<int>(state.range(0));
    std::int32_t made = 0;
    auto next = [&] {
        const std::int32_t i = made++;
        return parent->vgChildImage(i % 1000, i / 1000, 1, 1);
    };
    for (int i = 0; i < before; i++) {
        next();
    }
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            benchmark::DoNotOptimize(next());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_vg_child_images)->Arg(0)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(1);

// 100 blurs of images of sizes not seen before, after `range(0)` others.
void BM_vg_blurs_of_new_sizes(benchmark::State &state) {
    bench::vg_setup vg;
    auto image = [&](std::int32_t width) {
        const std::uint32_t h = gnuVG::Object::create<gnuVG::Image>(vg.ctx, vg.env, gnuVG::VG_sRGBA_8888, width, 4, 0u);
        return std::static_pointer_cast<gnuVG::Image>(vg.ctx.objects.at(h));
    };
    std::int32_t width = 1;
    auto blur = [&] {
        auto source = image(width);
        auto destination = image(width);
        destination->vgGaussianBlur(vg.env, *source, 1, 1);
        vg.ctx.destroy_object(vg.env, source->get_handle());
        vg.ctx.destroy_object(vg.env, destination->get_handle());
        width++;
        if (vg.ctx.builder.size() >= gnuVG::Context::auto_flush_commands) {
            vg.ctx.flush(vg.env, false);
        }
    };
    for (int i = 0; i < static_cast<int>(state.range(0)); i++) {
        blur();
    }
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            blur();
        }
    }
    state.counters["scratch_targets"] = static_cast<double>(vg.ctx.free_temporaries.size());
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_vg_blurs_of_new_sizes)->Arg(0)->Arg(1900)->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace
