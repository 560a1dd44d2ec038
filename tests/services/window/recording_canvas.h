#pragma once

// A redraw-storing client window that graphics contexts can draw into, for tests: it keeps
// every command handed to it instead of storing it, counts the driver-bitmap, refresh and
// redraw requests, and can be put inside a redraw of a given rectangle.

#include "services/window/drawing/graphic_context.h"
#include "services/window/tree/redraw_msg_canvas.h"

#include <optional>
#include <vector>

namespace ulmaro::epoc::test {

struct recording_canvas : redraw_msg_canvas {
    // Of the given size, whatever the parent's.
    recording_canvas(window_server_client *client, screen *scr, window *parent, vec2 window_size)
        : redraw_msg_canvas(client, scr, parent, 12, 0) {
        size = window_size;
    }

    void add_draw_command(const gdi_store_command &command) override { commands.push_back(command); }
    void prepare_driver_bitmap() override { driver_bitmaps++; }
    void refresh_from_fbs_bitmap() override { refreshes++; }
    std::uint64_t prepare_redraw_on_screen(kernel::thread *sender) override {
        redraws++;
        last_sender = sender;
        return 0;
    }

    void enter_redraw(const rect &area) {
        redraw_rect = area;
        flags |= window_flag_redraw_active;
    }
    void leave_redraw() { flags &= ~window_flag_redraw_active; }

    // The kinds of the commands received, in order.
    std::vector<gdi_store_command_kind> kinds() const {
        std::vector<gdi_store_command_kind> out;
        for (const auto &c : commands) {
            out.push_back(c.kind);
        }
        return out;
    }

    std::vector<gdi_store_command> commands;
    int driver_bitmaps = 0;
    int refreshes = 0;
    int redraws = 0;
    kernel::thread *last_sender = nullptr;
};

}  // namespace ulmaro::epoc::test
