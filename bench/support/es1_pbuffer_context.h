#pragma once

// An OpenGL ES 1.1 context of the EGL tests' world, current on a pbuffer, for the benchmarks that
// draw through the dispatcher's OpenGL ES 1.1 functions.

#include <cstdint>
#include <memory>

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "egl/egl_fixture.h"

namespace ulmaro::bench {

// An OpenGL ES 1.1 context of the EGL tests' world current on a side x side pbuffer, its
// driver the one given.
struct es1_pbuffer_context {
    explicit es1_pbuffer_context(drivers::graphics_driver &driver, int side) {
        w.egl().set_graphics_driver(&driver);
        surface = dispatch::eglCreatePbufferSurface(
            w.m.sys(), 1, 0x6, w.attributes(0x200, {0x3057, side, 0x3056, side, 0x3038}));
        context = w.egl().add_context(std::make_unique<dispatch::egl_context_es1>());
        ok = surface && w.make_current(context, surface);
        ctx = static_cast<dispatch::egl_context_es1 *>(w.egl().get_context(context));
    }
    ~es1_pbuffer_context() {
        w.egl().make_current(w.thread_id(), 0);
        w.egl().destroy_all();
    }

    test::egl_world w;
    std::uint32_t surface = 0;
    std::uint32_t context = 0;
    dispatch::egl_context_es1 *ctx = nullptr;
    bool ok = false;
};

}  // namespace ulmaro::bench
