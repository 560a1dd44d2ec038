#pragma once

// A client window kind for tests: it records what the shared canvas code asks of a kind
// (invalidation, pending redraws, resizes, scrolls), draws its surfaces and, when asked, one
// rectangle over its area, and can keep the events sent to it; a redraw scheduler that records
// the redraws asked for; a window server with one client, a window group and its top canvas to
// hang such windows under; and, for composition, a bare screen's group and top canvas with
// windows placed by hand.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/graphics/command_builder.h"
#include "services/window/client/event.h"
#include "services/window/screen/redraw_schedule_port.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/window_server.h"
#include "support/graphics_command_text.h"
#include "support/window_server_machine.h"

namespace ulmaro::test {

class test_canvas : public epoc::canvas_base {
public:
    test_canvas(epoc::window_server_client *client, epoc::screen *scr, epoc::window *parent,
        std::uint32_t client_handle, epoc::canvas_kind kind = epoc::canvas_kind::blank,
        std::uint32_t display_mode = 12)
        : canvas_base(client, scr, parent, kind, display_mode, client_handle) {}

    void draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) override {
        draw_surface(driver, builder, background_surface, true);
        draw_surface(driver, builder, overlay_surface, false);
        if (draws_rectangle) {
            builder.draw_rectangle(absolute_rect());
        }
    }
    void invalidate() override { invalidations++; }
    void post_pending_redraw() override { pending_redraws++; }
    void on_resize(vec2 new_size) override { resizes.push_back(new_size); }
    bool scroll(const rect &clip, vec2 offset, const rect &source) override {
        scrolls.push_back({clip, offset, source});
        return scroll_answer;
    }
    // Kept events stay here whether the window can be seen or not; others go the canvas's way.
    std::uint32_t queue_event(const epoc::event &evt) override {
        if (!keeps_events) {
            return canvas_base::queue_event(evt);
        }
        events.push_back(evt);
        return static_cast<std::uint32_t>(events.size());
    }

    void set_shape(const common::region &shape) {
        shape_region = shape;
        flags |= epoc::window_flag_shaped;
    }

    struct scroll_call {
        rect clip;
        vec2 offset;
        rect source;
    };
    int invalidations = 0;
    int pending_redraws = 0;
    std::vector<vec2> resizes;
    std::vector<scroll_call> scrolls;
    bool scroll_answer = false;
    bool draws_rectangle = false;
    bool keeps_events = false;
    std::vector<epoc::event> events;
};

struct recording_redraw_scheduler : epoc::redraw_schedule_port {
    void schedule(drivers::graphics_driver *, epoc::screen &scr, std::uint64_t due) override {
        calls.emplace_back(&scr, due);
    }
    std::vector<std::pair<epoc::screen *, std::uint64_t>> calls;
};

// One client with a window group and its top canvas on screen 0; client windows made here
// belong to the client, which addresses them by handle.
struct canvas_world {
    explicit canvas_world(epocver version = epoc94)
        : m(version) {
        client = m.connect(&session);
        scr = m.server->get_screens();
        // The tests set visible regions by hand: no recalculation of the server's may replace them.
        scr->hooks = nullptr;
        m.server->redraw_scheduler = &redraws;
        group = std::make_unique<epoc::window>(client, scr, scr->root.get(), epoc::window_kind::group);
        group->client_handle = 0x6000;
        top = std::make_unique<epoc::top_canvas>(client, scr, group.get());
    }
    ~canvas_world() { m.server->redraw_scheduler = nullptr; }

    test_canvas *make(epoc::window *parent, std::uint32_t client_handle, std::uint32_t *handle_out = nullptr) {
        auto owned = std::make_unique<test_canvas>(client, scr, parent, client_handle);
        test_canvas *made = owned.get();
        const std::uint32_t handle = add(std::move(owned));
        if (handle_out) {
            *handle_out = handle;
        }
        return made;
    }
    // Any object, given to the client; its handle.
    std::uint32_t add(std::unique_ptr<epoc::window_client_obj> obj) {
        epoc::window_client_obj *raw = obj.get();
        const std::uint32_t handle = client->add_object(std::move(obj));
        handles[raw] = handle;
        return handle;
    }
    std::uint32_t handle_of(epoc::window_client_obj *obj) { return handles.at(obj); }
    std::int32_t run(std::uint16_t opcode, epoc::window_client_obj *obj, const std::vector<std::uint8_t> &payload = {},
        std::uint32_t reply = 0) {
        return m.run(session, ws_buffer().record(opcode, handle_of(obj), payload), reply);
    }
    // The emulated clock reads `time` from now on (the time base's thread does not run).
    void set_clock(std::uint64_t time) { m.machine.timing.restore_events(time, {}); }
    // The driver commands of one full composition of the screen, as text.
    std::vector<std::string> compose() {
        scr->recalculate_visible_regions(true);
        scr->flags |= epoc::screen_flag_full_redraw;
        drivers::graphics_command_builder builder;
        scr->redraw(nullptr, builder, true);
        return text_of(builder);
    }
    void clear_screen_flags() { scr->flags &= ~(epoc::screen_flag_full_redraw | epoc::screen_flag_canvas_redraw |
                                                 epoc::screen_flag_visible_regions_stale); }

    window_server_machine m;
    service::session *session = nullptr;
    epoc::window_server_client *client = nullptr;
    epoc::screen *scr = nullptr;
    recording_redraw_scheduler redraws;
    std::unique_ptr<epoc::window> group;
    std::unique_ptr<epoc::top_canvas> top;
    std::map<epoc::window_client_obj *, std::uint32_t> handles;
};

// Client windows of no client on a bare screen, front first in the order made: each new one
// goes in front of its siblings, active, shown where the test says, and draws its rectangle.
struct canvas_stack {
    explicit canvas_stack(epoc::screen &scr)
        : scr(scr)
        , group(nullptr, &scr, scr.root.get(), epoc::window_kind::group)
        , top(nullptr, &scr, &group) {}

    // Under the top canvas, or under the given canvas.
    test_canvas &add(rect area, epoc::window *parent = nullptr) {
        canvases.push_back(std::make_unique<test_canvas>(nullptr, &scr, parent ? parent : &top, 0,
            epoc::canvas_kind::redraw_storing));
        test_canvas &made = *canvases.back();
        made.flags |= epoc::window_flag_active;
        made.abs_pos = area.top;
        made.size = area.size;
        made.draws_rectangle = true;
        return made;
    }

    epoc::screen &scr;
    epoc::window group;
    epoc::top_canvas top;
    std::vector<std::unique_ptr<test_canvas>> canvases;
};

}  // namespace ulmaro::test
