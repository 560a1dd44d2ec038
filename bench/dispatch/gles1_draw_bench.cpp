// Cached OpenGL ES 1.1 draws: 10,000 small client-array draws a frame with one state, so every
// draw after the first finds its program in the cache. CPU time of the emulator's side (on a
// recording driver that answers creation and drops the lists), of the emulator with the OpenGL
// driver on llvmpipe, and of the same client code on Mesa's own OpenGL ES 1.1, on a 4x4 target
// so that rasterising costs next to nothing; in one run.

#include <benchmark/benchmark.h>

#include <vector>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "egl/egl_fixture.h"
#include "egl/gles1_program_driver.h"
#include "support/es1_pbuffer_context.h"
#include "support/immediate_ogl_driver.h"

// The driver's GL loader names GL functions by macros; the dispatcher's entry points of the same
// names are meant here.
#undef glClear
#undef glColorPointer
#undef glDrawArrays
#undef glEnableClientState
#undef glGetError
#undef glVertexPointer

namespace {

using namespace ulmaro;
namespace d = dispatch;

constexpr int draws_per_frame = 10000;
constexpr int side = 4;

const float triangle[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
const std::uint8_t colours[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};

// What the recording driver keeps of the lists is dropped, after it answered the creations.
struct dropping_program_driver final : test::program_recording_driver {
    void submit_command_list(drivers::graphics_command_list &list) override {
        program_recording_driver::submit_command_list(list);
        commands.clear();
    }
};

struct es1_frame : bench::es1_pbuffer_context {
    explicit es1_frame(drivers::graphics_driver &driver)
        : es1_pbuffer_context(driver, side) {
        w.write(0x1000, triangle, sizeof(triangle));
        w.write(0x1100, colours, sizeof(colours));
        d::glEnableClientState(w.m.sys(), 0x8074);
        d::glEnableClientState(w.m.sys(), 0x8076);
        d::glVertexPointer(w.m.sys(), 2, 0x1406, 0, w.m.data + 0x1000);
        d::glColorPointer(w.m.sys(), 4, 0x1401, 0, w.m.data + 0x1100);
        ok = ok && ctx && d::glGetError(w.m.sys()) == 0;
    }
    void frame(drivers::graphics_driver &driver) {
        d::glClear(w.m.sys(), 0x4000);
        for (int i = 0; i < draws_per_frame; i++) {
            d::glDrawArrays(w.m.sys(), 4, 0, 3);
        }
        ctx->flush(&w.egl(), &driver, true);
    }
};

void per_draw(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * draws_per_frame);
    state.counters["draws"] = draws_per_frame;
}

void BM_es1_cached_draws_recording_driver(benchmark::State &state) {
    dropping_program_driver driver;
    es1_frame rig(driver);
    if (!rig.ok) {
        state.SkipWithError("no ES 1.1 frame");
        return;
    }
    rig.frame(driver);
    const std::size_t links = driver.links;
    for (auto _ : state) {
        rig.frame(driver);
    }
    if (driver.links != links) {
        state.SkipWithError("a draw missed the program cache");
    }
    per_draw(state);
}
BENCHMARK(BM_es1_cached_draws_recording_driver)->Unit(benchmark::kMillisecond);

void BM_es1_cached_draws_llvmpipe(benchmark::State &state) {
    test::immediate_gl_host host(vec2(side, side), "gles1_draw_bench");
    es1_frame rig(host.driver);
    if (!rig.ok) {
        state.SkipWithError("no ES 1.1 frame");
        return;
    }
    auto finish = test::headless_gl::call<void (*)()>("glFinish");
    for (auto _ : state) {
        rig.frame(host.driver);
        host.gl.make_current();
        finish();
    }
    per_draw(state);
}
BENCHMARK(BM_es1_cached_draws_llvmpipe)->Unit(benchmark::kMillisecond);

// The reference: the same client code on Mesa's own OpenGL ES 1.1.
void BM_es1_draws_mesa_gles1_reference(benchmark::State &state) {
    test::headless_gl mesa(test::headless_gl::api::gles1, vec2(side, side));
    auto fn = [](const char *name) { return eglGetProcAddress(name); };
    auto enable_client = reinterpret_cast<void (*)(unsigned)>(fn("glEnableClientState"));
    auto vertex_pointer = reinterpret_cast<void (*)(int, unsigned, int, const void *)>(fn("glVertexPointer"));
    auto colour_pointer = reinterpret_cast<void (*)(int, unsigned, int, const void *)>(fn("glColorPointer"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(fn("glClear"));
    auto draw = reinterpret_cast<void (*)(unsigned, int, int)>(fn("glDrawArrays"));
    auto finish = reinterpret_cast<void (*)()>(fn("glFinish"));
    auto error = reinterpret_cast<unsigned (*)()>(fn("glGetError"));
    enable_client(0x8074);
    enable_client(0x8076);
    vertex_pointer(2, 0x1406, 0, triangle);
    colour_pointer(4, 0x1401, 0, colours);
    if (error() != 0) {
        state.SkipWithError("Mesa refused the frame's setup");
        return;
    }
    for (auto _ : state) {
        clear(0x4000);
        for (int i = 0; i < draws_per_frame; i++) {
            draw(4, 0, 3);
        }
        finish();
    }
    per_draw(state);
}
BENCHMARK(BM_es1_draws_mesa_gles1_reference)->Unit(benchmark::kMillisecond);

}  // namespace
