#pragma once

// The host window as the emulator sees it, and the host surface description that the graphics
// driver's factory takes from it.

#include "common/vecx.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ulmaro::drivers {

struct window_system_info {
    std::int32_t kind = 0;
    void *display_connection = nullptr;
    void *render_window = nullptr;
    void *render_surface = nullptr;
    float render_surface_scale = 1.0f;
    std::int32_t flags = 0;
};

class emu_window {
public:
    virtual ~emu_window() = default;

    virtual void init(const std::string &title, vec2 size, std::uint32_t flags) = 0;
    virtual void poll_events() = 0;
    virtual void swap_buffers() = 0;
    virtual void shutdown() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    virtual void change_title(const std::string &title) = 0;
    virtual void cursor_visible(bool visible) = 0;
    virtual bool should_quit() = 0;
    virtual void done_current() = 0;
    virtual vec2 window_size() = 0;
    virtual vec2 window_framebuffer_size() = 0;
    // The monitors' positions and sizes (one entry per monitor).
    virtual std::vector<std::pair<std::uint64_t, std::uint64_t>> get_monitor_sizes() = 0;
    virtual std::int32_t get_refresh_rate() = 0;
    virtual void set_userdata(std::uint64_t value) = 0;
    virtual std::uint64_t get_userdata() = 0;
    virtual void get_surface_info(window_system_info &info) = 0;

    // Host events the window reports to the emulator; a window that has none never calls them.
    std::function<void(vec2)> resize_hook;
    std::function<void(vec2, int, int)> button_pressed;
    std::function<void(vec2, int, int)> button_released;
    std::function<void(vec2, int, int)> touch_move;
    std::function<void(int)> button_hold;
    std::function<void(std::uint32_t)> raw_key_press;
    std::function<void(std::uint32_t)> raw_key_release;
    std::function<void(std::uint32_t)> char_hook;
    std::function<void()> close_hook;
};

} // namespace ulmaro::drivers
