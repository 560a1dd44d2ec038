#pragma once

// The window server's graphics context: the client object through which a guest draws into a
// window. It keeps the guest context's drawing state (pen, brush, font, origin, clipping, draw
// mode), decodes the records addressed to it through one of four opcode maps, and turns each
// drawing request into stored drawing commands for the canvas of the window it is bound to.

#include <cstdint>
#include <optional>
#include <span>

#include "common/intrusive_list.h"
#include "common/region.h"
#include "common/vecx.h"
#include "services/window/client/window_client_obj.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/drawing/shapes.h"

namespace ulmaro::kernel {
class state_archive;
class thread;
}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

class canvas_base;
class graphic_context;
class screen;
class wsbitmap;

// A window's circular list of the contexts bound to it. Emptied, or gone with its window, it
// deactivates every context that was on it, so none keeps pointing to the dead window.
class graphic_context_list : public common::intrusive_list<graphic_context> {
public:
    graphic_context_list() = default;
    ~graphic_context_list() { clear(); }

    void clear();

    // A redraw of the window begins: every active context sends its clipping again (which then
    // holds the redraw rectangle) and asks for no redraw at the end of its batch.
    void resend_clipping_for_redraw();
};

inline constexpr std::int32_t gc_error_bad_handle = -8;

class graphic_context : public window_client_obj, public shape_context {
public:
    // Without a screen of its own; on the target's list when one is given.
    graphic_context(window_server_client *client, canvas_base *target);
    // Releases the pattern and the font and leaves the window's list; nothing is flushed.
    ~graphic_context() override;

    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // Asks the target for a redraw once per batch that drew.
    void on_command_batch_done(service::ipc_context &ctx) override;
    // The fields in their order; pointers travel as the values they had.
    void do_state(kernel::state_archive &state) override;

    // Everything but the target, the list link, `active` and `flushed` back to the defaults.
    void reset_state();
    // Sends the clipping state as a clip command.
    void send_clipping();
    // Asks the target for a redraw unless the batch did so already.
    void flush(kernel::thread *sender);
    // The target was destroyed: off its list, no target, state reset.
    void lose_target();
    // Adds the origin (promoting translucent fills in draw mode 32 to blends) and hands the
    // command to the target.
    void submit_command(gdi_store_command &command) override;
    void apply_origin(gdi_store_command &command) const;
    void set_brush_pattern(ref_count_object *bitmap);
    bool target_is_empty() const;

    // shape_context
    vec2 origin() const override { return origin_; }
    vec2 pen_size() const override { return pen_size_; }
    std::uint32_t pen_style() const override { return pen_style_; }
    vec2 target_size() const override;
    rect raster_area() const override;
    gdi_colour pen_colour() const override { return expand_colour_word(pen_color); }
    gdi_colour brush_colour() const override { return expand_colour_word(brush_color); }
    bool screen_has_alpha() const override;
    std::uint32_t screen_flags() const override;
    bool prepare_pen(gdi_colour &colour, std::uint8_t &style) override;
    bool prepare_brush(gdi_colour &colour) override;
    bool apply_draw_mode(gdi_colour &colour) override;
    bool prepare_fill(const rect &box, gdi_store_command &out) override;

    // The opcode handlers; each completes the request as its opcode defines. Activation lets
    // go of the kernel lock around the window's driver-bitmap preparation: like every guest
    // request, it runs with the lock held.
    void free(service::ipc_context &ctx, ws_cmd &cmd);
    void activate(service::ipc_context &ctx, ws_cmd &cmd);
    void deactivate(service::ipc_context &ctx, ws_cmd &cmd);
    void reset(service::ipc_context &ctx, ws_cmd &cmd);
    void set_clipping_region(service::ipc_context &ctx, ws_cmd &cmd);
    void set_clipping_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void cancel_clipping_region(service::ipc_context &ctx, ws_cmd &cmd);
    void cancel_clipping_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void set_pen_color(service::ipc_context &ctx, ws_cmd &cmd);
    void set_pen_style(service::ipc_context &ctx, ws_cmd &cmd);
    void set_pen_size(service::ipc_context &ctx, ws_cmd &cmd);
    void set_brush_color(service::ipc_context &ctx, ws_cmd &cmd);
    void set_brush_style(service::ipc_context &ctx, ws_cmd &cmd);
    void set_brush_origin(service::ipc_context &ctx, ws_cmd &cmd);
    void use_brush_pattern(service::ipc_context &ctx, ws_cmd &cmd);
    void discard_brush_pattern(service::ipc_context &ctx, ws_cmd &cmd);
    void set_origin(service::ipc_context &ctx, ws_cmd &cmd);
    void set_draw_mode(service::ipc_context &ctx, ws_cmd &cmd);
    void use_font(service::ipc_context &ctx, ws_cmd &cmd);
    void discard_font(service::ipc_context &ctx, ws_cmd &cmd);
    void acknowledge(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_text(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_box_text(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_box_text_aligned(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_bitmap(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_bitmap_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_bitmap_part(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_bitmap_masked(service::ipc_context &ctx, ws_cmd &cmd);
    void ws_draw_bitmap_masked(service::ipc_context &ctx, ws_cmd &cmd);
    void bitblt(service::ipc_context &ctx, ws_cmd &cmd);
    void bitblt_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void bitblt_masked(service::ipc_context &ctx, ws_cmd &cmd);
    void ws_bitblt(service::ipc_context &ctx, ws_cmd &cmd);
    void ws_bitblt_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void ws_bitblt_masked(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_line(service::ipc_context &ctx, ws_cmd &cmd);
    void plot(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_polyline(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_polyline_continued(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_polygon(service::ipc_context &ctx, ws_cmd &cmd);
    void draw_ellipse(service::ipc_context &ctx, ws_cmd &cmd);
    void clear_rect(service::ipc_context &ctx, ws_cmd &cmd);
    void clear(service::ipc_context &ctx, ws_cmd &cmd);

    canvas_base *target = nullptr;
    common::intrusive_link<graphic_context> gc_link{this};
    // Retained: text drawn after the guest freed the font still finds it.
    object_ref font;
    bool active = false;
    bool flushed = false;
    std::uint32_t brush_style = 0;
    std::uint32_t pen_style_ = 1;
    std::uint32_t draw_mode = 32;
    std::uint32_t brush_color = 0xFFFFFFFF;
    std::uint32_t pen_color = 0;
    object_ref brush_pattern;
    vec2 brush_origin = {0, 0};
    vec2 pen_size_ = {1, 1};
    vec2 origin_ = {0, 0};
    // Window coordinates (the origin already added); all 0 means none.
    rect clipping_rect = {0, 0, 0, 0};
    common::region clipping_region;

private:
    // The request's colour word as stored: bytes 0 and 2 exchanged above epoc81a.
    std::optional<std::uint32_t> read_colour(service::ipc_context &ctx, ws_cmd &cmd);
    // The bitmap or none when the handle names no font and bitmap server bitmap.
    ref_count_object *find_fbs_bitmap(std::uint32_t handle);
    // The window server bitmap object of the handle, or none.
    wsbitmap *find_ws_bitmap(std::uint32_t handle);
    void do_draw_text(service::ipc_context &ctx, const rect &box, std::int32_t baseline, std::int32_t alignment,
        std::int32_t margin, bool fill, std::optional<std::int32_t> length, const ws_cmd &cmd, std::size_t text_offset);
    void do_draw_bitmap(service::ipc_context &ctx, ws_cmd &cmd, bool with_rect, bool with_source);
    void do_draw_masked(service::ipc_context &ctx, ws_cmd &cmd, bool ws_objects);
    void do_bitblt(service::ipc_context &ctx, ws_cmd &cmd, bool with_source, bool ws_objects);
    void do_bitblt_masked(service::ipc_context &ctx, ws_cmd &cmd, bool ws_objects);
    // Source and mask of a masked blit, from server or window server bitmaps; false, the
    // request completed with a bad handle, when either is missing.
    bool find_masked_pair(service::ipc_context &ctx, std::uint32_t source_handle, std::uint32_t mask_handle,
        bool ws_objects, gdi_bitmap_blit_command &blit);
    void submit_blit(const gdi_bitmap_blit_command &blit);
    void leave_target(kernel::thread *sender);
    // The target's redraw rectangle while it is inside a redraw.
    std::optional<rect> redraw_rect() const;
};

}  // namespace ulmaro::epoc
