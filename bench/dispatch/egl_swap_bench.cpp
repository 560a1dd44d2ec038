// A swap of a 240x320 EGL window surface on llvmpipe (the context's flush, then the copy of its
// bitmap into the window's own surface) beside the equal work in plain GL on Mesa: the same
// pixels uploaded into a texture of that size, drawn as a textured quad into a target of that
// size; and beside the upload alone (glTexSubImage2D). All wait for the GL to finish each
// iteration.

#include <benchmark/benchmark.h>

#include <vector>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "egl/egl_fixture.h"
#include "support/gl_program.h"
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

// The equal work: upload, textured quad and finish.
void BM_upload_and_draw_240x320_reference(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "egl_swap_draw_reference");
    host.gl.make_current();
    const GLuint program = bench::compile_program(
        "#version 330 core\nlayout(location = 0) in vec2 p; out vec2 uv; void main() { uv = p; gl_Position = "
        "vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n",
        "#version 330 core\nin vec2 uv; uniform sampler2D t; out vec4 o; void main() { o = texture(t, uv); }\n");
    bench::bind_unit_square();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x7F);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, host.gl.screen_framebuffer());
    glViewport(0, 0, width, height);
    glUseProgram(program);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}
BENCHMARK(BM_upload_and_draw_240x320_reference)->Unit(benchmark::kMicrosecond);

// The upload alone.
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
