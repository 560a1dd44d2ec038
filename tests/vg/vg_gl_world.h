#pragma once

// An OpenVG context current on a pbuffer of the headless llvmpipe driver, and its pixels read
// back after a flush.

#include <array>
#include <cstdint>
#include <vector>

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "support/immediate_ogl_driver.h"
#include "vg_fixture.h"

namespace ulmaro::test {

struct vg_gl_world {
    explicit vg_gl_world(vec2 size)
        : host(vec2(64, 64), "vg_render")
        , egl(&host.driver)
        , size(size) {
        const drivers::handle bitmap = drivers::create_bitmap(&host.driver, size, 32, 24);
        EXPECT_NE(bitmap, 0u);
        surface_handle = egl.add_surface(std::make_unique<dispatch::egl_surface>(nullptr, nullptr, size, bitmap, 0x6));
        context_handle = egl.add_context(std::make_unique<gnuVG::Context>(&egl.vg_shader_cache));
        dispatch::egl_surface *s = egl.get_surface(surface_handle);
        EXPECT_TRUE(egl.make_current(thread, context_handle, s, s));
        egl.attach_surfaces(egl.get_context(context_handle), s, surface_handle, s, surface_handle);
    }

    gnuVG::Context &ctx() { return *static_cast<gnuVG::Context *>(egl.get_context(context_handle)); }
    gnuVG::GraphicState env() { return {&host.driver, &egl.vg_shader_cache}; }

    // The bitmap after a flush, rows from the bottom as GL keeps them, so that row y is VG's y.
    std::vector<std::uint8_t> read() {
        gnuVG::GraphicState e = env();
        ctx().flush(e, false);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.x) * size.y * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host.driver, egl.get_surface(surface_handle)->bitmap, vec2(0, 0), size, 32,
            pixels.data()));
        return pixels;
    }
    std::array<int, 4> at(const std::vector<std::uint8_t> &pixels, int x, int y) const {
        const std::size_t row = static_cast<std::size_t>(y);
        const std::uint8_t *p = pixels.data() + (row * size.x + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    immediate_gl_host host;
    egl_controller egl;
    vec2 size;
    std::uint64_t thread = 1;
    std::uint32_t surface_handle = 0;
    std::uint32_t context_handle = 0;
};

}  // namespace ulmaro::test
