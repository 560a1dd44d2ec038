// EGL surfaces on the OpenGL driver over llvmpipe: what a context records into a pbuffer through
// its builder reaches the pbuffer's bitmap, and a swap of a window surface brings it into the
// window's own surface.

#include <gtest/gtest.h>

#include <array>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "services/window/tree/window_surface.h"
#include "support/immediate_ogl_driver.h"
#include "egl_fixture.h"

using namespace ulmaro;

namespace {

constexpr int egl_none = 0x3038;

struct on_llvmpipe : ::testing::Test {
    // Before the world, whose teardown frees the surfaces' bitmaps on its driver.
    test::immediate_gl_host host{vec2(64, 64), "egl_gl"};
    test::egl_world w;

    on_llvmpipe() { w.egl().set_graphics_driver(&host.driver); }

    // The RGBA bytes of the bitmap's pixel at (x, y) from the bottom.
    std::array<std::uint8_t, 4> pixel(drivers::handle bitmap, vec2 size, std::int32_t x, std::int32_t y) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.x) * size.y * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host.driver, bitmap, vec2(0, 0), size, 32, pixels.data()));
        const std::size_t at = (static_cast<std::size_t>(y) * size.x + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
};

}  // namespace

TEST_F(on_llvmpipe, a_pbuffer_cleared_through_the_builder_reads_back_its_colour) {
    const unsigned surface = dispatch::eglCreatePbufferSurface(w.m.sys(), 1, 0x6,
        w.attributes(0x200, {0x3057, 24, 0x3056, 16, egl_none}));
    ASSERT_NE(surface, 0u);
    const unsigned context = w.egl().add_context(std::make_unique<test::test_context>());
    ASSERT_TRUE(w.make_current(context, surface));
    dispatch::egl_context *c = w.egl().get_context(context);
    c->builder.clear({0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f}, 1);
    c->flush(&w.egl(), &host.driver, false);
    const drivers::handle bitmap = w.egl().get_surface(surface)->bitmap;
    for (const vec2 at : {vec2(0, 0), vec2(23, 15), vec2(12, 7)}) {
        const auto px = pixel(bitmap, vec2(24, 16), at.x, at.y);
        EXPECT_EQ(px[0], 0);
        EXPECT_NEAR(px[1], 128, 1);
        EXPECT_EQ(px[2], 255);
        EXPECT_EQ(px[3], 255);
    }
}

TEST_F(on_llvmpipe, a_swap_copies_the_window_surface_into_the_windows_own_bitmap) {
    w.canvas->set_extent(vec2(0, 0), vec2(32, 48));
    const unsigned surface = dispatch::eglCreateWindowSurface(w.m.sys(), 1, 0x6, w.window_object(), {});
    ASSERT_NE(surface, 0u);
    const unsigned context = w.egl().add_context(std::make_unique<test::test_context>());
    ASSERT_TRUE(w.make_current(context, surface));
    dispatch::egl_context *c = w.egl().get_context(context);
    c->builder.clear({1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f}, 1);
    ASSERT_EQ(dispatch::eglSwapBuffers(w.m.sys(), 1, surface), 1u);
    const epoc::window_surface &shown = *w.egl().get_surface(surface)->window_surface;
    ASSERT_TRUE(shown.texture_is_bitmap);
    ASSERT_EQ(shown.texture_size, vec2(32, 48));
    const auto px = pixel(shown.texture, vec2(32, 48), 31, 47);
    EXPECT_EQ(px, (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}
