#include "services/window/screen.h"

#include <algorithm>

#include "services/window/display_mode.h"

namespace ulmaro::epoc {

screen::screen(std::uint32_t number, const screen_config &config, bool clientless_group)
    : number(number)
    , scr_config(config)
    , root(std::make_unique<window>(nullptr, this, nullptr, window_kind::normal)) {
    if (clientless_group) {
        this->clientless_group = std::make_unique<window>(nullptr, this, root.get(), window_kind::group);
        this->clientless_group->flags |= window_flag_focusable;
    }
    const auto &modes = scr_config.modes;
    for (std::size_t i = 0; i < modes.size(); i++) {
        if (modes[i].usable) {
            current_mode_index = static_cast<std::uint8_t>(i);
            display_mode = modes[i].display_mode;
            buffer_display_mode = modes[i].framebuffer_display_mode;
            base_buffer_display_mode = modes[i].framebuffer_display_mode;
            break;
        }
    }
    for (std::size_t i = 0; i < modes.size(); i++) {
        if (modes[i].usable && modes[i].rotation == 0) {
            base_mode_index = static_cast<std::uint8_t>(i);
            break;
        }
    }
    if (config.auto_clear) {
        flags |= screen_flag_auto_clear;
    }
}

screen::~screen() {
    // The group is a child of the root; it goes first, while the root still exists.
    clientless_group.reset();
}

vec2 screen::size() const {
    return scr_config.modes[base_mode_index].size;
}

std::uint32_t screen::get_byte_width_for_mode() const {
    const screen_mode &mode = current_mode();
    const std::uint32_t width = std::max<std::uint32_t>(min_framebuffer_width, static_cast<std::uint32_t>(mode.size.x));
    const std::uint32_t bpp = get_bpp_from_display_mode(mode.display_mode);
    std::uint32_t bytes = get_byte_width(width, bpp);
    if ((flags & screen_flag_newer_layout) && bpp == 32) {
        bytes = (bytes + 63) & ~63u;
    }
    return bytes;
}

void screen::need_update_visible_regions(bool stale) {
    if (stale) {
        flags |= screen_flag_visible_regions_stale;
    } else {
        flags &= ~screen_flag_visible_regions_stale;
    }
}

screen_list_lock::screen_list_lock(screen *head) {
    for (screen *scr = head; scr; scr = scr->next.get()) {
        scr->screen_mutex.lock();
        locked.push_back(scr);
    }
}

screen_list_lock::~screen_list_lock() {
    for (screen *scr : locked) {
        scr->screen_mutex.unlock();
    }
}

}  // namespace ulmaro::epoc
