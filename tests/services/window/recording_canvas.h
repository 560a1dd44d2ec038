#pragma once

// A client window that graphics contexts can draw into, for tests: it keeps every command
// handed to it and counts the driver-bitmap, upload and redraw requests.

#include "services/window/graphic_context.h"
#include "services/window/window.h"

#include <optional>
#include <vector>

namespace ulmaro::epoc::test {

struct recording_canvas : window, graphic_context_target {
    recording_canvas(window_server_client *client, screen *scr, window *parent, vec2 size)
        : window(client, scr, parent, window_kind::client)
        , size(size) {}

    window &target_window() override { return *this; }
    void add_draw_command(gdi_store_command &command) override { commands.push_back(command); }
    void prepare_driver_bitmap() override { driver_bitmaps++; }
    void upload_from_fbs_bitmap() override { uploads++; }
    void prepare_redraw_on_screen(kernel::thread *sender) override {
        redraws++;
        last_sender = sender;
    }
    rect local_rect() const override { return {{0, 0}, size}; }
    std::optional<rect> redraw_rect() const override { return redraw; }
    std::uint32_t background_colour() const override { return background; }
    std::uint32_t screen_device_handle() const override { return device_handle; }

    // The kinds of the commands received, in order.
    std::vector<gdi_store_command_kind> kinds() const {
        std::vector<gdi_store_command_kind> out;
        for (const auto &c : commands) {
            out.push_back(c.kind);
        }
        return out;
    }

    vec2 size;
    std::optional<rect> redraw;
    std::uint32_t background = 0xFFFFFFFF;
    std::uint32_t device_handle = 0x77;
    std::vector<gdi_store_command> commands;
    int driver_bitmaps = 0;
    int uploads = 0;
    int redraws = 0;
    kernel::thread *last_sender = nullptr;
};

}  // namespace ulmaro::epoc::test
