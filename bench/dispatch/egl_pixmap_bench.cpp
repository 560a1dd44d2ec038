// The two halves of a 240x320 pixmap surface's synchronisation on llvmpipe, beside the plain GL
// calls that move the same pixels, in one run: the write-back's read of the surface's driver
// bitmap with its conversion into guest rows (display mode 11, top row first) beside
// glReadPixels of a framebuffer of that size, and the upload's row reversal with its bitmap
// update (the calls a pixmap surface makes) beside glTexSubImage2D. Each iteration waits for the GL to finish.

#include <benchmark/benchmark.h>

#include <vector>

#include "dispatch/libraries/egl/egl_pixmap.h"
#include "drivers/graphics/command_builder.h"
#include "support/immediate_ogl_driver.h"

namespace {

using namespace ulmaro;

constexpr std::int32_t width = 240;
constexpr std::int32_t height = 320;
constexpr std::uint32_t byte_width = width * 4;

template <typename F> F gl(const char *name) {
    return test::headless_gl::call<F>(name);
}

void BM_pixmap_write_back_240x320(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "egl_pixmap_write_back");
    const std::uint64_t bitmap = drivers::create_bitmap(&host.driver, vec2(width, height), 32, 24);
    if (!bitmap) {
        state.SkipWithError("no bitmap");
        return;
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 4);
    std::vector<std::uint8_t> guest(static_cast<std::size_t>(byte_width) * height);
    auto finish = gl<void (*)()>("glFinish");
    for (auto _ : state) {
        if (!dispatch::egl_read_bitmap_to_guest(&host.driver, bitmap, width, height, dispatch::egl_mode_colour16mu,
                rows, guest.data(), byte_width)) {
            state.SkipWithError("no read-back");
            break;
        }
        finish();
        benchmark::DoNotOptimize(guest.data());
    }
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}
BENCHMARK(BM_pixmap_write_back_240x320)->Unit(benchmark::kMicrosecond);

void BM_read_pixels_240x320_reference(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "egl_pixmap_read_reference");
    host.gl.make_current();
    auto gen = gl<void (*)(int, unsigned *)>("glGenTextures");
    auto bind = gl<void (*)(unsigned, unsigned)>("glBindTexture");
    auto image = gl<void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *)>("glTexImage2D");
    auto gen_framebuffer = gl<void (*)(int, unsigned *)>("glGenFramebuffers");
    auto bind_framebuffer = gl<void (*)(unsigned, unsigned)>("glBindFramebuffer");
    auto attach = gl<void (*)(unsigned, unsigned, unsigned, unsigned, int)>("glFramebufferTexture2D");
    auto read = gl<void (*)(int, int, int, int, unsigned, unsigned, void *)>("glReadPixels");
    auto finish = gl<void (*)()>("glFinish");
    auto error = gl<unsigned (*)()>("glGetError");
    // A framebuffer of the surface's size to read from, as the driver bitmap is one.
    unsigned texture = 0;
    unsigned framebuffer = 0;
    gen(1, &texture);
    bind(0x0DE1, texture);
    image(0x0DE1, 0, 0x8058 /* GL_RGBA8 */, width, height, 0, 0x1908, 0x1401, nullptr);
    gen_framebuffer(1, &framebuffer);
    bind_framebuffer(0x8D40 /* GL_FRAMEBUFFER */, framebuffer);
    attach(0x8D40, 0x8CE0 /* GL_COLOR_ATTACHMENT0 */, 0x0DE1, texture, 0);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    read(0, 0, width, height, 0x1908, 0x1401, pixels.data());
    if (error() != 0) {
        state.SkipWithError("glReadPixels failed");
        return;
    }
    for (auto _ : state) {
        read(0, 0, width, height, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixels.data());
        finish();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}
BENCHMARK(BM_read_pixels_240x320_reference)->Unit(benchmark::kMicrosecond);

void BM_pixmap_upload_240x320(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "egl_pixmap_upload");
    const std::uint64_t bitmap = drivers::create_bitmap(&host.driver, vec2(width, height), 32, 24);
    if (!bitmap) {
        state.SkipWithError("no bitmap");
        return;
    }
    std::vector<std::uint8_t> guest(static_cast<std::size_t>(byte_width) * height, 0x7F);
    auto finish = gl<void (*)()>("glFinish");
    for (auto _ : state) {
        dispatch::egl_upload_guest_to_bitmap(&host.driver, bitmap, guest.data(), width, height,
            dispatch::egl_mode_colour16mu, byte_width);
        finish();
    }
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}
BENCHMARK(BM_pixmap_upload_240x320)->Unit(benchmark::kMicrosecond);

// glTexSubImage2D of BGRA rows into a texture made with the internal format and the data format.
void tex_sub_image_upload(benchmark::State &state, unsigned internal_format, unsigned format) {
    test::immediate_gl_host host(vec2(width, height), "egl_pixmap_upload_reference");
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
    image(0x0DE1, 0, static_cast<int>(internal_format), width, height, 0, format, 0x1401, nullptr);
    for (auto _ : state) {
        sub(0x0DE1, 0, 0, 0, width, height, 0x80E1 /* GL_BGRA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixels.data());
        finish();
    }
    del(1, &texture);
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}

// Into GL_RGBA8, which llvmpipe stores red first: the GL converts every pixel.
void BM_tex_sub_image_240x320_upload_reference(benchmark::State &state) {
    tex_sub_image_upload(state, 0x8058 /* GL_RGBA8 */, 0x1908 /* GL_RGBA */);
}
BENCHMARK(BM_tex_sub_image_240x320_upload_reference)->Unit(benchmark::kMicrosecond);

// Into a texture made as the driver makes a 32-bit bitmap (GL_RGBA from BGRA data), which
// llvmpipe stores blue first: a plain copy, the least an upload can cost.
void BM_tex_sub_image_240x320_upload_native_reference(benchmark::State &state) {
    tex_sub_image_upload(state, 0x1908 /* GL_RGBA */, 0x80E1 /* GL_BGRA */);
}
BENCHMARK(BM_tex_sub_image_240x320_upload_native_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
