/*
 * Turns host input into guest events. queue_input_from_driver hands each driver event to
 * convert_driver_input, which needs a focus screen and splits by type: keys and buttons go through
 * the bind maps and the device's scan code remap to the key dispatcher, while pointer events are
 * checked against the picture's bounds, then either press a bound key or become a guest pointer
 * event. The bind maps, the cached device and the last pointer positions are shared state. Key
 * repeat comes back from a timer through deliver_repeat_key, which re-arms itself until the key is
 * released.
 */
#include "services/window/input/input_translation.h"

#include <cmath>
#include <mutex>

#include "common/log.h"
#include "config/state.h"
#include "drivers/input_event.h"
#include "kernel/kernel.h"
#include "mem/ntimer.h"
#include "services/window/display_mode.h"
#include "services/window/window_server.h"

namespace ulmaro {

namespace epoc {

namespace {

struct uiq_remap_entry {
    std::uint32_t from;
    std::uint32_t uiq2;
    std::uint32_t uiq3;
};

// Arrows and select.
constexpr uiq_remap_entry uiq_remaps[] = {
    {14, 178, 170},
    {15, 177, 171},
    {16, 165, 168},
    {17, 166, 169},
    {167, 172, 172},
};

// By host button (-1, 0, 1, 2), then action (press, move, release).
constexpr std::uint32_t pointer_types[4][3] = {
    {pointer_move, pointer_move, pointer_move},
    {pointer_button1_down, pointer_drag, pointer_button1_up},
    {pointer_button3_down, pointer_button3_up, pointer_button3_up},
    {pointer_button2_down, pointer_button2_up, pointer_button2_up},
};

}  // namespace

std::uint32_t remap_uiq_scan_code(uiq_key_remap mode, std::uint32_t scan_code) {
    if (mode == uiq_key_remap::none) {
        return scan_code;
    }
    for (const uiq_remap_entry &entry : uiq_remaps) {
        if (entry.from == scan_code) {
            return mode == uiq_key_remap::uiq2 ? entry.uiq2 : entry.uiq3;
        }
    }
    return scan_code;
}

std::uint32_t remap_listed_product_scan_code(std::uint32_t scan_code) {
    switch (scan_code) {
    case 167:
        return 3;
    case 53:
        return 5;
    default:
        return scan_code;
    }
}

std::optional<std::uint32_t> pointer_type_for(std::int32_t button, std::int32_t action) {
    // The check keeps both table indexes in range; adding 1 puts button -1 in row 0. Button 0 with
    // action 1 reads row 1, column 1: a drag.
    if (button < -1 || button > 2 || action < 0 || action > 2) {
        return std::nullopt;
    }
    return pointer_types[button + 1][action];
}

// The size is the guest mode's own, before rotation, and the 1 taken off makes 0 map to the last
// row or column. In a 240 x 320 mode, (10, 20) becomes (20, 309) at 90, (229, 299) at 180 and
// (219, 10) at 270.
vec2 rotate_pointer_position(vec2 position, std::int32_t rotation, vec2 mode_size) {
    switch (rotation) {
    case 90:
        return {position.y, mode_size.y - 1 - position.x};
    case 180:
        return {mode_size.x - 1 - position.x, mode_size.y - 1 - position.y};
    case 270:
        return {mode_size.x - 1 - position.y, position.x};
    default:
        return position;
    }
}

}  // namespace epoc

namespace {

// A key event as translation makes it: no character, modifiers or repeats yet.
epoc::event make_key_event(bool released, std::uint32_t scan_code, std::uint64_t time) {
    epoc::event evt;
    evt.type = static_cast<std::uint32_t>(released ? epoc::event_code::key_up : epoc::event_code::key_down);
    evt.time = time;
    evt.key_evt.scancode = scan_code;
    return evt;
}

// Truncated toward zero; a scale of 0 or a position beyond the 32-bit range gives the nearest
// representable coordinate instead of an undefined conversion.
std::int32_t to_guest_coordinate(float value) {
    // 0 divided by a scale of 0 is NaN, which the clamp would let through.
    if (std::isnan(value)) {
        return 0;
    }
    // The largest float below 2^31; the 32-bit integer maximum would round up to 2^31, which does
    // not fit.
    constexpr float limit = 2147483520.0f;
    return static_cast<std::int32_t>(std::clamp(value, -limit, limit));
}

}  // namespace

void window_server::build_key_bind_maps() {
    // Emptied first, so a missing configuration leaves no binds and a rebuild drops old ones. When
    // two binds share a source, the later one wins.
    key_binds.clear();
    button_binds.clear();
    const config::state *conf = kern->get_config();
    if (!conf) {
        return;
    }
    for (const config::keybind &bind : conf->keybinds) {
        if (bind.source.type == "key") {
            key_binds[bind.source.data.keycode] = bind.target;
        } else if (bind.source.type == "mouse") {
            // Mouse buttons share the key map, shifted by a base that route_pointer_input adds
            // again on lookup.
            key_binds[epoc::mouse_bind_base + bind.source.data.keycode] = bind.target;
        } else if (bind.source.type == "controller") {
            button_binds[{bind.source.data.button.controller_id, bind.source.data.button.button_id}] = bind.target;
        }
    }
}

void window_server::init_repeatable() {
    key_repeat_delay = 300000;
    key_repeat_interval = 100000;
    // A negative type means none is defined yet. A second call resets both times but defines no
    // second event type.
    if (input_state.repeat_event_type < 0) {
        input_state.repeat_event_type = kern->get_ntimer()->define_event_type("WsRepeatableKeyEvent",
            [this](std::uint64_t repeat, std::int32_t) { deliver_repeat_key(repeat); }, true);
    }
}

void window_server::set_key_repeat_rate(std::uint64_t delay, std::uint64_t interval) {
    key_repeat_delay = delay;
    key_repeat_interval = std::max(interval, epoc::min_key_repeat_interval);
}

const window_device_info &window_server::input_device() {
    // The device is asked for once and the remap mode is derived along with it, so code that reads
    // uiq_mode must come through here first. A device with both flags counts as uiq2.
    if (!input_state.device) {
        input_state.device = device_source ? device_source() : window_device_info{};
        input_state.uiq_mode = input_state.device->uiq2   ? epoc::uiq_key_remap::uiq2
                               : input_state.device->uiq3 ? epoc::uiq_key_remap::uiq3
                                                          : epoc::uiq_key_remap::none;
    }
    return *input_state.device;
}

std::uint32_t window_server::map_uiq_scan_code(std::uint32_t scan_code) {
    input_device();
    return epoc::remap_uiq_scan_code(input_state.uiq_mode, scan_code);
}

std::uint32_t window_server::remap_key_scan_code(std::uint32_t scan_code) {
    // The listed-product table replaces the uiq remap rather than adding to it: 167 becomes 3, not
    // 172.
    return input_device().listed_product ? epoc::remap_listed_product_scan_code(scan_code)
                                         : map_uiq_scan_code(scan_code);
}

void window_server::queue_input_from_driver(const drivers::input_event &evt) {
    if (!initialised.load()) {
        return;
    }
    drivers::input_event copy = evt;
    copy.time = kern->universal_time();
    convert_driver_input(copy);
}

bool window_server::translate_key_input(const drivers::input_event &evt, epoc::event &out) {
    std::uint32_t scan_code = evt.key.code;
    // Scan code events skip the binds; any other key event without a bind is dropped.
    if (evt.type != drivers::input_event_key_scan_code) {
        const std::optional<std::uint32_t> bound = lookup_key_bind(evt.key.code);
        if (!bound) {
            return false;
        }
        scan_code = *bound;
    }
    // out.time is read before the assignment replaces the event, so the caller must have set it.
    out = make_key_event(evt.key.released == 1, scan_code, out.time);
    return true;
}

bool window_server::translate_button_input(const drivers::input_event &evt, epoc::event &out) {
    const std::optional<std::uint32_t> bound = lookup_button_bind(evt.button.controller, evt.button.button);
    if (!bound) {
        return false;
    }
    out = make_key_event(evt.button.released != 0, *bound, out.time);
    return true;
}

void window_server::hand_over_key(const epoc::event &evt) {
    // Queued rather than dispatched directly, so events already pending go out first, in order.
    key_dispatcher.queue(evt);
    key_dispatcher.dispatch_queued();
}

void window_server::convert_driver_input(const drivers::input_event &evt) {
    const std::uint64_t now = kern->universal_time();
    epoc::screen *scr = focus_screen;
    if (!scr) {
        return;
    }
    epoc::event key;
    key.time = now;
    switch (evt.type) {
    case drivers::input_event_key:
    case drivers::input_event_key_scan_code:
        if (translate_key_input(evt, key)) {
            key.key_evt.scancode = remap_key_scan_code(key.key_evt.scancode);
            hand_over_key(key);
        }
        return;
    case drivers::input_event_button:
        if (translate_button_input(evt, key)) {
            // Buttons take the uiq remap alone, even on a listed product.
            key.key_evt.scancode = map_uiq_scan_code(key.key_evt.scancode);
            hand_over_key(key);
        }
        return;
    case drivers::input_event_pointer:
        convert_pointer_input(evt, *scr, now);
        return;
    default:
        break;
    }
    std::lock_guard guard(kern->lock());
    if (scr->root->child) {
        LOG_ERROR(service_window, "Unknown driver event type {}", evt.type);
    }
}

bool window_server::has_front_group(epoc::screen &scr) {
    std::lock_guard guard(kern->lock());
    return scr.root->child != nullptr;
}

void window_server::convert_pointer_input(const drivers::input_event &evt, epoc::screen &scr, std::uint64_t now) {
    const drivers::pointer_input &in = evt.pointer;
    if (!in.raw) {
        // Read without the screen's lock: a frame that moves the picture meanwhile only
        // shifts the bounds by that frame.
        const epoc::screen_mode &mode = scr.current_mode();
        // The picture in host pixels: a 240 x 320 mode at scale 2 is 480 x 640, swapped to 640 x
        // 480 at 90 or 270 degrees. The 64-bit sums below keep offset plus size from overflowing.
        std::int64_t width = std::lround(mode.size.x * scr.scale_x);
        std::int64_t height = std::lround(mode.size.y * scr.scale_y);
        if (scr.display_rotation % 180 != 0) {
            std::swap(width, height);
        }
        const std::int64_t left = scr.host_offset.x;
        const std::int64_t top = scr.host_offset.y;
        const bool outside = in.x < left || in.x > left + width || in.y < top || in.y > top + height;
        // A release outside goes on, moved to the nearest edge; dropping it would leave the guest
        // without the button-up of a drag that ended off the picture.
        if (outside && in.action != drivers::pointer_release) {
            return;
        }
        if (outside) {
            drivers::input_event clamped = evt;
            clamped.pointer.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(in.x, left, left + width));
            clamped.pointer.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(in.y, top, top + height));
            route_pointer_input(clamped, scr, now);
            return;
        }
    }
    route_pointer_input(evt, scr, now);
}

void window_server::route_pointer_input(const drivers::input_event &evt, epoc::screen &scr, std::uint64_t now) {
    const drivers::pointer_input &in = evt.pointer;
    // A bound mouse button acts as a key: its press and release become key events and its moves
    // just reset the inactivity time, so none of them reaches a window as a pointer event.
    if (const std::optional<std::uint32_t> bound = lookup_key_bind(epoc::mouse_bind_base + in.button)) {
        if (in.action == drivers::pointer_move) {
            std::lock_guard guard(kern->lock());
            if (scr.root->child) {
                kern->reset_inactivity_time();
            }
            return;
        }
        if (in.action == drivers::pointer_press || in.action == drivers::pointer_release) {
            // A bound button presses its key as it is: no device remap.
            if (has_front_group(scr)) {
                hand_over_key(make_key_event(in.action == drivers::pointer_release, *bound, now));
            }
            return;
        }
    }
    // Made before the kernel lock, so that the lock is taken once per event; without a
    // window group the event goes no further, and its position is not remembered.
    std::optional<epoc::event> made = make_pointer_event(evt, scr, now);
    std::lock_guard guard(kern->lock());
    epoc::window *front = scr.root->child;
    if (!front) {
        return;
    }
    if (made && is_new_pointer_position(*made)) {
        deliver_pointer_event_locked(front, focus_group_of(scr), *made);
    }
    // Reached for a repeated position or an event with no pointer type too, so such input still
    // counts as activity.
    kern->reset_inactivity_time();
}

std::optional<epoc::event> window_server::make_pointer_event(const drivers::input_event &evt, epoc::screen &scr,
    std::uint64_t now) {
    const drivers::pointer_input &in = evt.pointer;
    const std::optional<std::uint32_t> type = epoc::pointer_type_for(in.button, in.action);
    if (!type) {
        return std::nullopt;
    }
    epoc::event out;
    out.type = static_cast<std::uint32_t>(epoc::event_code::pointer);
    out.time = now;
    out.pointer_evt.evtype = *type;
    out.pointer_evt.modifier = key_dispatcher.modifiers() | epoc::pointer_modifier_host;
    out.pointer_evt.z = in.z;
    out.pointer_evt.pointer_number = static_cast<std::uint8_t>(in.pointer_number);
    // Offset, scale, rotation and mode must belong to the same picture, so they are read under one
    // lock. It is released on return, before the caller takes the kernel lock.
    std::lock_guard guard(scr.screen_mutex);
    vec2 position(in.x, in.y);
    if (!in.raw) {
        // The offset comes off before the scaling, and rotation follows in guest pixels: host x
        // 110, offset 10 and scale 2 give 50. Raw positions skip this step but are still rotated.
        position.x = to_guest_coordinate(static_cast<float>(std::int64_t{in.x} - scr.host_offset.x) / scr.scale_x);
        position.y = to_guest_coordinate(static_cast<float>(std::int64_t{in.y} - scr.host_offset.y) / scr.scale_y);
    }
    position = epoc::rotate_pointer_position(position, scr.display_rotation, scr.current_mode().size);
    out.pointer_evt.pos_x = position.x;
    out.pointer_evt.pos_y = position.y;
    return out;
}

bool window_server::is_new_pointer_position(const epoc::event &evt) {
    const std::uint8_t number = evt.pointer_evt.pointer_number;
    if (number >= epoc::tracked_pointer_count) {
        return true;
    }
    const vec2 position(evt.pointer_evt.pos_x, evt.pointer_evt.pos_y);
    std::optional<vec2> &last = input_state.last_pointer_positions[number];
    const std::uint32_t type = evt.pointer_evt.evtype;
    // A drag or move that stays put is held back; a press or release passes and is remembered, and
    // an empty slot equals no position. After a press at (5, 5), a drag to (5, 5) is dropped and
    // one to (6, 5) passes.
    if ((type == epoc::pointer_drag || type == epoc::pointer_move) && last == position) {
        return false;
    }
    last = position;
    return true;
}

void window_server::deliver_repeat_key(std::uint64_t repeat) {
    const auto scan_code = static_cast<std::uint32_t>(repeat);
    std::lock_guard guard(kern->lock());
    // The character is worked out anew at each firing, so pressing shift during a repeat changes
    // letter case. The event goes to the group focused now, which may not be the one that got the
    // key-down, and no captures are walked.
    const std::uint32_t modifiers = key_dispatcher.modifiers();
    const std::uint32_t code = epoc::character_code_of(scan_code, modifiers);
    if (focus_screen) {
        if (epoc::window *focus = focus_group_of(*focus_screen)) {
            epoc::event evt;
            evt.type = static_cast<std::uint32_t>(epoc::event_code::key);
            evt.handle = focus->client_handle;
            evt.time = kern->universal_time();
            evt.key_evt.code = code;
            evt.key_evt.scancode = scan_code;
            evt.key_evt.modifier = modifiers | epoc::modifier_auto_repeatable;
            evt.key_evt.repeats = 1;
            focus->queue_event(evt);
            kern->reset_inactivity_time();
        }
    }
    // A key-up marks the repeat as released when its timer event could no longer be cancelled.
    // Both marks are cleared and nothing is re-armed, which ends the repeat.
    if (input_state.released_repeat_keys.erase(repeat)) {
        input_state.active_repeat_keys.erase(repeat);
        return;
    }
    // Also reached when no group has focus: nothing was sent, yet the repeat goes on until the
    // key-up.
    input_state.active_repeat_keys.insert(repeat);
    kern->get_ntimer()->add_event(std::max(key_repeat_interval, epoc::min_key_repeat_interval),
        input_state.repeat_event_type, repeat);
}

std::uint32_t window_server::add_key_capture(epoc::window_server_client *, epoc::event_capture_key_notifier record) {
    // The record lands in the table that the dispatcher's capture walk searches by key value.
    return key_captures.add(record);
}

}  // namespace ulmaro
