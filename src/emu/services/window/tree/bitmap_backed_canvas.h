#pragma once

// The client window whose content lives in a driver bitmap of its own: drawing goes into it
// once a frame, the screen shows the bitmap, and on request the content is mirrored into a
// font and bitmap server bitmap the guest can read (the guest's backed-up window).

#include "services/window/tree/canvas.h"

#include <optional>

namespace ulmaro::epoc {

class bitmap_backed_canvas : public canvas_base {
public:
    bitmap_backed_canvas(window_server_client *client, screen *scr, window *parent, std::uint32_t display_mode,
        std::uint32_t client_handle);
    ~bitmap_backed_canvas() override;

    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The canvas, then the backing bitmap's pointer (snapshot.cpp).
    void do_state(kernel::state_archive &archive) override;
    void draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) override;
    void invalidate() override {}
    void on_resize(vec2 new_size) override;
    void add_draw_command(const gdi_store_command &command) override;
    void prepare_driver_bitmap() override;
    void refresh_from_fbs_bitmap() override;
    bool scroll(const rect &clip, vec2 offset, const rect &source) override;
    // All of the window: its driver bitmap and the guest's copy hold pixels the screen does not show.
    rect raster_area() const override { return local_rect(); }
    std::uint64_t prepare_redraw_on_screen(kernel::thread *thr) override;

    // Shows the backing bitmap's pixels in the driver bitmap, clipped to the region when given.
    void upload_from_fbs_bitmap(const std::optional<common::region> &region);

    std::uint64_t driver_bitmap = 0;
    std::uint64_t scroll_bitmap = 0;
    // One reference held.
    ref_count_object *backing_bitmap = nullptr;

private:
    void create_backed_bitmap();
    void update_screen(service::ipc_context &ctx, ws_cmd &cmd);
    // Reads the driver bitmap back into the backing bitmap, at most `area` of it.
    void read_back_into_backing(vec2 area, std::int32_t mode);
    void submit(drivers::graphics_command_builder &builder);
    drivers::graphics_driver *driver() const;
};

} // namespace ulmaro::epoc
