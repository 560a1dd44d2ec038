#pragma once

// A driver on a headless context for the object tests, executing commands one at a time on the
// test's thread.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/emu_window.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

namespace ulmaro::drivers::test_support {

// Runs one prepared command on a driver and answers its status word.
template <typename P> std::int32_t call(shared_graphics_driver &driver, std::uint32_t opcode, const P &p) {
    graphics_command command;
    command.opcode = opcode;
    write_payload(command, p);
    std::int32_t status = status_pending;
    command.status = &status;
    driver.dispatch(command);
    release_owned_data(command);
    return status;
}

struct driver_fixture {
    explicit driver_fixture(test::headless_gl::api api = test::headless_gl::api::core)
        : gl(api)
        , driver(window_system_info{}, gl.factory()) {}

    // Runs every command of the builder's list as the host would.
    void run(graphics_command_builder &builder) {
        graphics_command_list list = builder.retrieve_command_list();
        for (std::uint64_t i = 0; i < list.size; i++) {
            driver.dispatch(list.commands[i]);
            release_owned_data(list.commands[i]);
        }
    }

    // Runs one prepared command and answers its status word.
    template <typename P> std::int32_t call(std::uint32_t opcode, const P &p) {
        return test_support::call(driver, opcode, p);
    }

    handle create_bitmap(vec2 size, std::uint32_t bpp, std::uint32_t depth_stencil_bits = 24) {
        handle result = 0;
        call(opcode_create_bitmap, payload::create_bitmap{size, bpp, &result, depth_stencil_bits});
        return result;
    }

    handle create_texture(std::uint8_t dimension, std::uint16_t internal_format, std::uint16_t format,
        std::uint16_t data_type, const void *data, std::size_t size, std::uint32_t w, std::uint32_t h,
        std::uint64_t pixels_per_line = 0, std::uint32_t alignment = 4, std::uint8_t level = 0) {
        handle result = 0;
        payload::create_texture p{};
        p.dimension = dimension;
        p.level = level;
        p.internal_format = internal_format;
        p.format = format;
        p.data_type = data_type;
        p.data = static_cast<std::uint8_t *>(const_cast<void *>(data));
        p.size = size;
        p.pixels_per_line = pixels_per_line;
        p.alignment = alignment;
        p.texture_size[0] = w;
        p.texture_size[1] = h;
        p.result_handle = &result;
        call(opcode_create_texture, p);
        return result;
    }

    // RGBA bytes of a 2-D texture level, rows from GL row 0.
    std::vector<std::uint8_t> texture_pixels(GLuint name, int w, int h, GLenum target = GL_TEXTURE_2D) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
        GLuint fb = 0;
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fb);
        return pixels;
    }

    test::headless_gl gl;
    ogl_graphics_driver driver;
};

} // namespace ulmaro::drivers::test_support
