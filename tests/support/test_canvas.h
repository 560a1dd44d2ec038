#pragma once

// A client window kind for tests: it records what the shared canvas code asks of a kind
// (invalidation, pending redraws, resizes, scrolls) and draws only its surfaces; and a redraw
// scheduler that records the redraws asked for.

#include <cstdint>
#include <utility>
#include <vector>

#include "services/window/canvas.h"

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
    }
    void invalidate() override { invalidations++; }
    void post_pending_redraw() override { pending_redraws++; }
    void on_resize(vec2 new_size) override { resizes.push_back(new_size); }
    bool scroll(const rect &clip, vec2 offset, const rect &source) override {
        scrolls.push_back({clip, offset, source});
        return scroll_answer;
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
};

struct recording_redraw_scheduler : epoc::screen_redraw_scheduler {
    void schedule(epoc::screen *scr, std::uint64_t due) override { calls.emplace_back(scr, due); }
    std::vector<std::pair<epoc::screen *, std::uint64_t>> calls;
};

}  // namespace ulmaro::test
