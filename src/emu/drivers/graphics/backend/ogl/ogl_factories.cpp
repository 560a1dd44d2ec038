// The backend's objects behind the shared driver's factories.

#include "drivers/graphics/backend/ogl/fb_ogl.h"
#include "drivers/graphics/backend/ogl/shader_ogl.h"
#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "drivers/graphics/graphics_driver_shared.h"

namespace ulmaro::drivers {

namespace {

// The factories below go through this test, so a null driver or another backend yields a null
// pointer instead of an object. The null check has to come first because backend is read through
// the pointer.
bool is_opengl(const shared_graphics_driver *driver) {
    return driver && driver->backend == backend_opengl;
}

} // namespace

// The caller owns the result and must test it for null before use.
std::unique_ptr<texture> make_texture(shared_graphics_driver *driver) {
    return is_opengl(driver) ? std::make_unique<ogl_texture>() : nullptr;
}

std::unique_ptr<renderbuffer> make_renderbuffer(shared_graphics_driver *driver) {
    return is_opengl(driver) ? std::make_unique<ogl_renderbuffer>() : nullptr;
}

std::unique_ptr<buffer> make_buffer(shared_graphics_driver *driver) {
    return is_opengl(driver) ? std::make_unique<ogl_buffer>() : nullptr;
}

std::unique_ptr<framebuffer> make_framebuffer(shared_graphics_driver *driver, const std::vector<drawable *> &colours,
    const std::vector<std::int32_t> &faces, drawable *depth, std::int32_t depth_face, drawable *stencil,
    std::int32_t stencil_face, bool clear_colours) {
    if (!is_opengl(driver)) {
        return nullptr;
    }
    // The constructor takes depth and stencil together and then the two faces, unlike this
    // function's parameters. Both faces are std::int32_t, so swapping them would still compile.
    return std::make_unique<ogl_framebuffer>(colours, faces, depth, stencil, depth_face, stencil_face, clear_colours);
}

// The module holds no shader until its compile succeeds, and link refuses it before that.
std::unique_ptr<shader_module> make_shader_module(shared_graphics_driver *driver) {
    return is_opengl(driver) ? std::make_unique<ogl_shader_module>() : nullptr;
}

std::unique_ptr<shader_program> make_shader_program(shared_graphics_driver *driver) {
    return is_opengl(driver) ? std::make_unique<ogl_shader_program>() : nullptr;
}

std::unique_ptr<input_descriptors> make_input_descriptors(shared_graphics_driver *driver) {
    return is_opengl(driver) ? std::make_unique<input_descriptors_ogl>() : nullptr;
}

} // namespace ulmaro::drivers
