#pragma once

// A window server started on a kernel machine with one client and a scene of its window
// groups and client windows that record what they receive, for the input translation and
// delivery tests.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drivers/input_event.h"
#include "services/window/input/input_dispatch.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"

namespace ulmaro::test {

// One line per event: "down 65 m500", "key 97 m1 r0", "ptr 0 10,20 p10,20", "code 4".
inline std::vector<std::string> describe(const std::vector<epoc::event> &events) {
    std::vector<std::string> out;
    for (const epoc::event &evt : events) {
        switch (evt.code()) {
        case epoc::event_code::key_down:
        case epoc::event_code::key_up:
            out.push_back(fmt::format("{} {} m{:x}", evt.code() == epoc::event_code::key_down ? "down" : "up",
                evt.key_evt.scancode, evt.key_evt.modifier));
            break;
        case epoc::event_code::key:
            out.push_back(
                fmt::format("key {} m{:x} r{}", evt.key_evt.code, evt.key_evt.modifier, evt.key_evt.repeats));
            break;
        case epoc::event_code::pointer:
        case epoc::event_code::drag_drop:
            out.push_back(fmt::format("{} {} {},{} p{},{}", evt.code() == epoc::event_code::pointer ? "ptr" : "drop",
                evt.pointer_evt.evtype, evt.pointer_evt.pos_x, evt.pointer_evt.pos_y, evt.pointer_evt.parent_pos_x,
                evt.pointer_evt.parent_pos_y));
            break;
        case epoc::event_code::modifier_changed:
            out.push_back(fmt::format("mod {:x}->{:x} h{:x}", evt.key_evt.code, evt.key_evt.scancode, evt.handle));
            break;
        default:
            out.push_back(fmt::format("code {}", evt.type));
            break;
        }
    }
    return out;
}

// A window group of a real client that keeps the events sent to it.
class recording_group : public epoc::window_group {
public:
    recording_group(epoc::window_server_client *client, epoc::screen *scr, std::uint32_t handle)
        : window_group(client, scr, scr->root.get(), handle) {}

    std::uint32_t queue_event(const epoc::event &evt) override {
        events.push_back(evt);
        return static_cast<std::uint32_t>(events.size());
    }
    std::vector<std::string> seen() const { return describe(events); }

    std::vector<epoc::event> events;
};

struct input_scene {
    explicit input_scene(window_device_info device = {})
        : m(epoc94, [device] { return device; }) {
        client = m.connect();
        m.server->do_initialisation();
        scr = m.server->get_focus_screen();
    }
    ~input_scene() {
        // Children first, as their owners tear them down.
        while (!windows.empty()) {
            windows.pop_back();
        }
    }

    // A group behind the groups made before it.
    recording_group &group(std::uint32_t handle) {
        auto made = std::make_unique<recording_group>(client, scr, handle);
        made->set_position(-1);
        recording_group &out = *made;
        windows.push_back(std::move(made));
        return out;
    }
    // The group takes the focus, and forgets what that sent it.
    void focus_on(recording_group &g) {
        for (epoc::window *w = scr->root->child; w; w = w->sibling) {
            w->set_focusable(false);
        }
        g.set_focusable(true);
        scr->update_focus(m.server, nullptr);
        for (const auto &w : windows) {
            if (auto *other = dynamic_cast<recording_group *>(w.get())) {
                other->events.clear();
            }
        }
        fetched();
    }
    // An active client window in front of the parent's other children (a group's go under its
    // top canvas) that keeps its events, whether it can be seen or not, and wants every pointer
    // event.
    test_canvas &client_window(epoc::window &parent, std::uint32_t handle, rect area) {
        epoc::window *under = parent.kind == epoc::window_kind::group
                                  ? static_cast<epoc::window_group &>(parent).top.get()
                                  : &parent;
        auto made = std::make_unique<test_canvas>(client, scr, under, handle);
        test_canvas &out = *made;
        out.flags |= epoc::window_flag_active;
        out.pointer_filter = 0;
        out.set_extent(area.top - out.abs_pos, area.size);
        out.keeps_events = true;
        windows.push_back(std::move(made));
        return out;
    }
    void destroy(epoc::window &w) {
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
    // What the guest would fetch from the client's queue.
    std::vector<std::string> fetched() {
        std::vector<epoc::event> out;
        while (client->events.size()) {
            out.push_back(client->events.get_event());
        }
        return describe(out);
    }

    window_server_machine m;
    epoc::window_server_client *client = nullptr;
    epoc::screen *scr = nullptr;
    std::deque<std::unique_ptr<epoc::window>> windows;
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
