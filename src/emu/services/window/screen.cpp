/*
 * Holds a display's mode, derives the row size of its screen buffer from it and paces its frames.
 * Without host rotation, a rotation request ends in set_screen_mode, which changes the mode fields
 * and tells the rest of the server through hooks, an optional pointer checked before use, and
 * through the mode change callbacks. The three callback lists work alike: a mutex per list, ids to
 * remove by, and a fire function that holds the mutex while it calls out.
 */
#include "services/window/screen.h"

#include <algorithm>

#include "common/log.h"
#include "common/time.h"
#include "services/window/display_mode.h"

namespace ulmaro::epoc {

// The first usable mode becomes current and the first usable one with rotation 0 the base, so the
// modes {unusable, 90 degrees, 0 degrees} give current 1 and base 2. Where no mode fits, the index
// stays 0. The list must not be empty, since current_mode() indexes it unchecked.
screen::screen(std::uint32_t number, const screen_config &config, bool clientless_group)
    : number(number)
    , steady_now(common::steady_clock_microseconds)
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
        // Rounds up to a multiple of 64: 1440 bytes become 1472, and 1472 stay 1472.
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

void screen::update_stale_visible_regions() {
    // The flag is left set here; need_update_visible_regions(false) clears it.
    if ((flags & screen_flag_visible_regions_stale) && hooks) {
        hooks->recalculate_visible_regions(*this);
    }
}

const screen_mode *screen::mode_info(std::int32_t index) const {
    if (index < 0 || index >= mode_count()) {
        return nullptr;
    }
    return &scr_config.modes[static_cast<std::size_t>(index)];
}

// An index out of range or an unusable mode changes nothing. Of the two buffer modes only the base
// value is set here; reset_framebuffer_trackers copies it into buffer_display_mode.
void screen::set_screen_mode(std::int32_t index, bool send_screen_change) {
    const screen_mode *mode = mode_info(index);
    if (!mode || !mode->usable) {
        return;
    }
    const std::int32_t old_index = current_mode_index;
    const std::int32_t old_display_mode = display_mode;
    // Choosing the current mode again still redraws, but fires no mode change callback or event.
    if (index == old_index) {
        if (mode->display_mode != display_mode && hooks) {
            hooks->abort_all_dsas(*this, dsa_abort_screen_mode);
        }
        if (hooks) {
            hooks->resize_and_redraw(*this);
        }
        return;
    }
    LOG_TRACE(service_window, "Screen mode changed to {}", index);
    // Runs before the fields change, so the hook still finds the old mode in place.
    if (mode->display_mode != old_display_mode && hooks) {
        hooks->abort_all_dsas(*this, dsa_abort_screen_mode);
    }
    const vec2 old_size = scr_config.modes[static_cast<std::size_t>(old_index)].size;
    current_mode_index = static_cast<std::uint8_t>(index);
    display_mode = mode->display_mode;
    base_buffer_display_mode = mode->framebuffer_display_mode;
    if (hooks) {
        hooks->resize_and_redraw(*this);
    }
    fire_screen_mode_change_callbacks(old_index);
    if (send_screen_change && hooks) {
        hooks->send_screen_change_events(*this);
    }
    const bool same_size = mode->size.x == old_size.x && mode->size.y == old_size.y;
    const bool same_display_mode = mode->display_mode == old_display_mode;
    if (same_size && same_display_mode) {
        return;
    }
    // A change of depth has aborted them above, so this covers a new size at the same depth, such
    // as 240x320 turning into 320x240.
    if (same_display_mode && hooks) {
        hooks->abort_all_dsas(*this, dsa_abort_rotation);
    }
    // Without hooks the mark stays for update_stale_visible_regions.
    need_update_visible_regions(true);
    if (hooks) {
        hooks->recalculate_visible_regions(*this);
    }
}

// With host rotation on, the angle is only stored and the mode stays. Otherwise the first usable
// mode with that rotation is taken; if there is none, neither the mode nor display_rotation
// changes.
void screen::set_rotation(std::int32_t angle) {
    if (flags & screen_flag_host_rotation) {
        display_rotation = angle;
        return;
    }
    for (std::int32_t i = 0; i < mode_count(); i++) {
        const screen_mode &mode = scr_config.modes[static_cast<std::size_t>(i)];
        if (mode.usable && mode.rotation == angle) {
            display_rotation = 0;
            set_screen_mode(i);
            return;
        }
    }
}

void screen::set_host_rotation(bool on) {
    if (on) {
        flags |= screen_flag_host_rotation;
        display_rotation = 0;
    } else {
        flags &= ~screen_flag_host_rotation;
    }
}

// Firing holds the same mutex for the whole pass, so once remove_slot returns, no other thread is
// still inside the removed callback.
template <typename Entry>
std::uint32_t screen::add_slot(slot_list<Entry> &list, void *user_data, Entry callback) {
    const std::lock_guard guard(list.mutex);
    return list.slots.add(slot<Entry>{user_data, std::move(callback)});
}

template <typename Entry>
bool screen::remove_slot(slot_list<Entry> &list, std::uint32_t id) {
    const std::lock_guard guard(list.mutex);
    return list.slots.remove(id);
}

std::uint32_t screen::add_focus_change_callback(void *user_data, focus_callback callback) {
    return add_slot(focus_callbacks, user_data, std::move(callback));
}

std::uint32_t screen::add_screen_redraw_callback(void *user_data, redraw_callback callback) {
    return add_slot(redraw_callbacks, user_data, std::move(callback));
}

std::uint32_t screen::add_screen_mode_change_callback(void *user_data, mode_change_callback callback) {
    return add_slot(mode_change_callbacks, user_data, std::move(callback));
}

bool screen::remove_focus_change_callback(std::uint32_t id) {
    return remove_slot(focus_callbacks, id);
}

bool screen::remove_screen_redraw_callback(std::uint32_t id) {
    return remove_slot(redraw_callbacks, id);
}

bool screen::remove_screen_mode_change_callback(std::uint32_t id) {
    return remove_slot(mode_change_callbacks, id);
}

void screen::fire_focus_change_callbacks(focus_change_property property) {
    const std::lock_guard guard(focus_callbacks.mutex);
    focus_callbacks.slots.for_each([&](auto &s) { s.callback(s.user_data, focus, property); });
}

void screen::fire_screen_redraw_callbacks(bool counted) {
    const std::lock_guard guard(redraw_callbacks.mutex);
    if (counted) {
        const std::uint64_t now = steady_now();
        // The first counted frame a full second or more after the start closes the period and is
        // itself the first of the next, hence the 1.
        if (now - fps_period_start > 999999) {
            fps_period_start = now;
            last_fps = frames_in_period;
            frames_in_period = 1;
        } else {
            frames_in_period++;
        }
    }
    redraw_callbacks.slots.for_each([&](auto &s) { s.callback(s.user_data, this, counted); });
}

void screen::fire_screen_mode_change_callbacks(std::int32_t previous_mode) {
    const std::lock_guard guard(mode_change_callbacks.mutex);
    mode_change_callbacks.slots.for_each([&](auto &s) { s.callback(s.user_data, this, previous_mode); });
}

// Microseconds to wait before the next frame. At rate 60 the period is 16666: a first call at 1000
// returns 0, and one at 5000 moves the target to 17666 and returns 12666. Asked again before
// 17666, it keeps that target.
std::uint64_t screen::get_frame_wait_time() {
    const std::uint64_t now = steady_now();
    if (refresh_rate == 0 || refresh_rate != paced_rate) {
        paced_rate = refresh_rate;
        next_frame_time = now;
        return 0;
    }
    const std::uint64_t period = 1000000 / refresh_rate;
    if (now < next_frame_time) {
        return next_frame_time - now;
    }
    if (now - next_frame_time < period) {
        next_frame_time += period;
        return next_frame_time - now;
    }
    // A frame or more late: the missed frames are dropped but the beat is kept. With the target at
    // 17666 and now at 50000, the new target is 34332, one period on.
    next_frame_time = now - ((now - next_frame_time) % period);
    return 0;
}

// Holders lock in list order, so two of them can't each wait for a mutex the other has.
screen_list_lock::screen_list_lock(screen *head) {
    for (screen *scr = head; scr; scr = scr->next.get()) {
        scr->screen_mutex.lock();
        locked.push_back(scr);
    }
}

// Unlocks through the saved pointers, not the next links, so the screens must outlive this object.
screen_list_lock::~screen_list_lock() {
    for (screen *scr : locked) {
        scr->screen_mutex.unlock();
    }
}

}  // namespace ulmaro::epoc
