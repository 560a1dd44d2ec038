/*
 * Delivers key and pointer events to guest windows. Key events wait in a pending list until
 * dispatch_queued drains it under the kernel lock; each one then updates the shift state, starts
 * or stops its repeat, goes to the focus group and last to the capturing groups. A pointer event
 * first finds the window under it, then its target: a grab if there is one, else a search that
 * also weighs capturing windows. Both paths read the focus and the window tree under the kernel
 * lock.
 */
#include "services/window/input/input_dispatch.h"

#include <utility>

#include "kernel/kernel.h"
#include "mem/ntimer.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

namespace {

// The shift keys and the two keys whose character events carry no auto-repeat bit never repeat.
bool can_repeat(std::uint32_t scan_code) {
    return scan_code != scan_code_left_shift && scan_code != scan_code_right_shift && scan_code != 164 &&
           scan_code != 165;
}

}  // namespace

std::uint64_t key_repeat_id(std::uint32_t scan_code) {
    // The scan code fills the low 32 bits, so the repeat callback recovers it by a cast to 32
    // bits.
    return scan_code |
           (static_cast<std::uint64_t>(map_scancode_to_keycode(static_cast<std::int32_t>(scan_code))) << 32);
}

std::uint32_t character_code_of(std::uint32_t scan_code, std::uint32_t modifiers) {
    std::uint32_t code = map_scancode_to_keycode(static_cast<std::int32_t>(scan_code));
    // The combined shift bit decides, not the left and right ones; dispatch keeps it in step with
    // them. If scan code 65 maps to key code 65, the result is 97 without shift and 65 with it.
    if (scan_code >= 65 && scan_code <= 90 && !(modifiers & modifier_shift)) {
        code += 32;
    }
    return code;
}

void key_event_dispatcher::queue(const event &evt) {
    std::lock_guard guard(pending_lock);
    pending_events.push_back(evt);
}

std::vector<event> key_event_dispatcher::pending() const {
    std::lock_guard guard(pending_lock);
    return pending_events;
}

void key_event_dispatcher::set_pending(std::vector<event> events) {
    std::lock_guard guard(pending_lock);
    pending_events = std::move(events);
}

void key_event_dispatcher::dispatch_queued() {
    // Held across the swap and the deliveries, so batches drained by two threads cannot
    // interleave. The pending lock is let go before delivery, so another thread can queue
    // meanwhile; its event stays for the next call.
    std::lock_guard kernel_guard(server->get_kernel()->lock());
    std::vector<event> batch;
    {
        std::lock_guard guard(pending_lock);
        batch.swap(pending_events);
    }
    for (const event &evt : batch) {
        dispatch(evt);
    }
}

void key_event_dispatcher::dispatch(event evt) {
    kernel_system *kern = server->get_kernel();
    screen *focus_screen = server->get_focus_screen();
    window *focus = focus_screen ? server->focus_group_of(*focus_screen) : nullptr;
    std::uint32_t scan_code = evt.key_evt.scancode;
    if (focus) {
        // A focus group with its own screen is rotated by that screen, not by the server's focus
        // screen. The rotated code replaces the one in the event, so captures and repeats go by it
        // too.
        const screen *group_screen = focus->scr ? focus->scr : focus_screen;
        scan_code = static_cast<std::uint32_t>(
            rotate_arrow_scancode(static_cast<std::int32_t>(scan_code), group_screen->display_rotation));
        evt.key_evt.scancode = scan_code;
    }
    const bool down = evt.code() == event_code::key_down;
    const bool up = evt.code() == event_code::key_up;
    const std::uint32_t before = modifiers();
    std::optional<event> character;
    if (scan_code == scan_code_left_shift || scan_code == scan_code_right_shift) {
        const std::uint32_t bit = scan_code == scan_code_left_shift ? modifier_left_shift : modifier_right_shift;
        std::uint32_t state = before;
        if (down) {
            state |= bit;
        } else if (up) {
            state &= ~bit;
        }
        // The combined bit holds while either shift is down: with both held the state is 0x700,
        // releasing left leaves 0x600, and releasing right then gives 0.
        state = (state & (modifier_left_shift | modifier_right_shift)) ? (state | modifier_shift)
                                                                        : (state & ~modifier_shift);
        set_modifiers(state);
        evt.key_evt.modifier = state;
        // A second key-down of a held shift changes no bit, so clients hear nothing. The XOR gives
        // the changed bits: going from 0 to 0x500 reports 0x500.
        if (state != before) {
            server->send_modifier_change_events(state ^ before, state);
        }
    } else {
        evt.key_evt.modifier = before;
        if (down) {
            character = evt;
            character->type = static_cast<std::uint32_t>(event_code::key);
            character->key_evt.code = character_code_of(scan_code, before);
            character->key_evt.modifier = (scan_code == 164 || scan_code == 165) ? before
                                                                                 : (before | modifier_auto_repeatable);
        }
    }

    const std::uint64_t repeat = key_repeat_id(scan_code);
    const bool repeats = can_repeat(scan_code);
    input_translation_state &state = server->input_state;
    mem::ntimer *timing = kern->get_ntimer();
    // Comes before the focus check, so a release is handled even when no group has focus. A
    // successful cancel means the event was still waiting, and nothing will add it again.
    if (up && repeats) {
        if (timing->cancel_event(state.repeat_event_type, repeat)) {
            state.active_repeat_keys.erase(repeat);
        } else if (state.active_repeat_keys.contains(repeat)) {
            // Its event is being delivered now: it ends itself afterwards.
            state.released_repeat_keys.insert(repeat);
        }
    }
    if (!focus) {
        return;
    }
    evt.handle = focus->client_handle;
    focus->queue_event(evt);
    // Key-ups, shift keys and other codes make no character, so one walk by scan code is enough,
    // and key captures get nothing from it.
    if (!character) {
        walk_captures(scan_code, nullptr, &evt, focus);
        return;
    }
    character->handle = focus->client_handle;
    focus->queue_event(*character);
    if (down && repeats) {
        // One repeat per key: a second key-down without a key-up keeps the running one.
        state.released_repeat_keys.erase(repeat);
        if (state.active_repeat_keys.insert(repeat).second) {
            timing->add_event(server->key_repeat_delay, state.repeat_event_type, repeat);
        }
    }
    // Key captures name key codes, up-and-down captures scan codes.
    const std::uint32_t key_code = character->key_evt.code;
    // Equal values lead to the same list of captures, so a single walk serves both kinds in list
    // order. Otherwise each list is walked for the one kind that names its value.
    if (key_code == scan_code) {
        walk_captures(scan_code, &*character, &evt, focus);
    } else {
        walk_captures(key_code, &*character, nullptr, focus);
        walk_captures(scan_code, nullptr, &evt, focus);
    }
}

void key_event_dispatcher::walk_captures(std::uint32_t key_value, const event *character, const event *key,
    window *focus) {
    const std::vector<event_capture_key_notifier> *entries = server->key_captures.find(key_value);
    if (!entries) {
        return;
    }
    // Walks from the last entry down, and the focus group's own entry cuts off those before it.
    // With entries A, focus, B, group B gets the event and A does not.
    for (std::size_t i = entries->size(); i-- > 0;) {
        const event_capture_key_notifier &entry = (*entries)[i];
        if (entry.group == focus) {
            break;
        }
        // An entry whose kind has no event in this walk is passed over without ending it.
        const event *sent = entry.kind == capture_kind_key          ? character
                            : entry.kind == capture_kind_up_and_down ? key
                                                                     : nullptr;
        if (sent) {
            event copy = *sent;
            copy.handle = entry.group->client_handle;
            entry.group->queue_event(copy);
        }
    }
}

}  // namespace ulmaro::epoc

namespace ulmaro {

namespace {

using epoc::canvas_base;
using epoc::window;
using epoc::window_kind;

// Client windows are canvases; a bare window of that kind takes no pointer events.
const canvas_base *routing_of(const window *w) {
    return w && w->kind == window_kind::client ? dynamic_cast<const canvas_base *>(w) : nullptr;
}

bool is_visible_client(const window *w, const canvas_base *&target) {
    // Written whatever the result; callers use it only when the result is true, where it is not
    // null.
    target = routing_of(w);
    return target && target->is_visible();
}

// The guest sets it as a signed word.
std::int32_t capture_priority_of(const canvas_base &canvas) {
    return static_cast<std::int32_t>(canvas.capture_priority);
}

// Edges included on every side.
bool area_contains(const rect &area, vec2 point) {
    return point.x >= area.top.x && point.x <= area.right() && point.y >= area.top.y && point.y <= area.bottom();
}

bool window_contains(const window *w, const canvas_base &target, vec2 point) {
    if (!area_contains(target.absolute_rect(), point)) {
        return false;
    }
    return !(w->flags & epoc::window_flag_shaped) || target.shape_region.contains(point).first;
}

// The innermost visible client window of the group under the point, front to back.
window *hit_in_group(window *group, vec2 point) {
    window *remembered = nullptr;
    for (window *w = group->child; w;) {
        if (w->kind == window_kind::top_client) {
            w = w->child;
            continue;
        }
        const canvas_base *target = nullptr;
        if (is_visible_client(w, target) && window_contains(w, *target, point)) {
            if (!w->child) {
                return w;
            }
            // The children are tried next. If none matches, their sibling list runs out and this
            // window is the answer; the siblings behind it are not looked at.
            remembered = w;
            w = w->child;
            continue;
        }
        w = w->sibling;
    }
    return remembered;
}

// The window under the point, or a capturing one that may take the event from it.
window *capture_in_group(window *group, vec2 point, window *hit, window *hit_group, window *focus_group) {
    const std::int32_t hit_priority = hit ? capture_priority_of(*routing_of(hit)) : 0;
    window *found = nullptr;
    for (window *w = group->child; w;) {
        if (w->kind == window_kind::top_client) {
            w = w->child;
            continue;
        }
        const canvas_base *target = nullptr;
        bool take = false;
        if (is_visible_client(w, target)) {
            if (window_contains(w, *target, point)) {
                take = true;
            } else if (w->flags & epoc::window_flag_pointer_capture) {
                const bool all_groups = w->flags & epoc::window_flag_pointer_capture_all_groups;
                // In the hit's group a capturing window needs at least the hit's priority: against
                // a hit of 0, a priority of -1 is passed over and 0 takes the event. Elsewhere it
                // must capture from all groups, or be in the focus group with nothing hit
                // anywhere.
                if (group == hit_group) {
                    take = capture_priority_of(*target) >= hit_priority;
                } else {
                    take = all_groups || (!hit && group == focus_group);
                }
            }
        }
        if (take) {
            found = w;
            if (!w->child) {
                break;
            }
            // A taken window's children may still replace it, but its later siblings are not
            // tried, so a capturing window met before the hit keeps the event.
            w = w->child;
            continue;
        }
        w = w->sibling;
    }
    return found;
}

// The event's window and parent positions, taken from the screen position.
void make_relative(epoc::event &evt, const window *to, vec2 point) {
    // The window must be a client canvas, as the result is used unchecked: the target is tested
    // before the call, and the hit search returns nothing else. A point of (50, 40) and a window
    // at (30, 10) give (20, 30).
    const vec2 own = routing_of(to)->absolute_position();
    evt.pointer_evt.pos_x = (point - own).x;
    evt.pointer_evt.pos_y = (point - own).y;
    vec2 parent_relative = point;
    // Directly under a top client, or with a parent that is no canvas, the parent position stays
    // the screen position.
    if (to->parent && to->parent->kind != window_kind::top_client) {
        if (const canvas_base *parent = routing_of(to->parent)) {
            parent_relative = point - parent->absolute_position();
        }
    }
    evt.pointer_evt.parent_pos_x = parent_relative.x;
    evt.pointer_evt.parent_pos_y = parent_relative.y;
    evt.handle = to->client_handle;
}

bool filtered_out(const epoc::event &evt, std::uint32_t filter) {
    const epoc::event_code code = evt.code();
    if ((code == epoc::event_code::pointer_enter || code == epoc::event_code::pointer_exit) &&
        (filter & epoc::pointer_filter_enter_exit)) {
        return true;
    }
    return (evt.pointer_evt.evtype == epoc::pointer_drag && (filter & epoc::pointer_filter_drag)) ||
           (evt.pointer_evt.evtype == epoc::pointer_move && (filter & epoc::pointer_filter_move));
}

}  // namespace

epoc::window *window_server::focus_group_of(epoc::screen &scr) {
    return scr.focus;
}

void window_server::send_modifier_change_events(std::uint32_t changed, std::uint32_t state) {
    for (epoc::window_server_client *client : clients_by_session_id()) {
        client->send_modifier_change_events(changed, state);
    }
}

void window_server::deliver_pointer_event(epoc::window *first_group, epoc::window *focus_group, epoc::event evt) {
    std::lock_guard guard(kern->lock());
    deliver_pointer_event_locked(first_group, focus_group, evt);
}

void window_server::deliver_pointer_event_locked(epoc::window *first_group, epoc::window *focus_group,
    epoc::event evt) {
    const vec2 point(evt.pointer_evt.pos_x, evt.pointer_evt.pos_y);
    // The hit is looked for even when a grab decides the target, because the drag-and-drop copy
    // goes to it.
    window *hit = nullptr;
    window *hit_group = nullptr;
    for (window *group = first_group; group && !hit; group = group->sibling) {
        hit = hit_in_group(group, point);
        hit_group = hit ? group : nullptr;
    }
    window *target = take_pointer_grab(evt);
    if (!target && first_group) {
        for (window *group = first_group; group && !target; group = group->sibling) {
            target = capture_in_group(group, point, hit, hit_group, focus_group);
        }
        if (!target) {
            return;
        }
        if (target->scr) {
            // The cursor area limits searched targets but not grabbed ones, and a screen mode
            // without an entry sets no limit.
            const auto area = target->scr->pointer_cursor_areas.find(target->scr->current_mode_index);
            if (area != target->scr->pointer_cursor_areas.end() && !area_contains(area->second, point)) {
                return;
            }
        }
        if (evt.pointer_evt.evtype == epoc::pointer_button1_down && (target->flags & epoc::window_flag_pointer_grab)) {
            pointer_grabs.grab(evt.pointer_evt.pointer_number, target);
        }
    }
    const canvas_base *routing = routing_of(target);
    // The target is null here when there was neither a grab nor a group to search.
    if (!routing || filtered_out(evt, routing->pointer_filter)) {
        return;
    }
    epoc::event drop_copy = evt;
    make_relative(evt, target, point);
    target->queue_event(evt);
    if ((target->flags & epoc::window_flag_pointer_capture_drag_drop) && hit) {
        drop_copy.type = static_cast<std::uint32_t>(epoc::event_code::drag_drop);
        make_relative(drop_copy, hit, point);
        hit->queue_event(drop_copy);
    }
}

}  // namespace ulmaro
