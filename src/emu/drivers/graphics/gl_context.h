#pragma once

// The host GL context as the graphics driver uses it. The frontend implements it over the host
// it runs in; tests implement it over a headless context.

#include <cstdint>

namespace ulmaro::drivers::graphics {

enum gl_api_kind : std::int32_t {
    gl_api_none = 0,
    gl_api_desktop = 1,
    gl_api_gles = 2,
};

class gl_context {
public:
    virtual ~gl_context() = default;

    virtual bool make_current() = 0;
    virtual bool done_current() { return true; }
    virtual void swap_buffers() = 0;
    virtual void update_surface_size(std::int32_t width, std::int32_t height) = 0;
    virtual void set_swap_interval(std::int32_t interval) = 0;
    virtual void update_surface(void *surface) = 0;
    // The framebuffer that stands for the screen.
    virtual std::uint32_t default_framebuffer() { return 0; }
    // The host's entry point of a GL function, or null.
    virtual void *get_proc_address(const char *name) = 0;

    std::int32_t api_kind = gl_api_desktop;
};

} // namespace ulmaro::drivers::graphics
