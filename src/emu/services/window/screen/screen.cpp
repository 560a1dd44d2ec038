#include "services/window/screen/screen.h"

#include <algorithm>

#include "common/log.h"
#include "common/time.h"
#include "config/app_settings.h"
#include "drivers/graphics/graphics_driver.h"
#include "services/window/display_mode.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

screen::screen(std::uint32_t number, const screen_config &config, bool clientless_group)
    : number(number)
    , steady_now(common::steady_clock_microseconds)
    , scr_config(config)
    , root(std::make_unique<window>(nullptr, this, nullptr, window_kind::normal)) {
    if (clientless_group) {
        this->clientless_group = std::make_unique<window_group>(nullptr, this, root.get(), 0);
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
    return get_byte_width_for_mode(current_mode().display_mode);
}

std::uint32_t screen::get_byte_width_for_mode(std::int32_t display) const {
    const screen_mode &mode = current_mode();
    const std::uint32_t width = std::max<std::uint32_t>(min_framebuffer_width, static_cast<std::uint32_t>(mode.size.x));
    const std::uint32_t bpp = get_bpp_from_display_mode(display);
    std::uint32_t bytes = get_byte_width(width, bpp);
    if ((flags & screen_flag_newer_layout) && bpp == 32) {
        bytes = (bytes + 63) & ~63u;
    }
    return bytes;
}

window_group *screen::first_window_group() const {
    window *front = root->child;
    return front && front->kind == window_kind::group ? static_cast<window_group *>(front) : nullptr;
}

std::pair<std::uint32_t, std::uint32_t> screen::get_max_num_colors() const {
    const std::uint32_t colours = get_num_colors_from_display_mode(display_mode);
    if (is_display_mode_mono(display_mode)) {
        return {0, colours};
    }
    return {colours, 0};
}

void screen::set_scale_factor(drivers::graphics_driver *driver, float sx, float sy) {
    scale_x = sx;
    scale_y = sy;
    if (flags & screen_flag_upscale_method) {
        set_texture_scale(driver, 1.0f);
    } else {
        set_texture_scale(driver, std::max(1.0f, std::min(sx, sy)));
    }
}

void screen::set_texture_scale(drivers::graphics_driver *driver, float scale) {
    if (scale == texture_scale) {
        return;
    }
    if (screen_texture && driver) {
        const vec2 mode_size = current_mode().size;
        const vec2 new_size{static_cast<int>(static_cast<float>(mode_size.x) * scale),
            static_cast<int>(static_cast<float>(mode_size.y) * scale)};
        drivers::graphics_command_builder builder;
        builder.resize_bitmap(screen_texture, new_size);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
        flags |= screen_flag_full_redraw;
    }
    texture_scale = scale;
}

void screen::save_display_settings(drivers::graphics_driver *driver, config::app_setting &setting) const {
    setting.fps = refresh_rate;
    setting.screen_mode = current_mode_index;
    setting.screen_upscale = upscale;
    setting.screen_upscale_method = (flags & screen_flag_upscale_method) ? 1 : 0;
    if (driver) {
        setting.filter_shader_path = driver->get_active_upscale_shader();
    }
}

void screen::apply_display_settings(drivers::graphics_driver *driver, const config::app_setting &setting,
    window_server *server) {
    if (server && setting.screen_mode >= 0 && setting.screen_mode < mode_count() &&
        setting.screen_mode != current_mode_index) {
        set_screen_mode(setting.screen_mode);
    }
    refresh_rate = static_cast<std::uint8_t>(setting.fps);
    flags &= ~screen_flag_upscale_method;
    if (setting.screen_upscale_method == 0) {
        upscale = setting.screen_upscale;
        if (!driver) {
            return;
        }
    } else {
        flags |= screen_flag_upscale_method;
        if (!driver) {
            texture_scale = 1.0f;
            upscale = setting.screen_upscale;
            return;
        }
        set_texture_scale(driver, 1.0f);
        upscale = setting.screen_upscale;
    }
    driver->set_upscale_shader(setting.filter_shader_path);
}

namespace {

// The group a screen would give the focus to: the front-most one that may take it. Only one
// with a client can have it.
// The first group from `w` on (in list order) that may take the focus, or null.
window *first_focusable_from(window *w) {
    for (; w; w = w->sibling) {
        if (w->kind == window_kind::group && (w->flags & window_flag_focusable)) {
            return w;
        }
    }
    return nullptr;
}

bool usable_candidate(const window_group *group) {
    return group && group->client;
}

}  // namespace

window_group *screen::focus_candidate() {
    if (!front_focusable_known) {
        front_focusable = first_focusable_from(root->child);
        front_focusable_known = true;
    }
    // Only window groups are of the group kind.
    return static_cast<window_group *>(front_focusable);
}

void screen::focus_candidate_placed(window &group) {
    if (!front_focusable_known) {
        return;
    }
    const bool focusable = group.flags & window_flag_focusable;
    if (&group == front_focusable) {
        // Moved, perhaps to a lower band, behind groups that may take the focus.
        front_focusable_known = false;
        return;
    }
    // The list runs from the highest priority down, and the group leads its band: it stands in
    // front of the candidate unless the candidate's band is higher.
    if (focusable && (!front_focusable || group.priority >= front_focusable->priority)) {
        front_focusable = &group;
    }
}

void screen::focus_candidate_in_front(window &group) {
    if (front_focusable_known && (group.flags & window_flag_focusable)) {
        front_focusable = &group;
    }
}

void screen::focus_candidate_leaving(const window &group) {
    if (front_focusable_known && &group == front_focusable) {
        // Nothing in front of it may take the focus: the next candidate stands behind it.
        front_focusable = first_focusable_from(group.sibling);
    }
}

window_group *screen::update_focus(window_server *server, window_group *closing) {
    window_group *const old = focus;
    window_group *const candidate = focus_candidate();
    const bool is_focus_screen = !server || server->get_focus_screen() == this;
    auto tell_old_it_lost = [&](screen &settings_screen, bool save) {
        if (old && old != closing) {
            if (save) {
                settings_screen.save_display_settings(server ? server->get_graphics_driver() : nullptr, old->settings);
            }
            old->lost_focus();
            flags &= ~screen_flag_upscale_method;
        }
    };
    // The new focus group's settings reach its screen, and the screen's listeners learn of it.
    auto hand_focus_to = [&](screen &target, window_group *group) {
        group->gain_focus();
        target.apply_display_settings(server ? server->get_graphics_driver() : nullptr, group->settings, server);
        if (server) {
            server->send_focus_group_change_events(&target);
        }
        target.fire_focus_change_callbacks(focus_change_property::focus_change_target);
    };
    if (usable_candidate(candidate)) {
        focus = candidate;
        if (!is_focus_screen || candidate == old) {
            return candidate;
        }
        tell_old_it_lost(*this, true);
        hand_focus_to(*this, candidate);
        return candidate;
    }
    focus = nullptr;
    if (!is_focus_screen) {
        return nullptr;
    }
    if (server) {
        for (screen *other = server->get_screens_if_made(); other; other = other->next.get()) {
            if (other == this) {
                continue;
            }
            window_group *other_candidate = other->focus_candidate();
            if (!usable_candidate(other_candidate)) {
                continue;
            }
            tell_old_it_lost(*this, false);
            server->set_focus_screen(other);
            hand_focus_to(*other, other_candidate);
            return other_candidate;
        }
    }
    tell_old_it_lost(*this, false);
    return nullptr;
}

void screen::release_driver_objects(drivers::graphics_driver *driver) {
    if (!driver) {
        return;
    }
    drivers::graphics_command_builder builder;
    if (direct_framebuffer_bitmap) {
        builder.destroy_bitmap(direct_framebuffer_bitmap);
    }
    if (screen_texture) {
        builder.destroy_bitmap(screen_texture);
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
}

void screen::release_direct_framebuffer_bitmap(drivers::graphics_driver *driver) {
    if (!driver || !direct_framebuffer_bitmap) {
        return;
    }
    drivers::graphics_command_builder builder;
    builder.destroy_bitmap(direct_framebuffer_bitmap);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
    direct_framebuffer_bitmap = 0;
}

void screen::need_update_visible_regions(bool stale) {
    if (stale) {
        flags |= screen_flag_visible_regions_stale;
        if (active_dsa_count != 0) {
            recalculate_visible_regions(true);
        }
    } else {
        flags &= ~screen_flag_visible_regions_stale;
    }
}

void screen::begin_direct_screen_access() {
    if (active_dsa_count == 0) {
        reset_framebuffer_trackers();
    }
    active_dsa_count++;
    if (flags & screen_flag_visible_regions_stale) {
        recalculate_visible_regions(true);
    }
}

void screen::end_direct_screen_access() {
    active_dsa_count--;
}

void screen::update_stale_visible_regions() {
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

void screen::set_screen_mode(std::int32_t index, bool send_screen_change) {
    const screen_mode *mode = mode_info(index);
    if (!mode || !mode->usable) {
        return;
    }
    const std::int32_t old_index = current_mode_index;
    const std::int32_t old_display_mode = display_mode;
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
    if (same_display_mode && hooks) {
        hooks->abort_all_dsas(*this, dsa_abort_rotation);
    }
    need_update_visible_regions(true);
    if (hooks) {
        hooks->recalculate_visible_regions(*this);
    }
}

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
    next_frame_time = now - ((now - next_frame_time) % period);
    return 0;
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
