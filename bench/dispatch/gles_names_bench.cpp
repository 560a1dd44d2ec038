// New OpenGL ES names as a share group fills up: a batch of 1,024 buffer names and one of 1,024
// texture names, made in a fresh namespace beside the same batch made after 63,488 others, in
// one run. Linear work gives the two batches the same time; a scan from the lowest name makes
// the later batch 60 times dearer.

#include <benchmark/benchmark.h>

#include <memory>

#include "dispatch/libraries/gles_shared/gles_objects.h"

namespace {

using namespace ulmaro;

constexpr int batch = 1024;

void name_batch(benchmark::State &state, bool textures) {
    const auto held = state.range(0);
    const auto make = [textures](dispatch::gles_object_namespace &names) {
        benchmark::DoNotOptimize(textures ? names.generate_texture() : names.generate_buffer());
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto names =
            std::make_unique<dispatch::gles_object_namespace>(std::make_shared<common::memory_budget>(1ull << 30));
        for (std::int64_t i = 0; i < held; i++) {
            make(*names);
        }
        state.ResumeTiming();
        for (int i = 0; i < batch; i++) {
            make(*names);
        }
        state.PauseTiming();
        names.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK_CAPTURE(name_batch, buffers, false)->Arg(0)->Arg(63488)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_CAPTURE(name_batch, textures, true)->Arg(0)->Arg(63488)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
