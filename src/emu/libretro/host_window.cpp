/*
 * Keeps the host's GL entry point function and framebuffer getter in shared storage, from which
 * the contexts made here answer.
 */
#include "libretro/host_window.h"

namespace ulmaro::drivers {

void emu_window_libretro::init(const std::string &, vec2 new_size, std::uint32_t) {
    // A size with a zero or negative side is ignored, so the window keeps the size it had.
    if (new_size.x > 0 && new_size.y > 0) {
        size = new_size;
    }
}

namespace graphics {

namespace {

libretro_proc_address_fn proc_address = nullptr;

std::function<std::uint32_t()> &framebuffer_getter() {
    // Built at the first call, so the getter can be set however early that happens.
    static std::function<std::uint32_t()> getter;
    return getter;
}

} // namespace

void set_libretro_proc_address(libretro_proc_address_fn function) {
    proc_address = function;
}

void *libretro_get_proc_address(const char *name) {
    if (!proc_address) {
        return nullptr;
    }
    return reinterpret_cast<void *>(proc_address(name));
}

void set_libretro_framebuffer_getter(std::function<std::uint32_t()> getter) {
    framebuffer_getter() = std::move(getter);
}

std::uint32_t gl_context_libretro::default_framebuffer() {
    // The getter is asked on each call, not cached, so a framebuffer the host changes is picked
    // up; without a getter the answer is 0.
    const auto &getter = framebuffer_getter();
    return getter ? getter() : 0;
}

void *gl_context_libretro::get_proc_address(const char *name) {
    return libretro_get_proc_address(name);
}

std::unique_ptr<gl_context> make_gl_context(const window_system_info &, bool, bool) {
    return std::make_unique<gl_context_libretro>();
}

} // namespace graphics

} // namespace ulmaro::drivers
