#pragma once

// The OpenGL driver on a headless llvmpipe context, running every list the moment it is
// submitted on the caller's thread (which holds the GL context): synchronous calls such as
// bitmap creation and read-back are answered at once, without a host thread.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/emu_window.h"
#include "support/headless_gl.h"
#include "support/shader_data_folder.h"

namespace ulmaro::test {

class immediate_ogl_driver : public drivers::ogl_graphics_driver {
public:
    using ogl_graphics_driver::ogl_graphics_driver;
    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            dispatch(list.commands[i]);
            drivers::release_owned_data(list.commands[i]);
        }
        list.release();
    }
};

// The shader files, a context with a screen of the size, and the driver on it.
struct immediate_gl_host {
    explicit immediate_gl_host(vec2 screen_size, const std::string &name = "immediate_gl")
        : data(name)
        , gl(headless_gl::api::core, screen_size)
        , driver(drivers::window_system_info{}, gl.factory()) {}

    shader_data_folder data;
    headless_gl gl;
    immediate_ogl_driver driver;
};

} // namespace ulmaro::test
