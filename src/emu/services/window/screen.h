#pragma once

// One emulated display of the window server: its configuration and current mode, the root of
// its window tree, its guest screen buffer and the lock under which other threads draw it.
// The screens of a server form a list, screen 0 first.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/vecx.h"
#include "services/window/window.h"
#include "services/window/wsini.h"

namespace ulmaro::kernel {
class chunk;
}

namespace ulmaro::epoc {

// Bits of the screen's flags.
// The visible regions are out of date; the next redraw recalculates them.
inline constexpr std::uint32_t screen_flag_visible_regions_stale = 0x1;
inline constexpr std::uint32_t screen_flag_auto_clear = 0x4;
// The newer framebuffer layout: 32-bit scan lines padded to 64 bytes, no direct framebuffer.
inline constexpr std::uint32_t screen_flag_newer_layout = 0x40;

class screen {
public:
    // With a client-less window group under the root when asked (the EKA1 versions ask).
    screen(std::uint32_t number, const screen_config &config, bool clientless_group);
    ~screen();
    screen(const screen &) = delete;
    screen &operator=(const screen &) = delete;

    // The size of the base mode (the first usable one without rotation).
    vec2 size() const;
    const screen_mode &current_mode() const { return scr_config.modes[current_mode_index]; }
    // Bytes per scan line of the screen buffer in the current mode.
    std::uint32_t get_byte_width_for_mode() const;
    // Marks the visible regions out of date (or up to date) for the next redraw.
    void need_update_visible_regions(bool stale);

    std::uint32_t number;
    std::unique_ptr<screen> next;
    screen_config scr_config;
    std::uint8_t current_mode_index = 0;
    std::uint8_t base_mode_index = 0;
    std::int32_t display_mode = 12;
    std::int32_t buffer_display_mode = 12;
    std::int32_t base_buffer_display_mode = 12;
    std::unique_ptr<window> root;
    std::unique_ptr<window> clientless_group;
    std::uint32_t flags = 2;
    std::uint32_t min_framebuffer_width = 0;
    bool sync_screen_buffer = false;
    // Kernel-owned.
    kernel::chunk *screen_buffer_chunk = nullptr;
    bool framebuffer_observer_on = false;
    std::mutex screen_mutex;
};

// Holds every screen's mutex of a list, taken in list order, for the life of the object: what
// code that destroys client objects holds.
class screen_list_lock {
public:
    explicit screen_list_lock(screen *head);
    ~screen_list_lock();
    screen_list_lock(const screen_list_lock &) = delete;
    screen_list_lock &operator=(const screen_list_lock &) = delete;

private:
    std::vector<screen *> locked;
};

}  // namespace ulmaro::epoc
