// OpenVG work that hostile input could make grow without end: a fill of two coincident cubics
// that never flatten, the length of a path of many such curves, a path appended to itself, and
// child images and blurs made by the thousand. The floods time a batch late in the flood beside
// the first batch, in the same run; the counters give what the context kept.

#include <benchmark/benchmark.h>

#include <cstdint>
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
