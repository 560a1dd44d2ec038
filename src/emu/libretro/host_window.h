#pragma once

// The host window and GL context under a libretro host. The host owns the real window and
// context and renders the core's frames itself, so most operations do nothing: the context hands
// out the host's entry points and current framebuffer, the window an empty surface description.

#include "drivers/graphics/emu_window.h"
#include "drivers/graphics/gl_context.h"

#include <functional>
#include <memory>

namespace ulmaro::drivers {

class emu_window_libretro : public emu_window {
public:
    void init(const std::string &title, vec2 size, std::uint32_t flags) override;
    void poll_events() override {}
    void swap_buffers() override {}
    void shutdown() override {}
    void set_fullscreen(bool) override {}
    void change_title(const std::string &) override {}
    void cursor_visible(bool) override {}
    bool should_quit() override { return quit; }
    void done_current() override {}
    vec2 window_size() override { return size; }
    vec2 window_framebuffer_size() override { return size; }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> get_monitor_sizes() override { return {{0, 0}}; }
    std::int32_t get_refresh_rate() override { return 0; }
    void set_userdata(std::uint64_t value) override { userdata = value; }
    std::uint64_t get_userdata() override { return userdata; }
    void get_surface_info(window_system_info &info) override { info = window_system_info{}; }

private:
    std::uint64_t userdata = 0;
    vec2 size;
    bool quit = false;
};

namespace graphics {

class gl_context_libretro : public gl_context {
public:
    gl_context_libretro() { api_kind = gl_api_desktop; }

    bool make_current() override { return true; }
    void swap_buffers() override {}
    void update_surface_size(std::int32_t width, std::int32_t height) override { surface_size = vec2(width, height); }
    void set_swap_interval(std::int32_t) override {}
    void update_surface(void *) override {}
    std::uint32_t default_framebuffer() override;
    void *get_proc_address(const char *name) override;

    vec2 surface_size;
};

using libretro_proc_address_fn = void (*(*)(const char *name))();

// The host's get-proc-address function, stored at every context reset.
void set_libretro_proc_address(libretro_proc_address_fn function);
// The host's entry point of a GL function; null while no function is stored.
void *libretro_get_proc_address(const char *name);
// The function that answers the host's current framebuffer; replaces the previous one.
void set_libretro_framebuffer_getter(std::function<std::uint32_t()> getter);

// The context factory handed to the graphics driver: always a libretro context.
std::unique_ptr<gl_context> make_gl_context(const window_system_info &info, bool, bool);

} // namespace graphics

} // namespace ulmaro::drivers
