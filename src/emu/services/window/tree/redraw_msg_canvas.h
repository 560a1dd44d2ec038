#pragma once

// The ordinary client window: it keeps what the guest drew as stored commands in segments, so
// the screen can draw it again at any time, and asks the guest for a redraw only of areas it
// has no drawing for. Invalidation queues redraw requests; begin and end redraw bracket the
// guest's redrawing; drawing outside redraws is kept in direct segments that pruning drops or,
// with "NOREDRAWSTORING", merges into one texture.

#include "services/window/tree/canvas.h"

#include <memory>

namespace ulmaro::epoc {

class redraw_msg_canvas : public canvas_base {
public:
    redraw_msg_canvas(window_server_client *client, screen *scr, window *parent, std::uint32_t display_mode,
        std::uint32_t client_handle);
    ~redraw_msg_canvas() override;

    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The canvas, then the stored drawing; the composition bitmap is not saved (snapshot.cpp).
    void do_state(kernel::state_archive &archive) override;
    void draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) override;
    void invalidate() override;
    void post_pending_redraw() override;
    void on_resize(vec2 new_size) override;
    void add_draw_command(const gdi_store_command &command) override;
    // The pending segment's and the stored segments'.
    std::uint64_t stored_drawing_bytes() const override;
    bool scroll(const rect &clip, vec2 offset, const rect &source) override;

    // Records the window-relative area as invalid and, for a visible window, asks the guest to
    // redraw it.
    void invalidate_rect(const rect &area);
    // The segments up to the n-th rendered into one driver bitmap of the window's scaled size,
    // as a finished segment holding one texture blit; null when no bitmap can be made.
    std::unique_ptr<gdi_store_command_segment> merge_segments(std::unique_ptr<gdi_store_command_segment> *first,
        std::size_t count);

    std::uint64_t composition_bitmap = 0;
    vec2 composition_size;
    float composition_scale = 1.0f;
    common::region invalid_region;
    common::region clear_region;
    rect redraw_rect;
    gdi_store_command_segment_list segments;
    std::uint64_t pending_count_at_redraw = 0;

private:
    // Set when the window was asked to redraw for passing the bound, until a redraw fits it.
    bool redrawn_for_budget = false;
    // Set when the bound was passed during the current redraw.
    bool overflowed_in_redraw = false;
    void invalidate_command(service::ipc_context &ctx, const rect &area);
    void begin_redraw(service::ipc_context &ctx, ws_cmd &cmd);
    void end_redraw(service::ipc_context &ctx);
    void get_invalid_region(service::ipc_context &ctx, ws_cmd &cmd);
    void discard_stored_drawing(service::ipc_context &ctx);
    // What the window stored goes, and the client is asked to redraw it: its drawing passed the
    // bound of what its client's (or every client's) windows keep together.
    void drop_stored_for_budget();
    // One redraw request for the area; the client is woken when its queue is not empty.
    void queue_redraw_request(const rect &area);
    void wake_client();
    void draw_through_bitmap(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder);
    void render_into_bitmap(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder);
    std::uint16_t texture_filter() const;
    // Through a command list submitted at once.
    void destroy_composition_bitmap();
};

} // namespace ulmaro::epoc
