// A swap of a 240x320 EGL window surface on llvmpipe (the context's flush, then the copy of its
// bitmap into the window's own surface) beside a plain glTexSubImage2D of the same pixels into
// a texture of that size, in one run. Both wait for the GL to finish each iteration.

#include <benchmark/benchmark.h>

#include <vector>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "egl/egl_fixture.h"
#include "support/immediate_ogl_driver.h"

namespace {

using namespace ulmaro;

constexpr std::int32_t width = 240;
constexpr std::int32_t height = 320;

template <typename F> F gl(const char *name) {
    return test::headless_gl::call<F>(name);
}

void BM_egl_swap_240x320(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "egl_swap_bench");
    test::egl_world w;
    w.egl().set_graphics_driver(&host.driver);
    w.canvas->set_extent(vec2(0, 0), vec2(width, height));
    const unsigned surface = dispatch::eglCreateWindowSurface(w.m.sys(), 1, 0x6, w.window_object(), {});
    const unsigned context = w.egl().add_context(std::make_unique<test::test_context>());
    if (!surface || !w.make_current(context, surface)) {
        state.SkipWithError("no window surface");
        return;
    }
    auto finish = gl<void (*)()>("glFinish");
    for (auto _ : state) {
        dispatch::eglSwapBuffers(w.m.sys(), 1, surface);
        finish();
    }
    state.SetBytesProcessed(state.iterations() * width * height * 4);
    w.egl().destroy_all();
}
BENCHMARK(BM_egl_swap_240x320)->Unit(benchmark::kMicrosecond);

void BM_tex_sub_image_240x320_reference(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "egl_swap_reference");
    auto gen = gl<void (*)(int, unsigned *)>("glGenTextures");
    auto bind = gl<void (*)(unsigned, unsigned)>("glBindTexture");
    auto image = gl<void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *)>("glTexImage2D");
    auto sub = gl<void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *)>("glTexSubImage2D");
    auto del = gl<void (*)(int, const unsigned *)>("glDeleteTextures");
    auto finish = gl<void (*)()>("glFinish");
    host.gl.make_current();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x7F);
    unsigned texture = 0;
    gen(1, &texture);
    bind(0x0DE1, texture);
    image(0x0DE1, 0, 0x8058 /* GL_RGBA8 */, width, height, 0, 0x1908, 0x1401, nullptr);
    for (auto _ : state) {
        sub(0x0DE1, 0, 0, 0, width, height, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixels.data());
        finish();
    }
    del(1, &texture);
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}
BENCHMARK(BM_tex_sub_image_240x320_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
