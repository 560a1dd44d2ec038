// Frames that cycle through many generated programs (bench/support/program_cycle.h) for N = 16,
// 32 and 64, once warm, so that a frame whose programs all stay cached links nothing; the ES 1.1
// frame runs beside the same client code on Mesa's own OpenGL ES 1.1, in one run. Each reports
// the programs the cache holds after a frame and the links of the last frame.

#include <benchmark/benchmark.h>

#include "support/program_cycle.h"

namespace {

using namespace ulmaro;
using namespace ulmaro::bench;

// Frames of the rig's first N states or combinations on llvmpipe, once each was met twice: the
// programs the cache holds after a frame and the links of the last frame beside the time.
template <typename Rig>
void time_cycled_frames(benchmark::State &state, const char *name) {
    const int count = static_cast<int>(state.range(0));
    counted_gl_host host(name);
    Rig rig(host.driver);
    if (!rig.ok) {
        state.SkipWithError("no frame");
        return;
    }
    auto finish = test::headless_gl::call<void (*)()>("glFinish");
    for (int i = 0; i < 2; i++) {
        rig.frame(host.driver, count);
    }
    std::size_t last = 0;
    for (auto _ : state) {
        const std::size_t links = host.driver.links;
        rig.frame(host.driver, count);
        host.gl.make_current();
        finish();
        last = host.driver.links - links;
    }
    if (rig.draw_failed()) {
        state.SkipWithError("a draw failed");
    }
    state.counters["programs"] = static_cast<double>(rig.programs());
    state.counters["links/frame"] = static_cast<double>(last);
}

void BM_es1_state_cycle_llvmpipe(benchmark::State &state) {
    time_cycled_frames<es1_cycle>(state, "program_cycle_es1");
}
BENCHMARK(BM_es1_state_cycle_llvmpipe)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same client code on Mesa's own OpenGL ES 1.1.
void BM_es1_state_cycle_mesa_gles1_reference(benchmark::State &state) {
    const int states = static_cast<int>(state.range(0));
    test::headless_gl mesa(test::headless_gl::api::gles1, vec2(side, side));
    auto fn = [](const char *name) { return eglGetProcAddress(name); };
    auto enable_client = reinterpret_cast<void (*)(unsigned)>(fn("glEnableClientState"));
    auto vertex_pointer = reinterpret_cast<void (*)(int, unsigned, int, const void *)>(fn("glVertexPointer"));
    auto normal_pointer = reinterpret_cast<void (*)(unsigned, int, const void *)>(fn("glNormalPointer"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(fn("glClear"));
    auto draw = reinterpret_cast<void (*)(unsigned, int, int)>(fn("glDrawArrays"));
    auto finish = reinterpret_cast<void (*)()>(fn("glFinish"));
    auto error = reinterpret_cast<unsigned (*)()>(fn("glGetError"));
    struct {
        void (*enable)(unsigned);
        void (*disable)(unsigned);
        void (*fog)(unsigned, float);
    } gl{reinterpret_cast<void (*)(unsigned)>(fn("glEnable")), reinterpret_cast<void (*)(unsigned)>(fn("glDisable")),
        reinterpret_cast<void (*)(unsigned, float)>(fn("glFogf"))};
    enable_client(0x8074);
    enable_client(0x8075);
    vertex_pointer(2, 0x1406, 0, triangle);
    normal_pointer(0x1406, 0, normals);
    gl.enable(gl_lighting);
    const auto frame = [&] {
        clear(0x4000);
        for (int i = 0; i < states; i++) {
            set_es1_state(gl, i);
            for (int n = 0; n < es1_draws_per_state; n++) {
                draw(4, 0, 3);
            }
        }
        finish();
    };
    frame();
    if (error() != 0) {
        state.SkipWithError("Mesa refused the frame");
        return;
    }
    for (auto _ : state) {
        frame();
    }
}
BENCHMARK(BM_es1_state_cycle_mesa_gles1_reference)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_vg_paint_cycle_llvmpipe(benchmark::State &state) {
    time_cycled_frames<vg_cycle>(state, "program_cycle_vg");
}
BENCHMARK(BM_vg_paint_cycle_llvmpipe)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
