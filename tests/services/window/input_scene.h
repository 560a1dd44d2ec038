#pragma once

// A window server started on a kernel machine with a scene of window groups and client
// windows that record what they receive, for the input translation and delivery tests.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drivers/input_event.h"
#include "services/window/input_dispatch.h"
#include "services/window/window_server.h"
#include "support/window_server_machine.h"

namespace ulmaro::test {

// A window of any kind that keeps its events, with the client-window facts pointer routing
// reads. A group of this kind gives up its captures when destroyed, as real groups do.
class recording_window : public epoc::window, public epoc::pointer_routing_target {
public:
    recording_window(window_server *server, epoc::screen *scr, epoc::window *parent, epoc::window_kind kind,
        std::uint32_t handle, rect area = {})
        : window(nullptr, scr, parent, kind)
        , server(server)
        , area(area) {
        client_handle = handle;
    }
    ~recording_window() override {
        if (kind == epoc::window_kind::group) {
            server->remove_key_captures_of(this);
        }
    }

    std::uint32_t queue_event(const epoc::event &evt) override {
        events.push_back(evt);
        return static_cast<std::uint32_t>(events.size());
    }
    bool pointer_visible() const override { return visible; }
    rect pointer_area() const override { return area; }
    const common::region &pointer_shape() const override { return shape; }
    std::int32_t pointer_capture_priority() const override { return capture_priority; }
    std::uint32_t pointer_filter() const override { return filter; }

    // One line per event: "down 65 m500", "key 97 m1 r0", "ptr 0 10,20 p10,20 h7".
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const epoc::event &evt : events) {
            switch (evt.code()) {
            case epoc::event_code::key_down:
            case epoc::event_code::key_up:
                out.push_back(fmt::format("{} {} m{:x}", evt.code() == epoc::event_code::key_down ? "down" : "up",
                    evt.key_evt.scancode, evt.key_evt.modifier));
                break;
            case epoc::event_code::key:
                out.push_back(fmt::format("key {} m{:x} r{}", evt.key_evt.code, evt.key_evt.modifier,
                    evt.key_evt.repeats));
                break;
            case epoc::event_code::pointer:
            case epoc::event_code::drag_drop:
                out.push_back(fmt::format("{} {} {},{} p{},{}", evt.code() == epoc::event_code::pointer ? "ptr" : "drop",
                    evt.pointer_evt.evtype, evt.pointer_evt.pos_x, evt.pointer_evt.pos_y, evt.pointer_evt.parent_pos_x,
                    evt.pointer_evt.parent_pos_y));
                break;
            default:
                out.push_back(fmt::format("code {}", evt.type));
                break;
            }
        }
        return out;
    }

    window_server *server;
    std::vector<epoc::event> events;
    bool visible = true;
    rect area;
    common::region shape;
    std::int32_t capture_priority = 0;
    std::uint32_t filter = 0;
};

struct recording_hooks : epoc::input_delivery_hooks {
    epoc::window *focus_group_of(epoc::screen &) override { return focus; }
    void send_modifier_change(std::uint32_t changed, std::uint32_t state) override {
        changes.push_back(fmt::format("{:x}->{:x}", changed, state));
    }
    epoc::window *focus = nullptr;
    std::vector<std::string> changes;
};

struct input_scene {
    explicit input_scene(window_device_info device = {})
        : m(epoc94, [device] { return device; }) {
        m.server->do_initialisation();
        scr = m.server->get_focus_screen();
        m.server->delivery_hooks = &hooks;
    }

    // A group behind the groups made before it, with its top canvas.
    recording_window &group(std::uint32_t handle) {
        epoc::window *last = nullptr;
        for (epoc::window *w = scr->root->child; w; w = w->sibling) {
            last = w;
        }
        recording_window &made = add(scr->root.get(), epoc::window_kind::group, handle, {});
        if (last) {
            // Made in front of the others: move it behind the last one.
            made.unlink_from_parent();
            made.sibling = nullptr;
            last->sibling = &made;
        }
        add(&made, epoc::window_kind::top_client, handle, {});
        return made;
    }
    // A client window in front of the parent's other children; a group's go under its top canvas.
    recording_window &client(epoc::window &parent, std::uint32_t handle, rect area) {
        epoc::window *under = parent.kind == epoc::window_kind::group ? parent.child : &parent;
        return add(under, epoc::window_kind::client, handle, area);
    }
    recording_window &add(epoc::window *parent, epoc::window_kind kind, std::uint32_t handle, rect area) {
        windows.push_back(std::make_unique<recording_window>(m.server, scr, parent, kind, handle, area));
        return *windows.back();
    }
    // Children first, as the owners tear them down.
    void destroy(recording_window &w) {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->get() == &w) {
                windows.erase(std::next(it).base());
                return;
            }
        }
    }

    void input(const drivers::input_event &evt) { m.server->convert_driver_input(evt); }
    void key(std::uint32_t scan_code, bool pressed) { input(drivers::make_key_event(scan_code, pressed)); }
    void touch(std::int32_t x, std::int32_t y, drivers::pointer_action action, std::int32_t button = 0) {
        drivers::input_event evt = drivers::make_touch_event(x, y, action, 0);
        evt.pointer.button = button;
        input(evt);
    }

    window_server_machine m;
    epoc::screen *scr = nullptr;
    recording_hooks hooks;
    std::deque<std::unique_ptr<recording_window>> windows;
};

inline drivers::input_event raw_touch(std::int32_t x, std::int32_t y, drivers::pointer_action action) {
    drivers::input_event evt = drivers::make_touch_event(x, y, action, 0);
    evt.pointer.raw = 1;
    return evt;
}

inline drivers::input_event controller_button(std::int32_t controller, std::int32_t button, std::int32_t released) {
    drivers::input_event evt;
    evt.type = drivers::input_event_button;
    evt.button = {controller, button, released};
    return evt;
}

}  // namespace ulmaro::test
