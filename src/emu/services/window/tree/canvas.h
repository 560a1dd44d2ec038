#pragma once

// Canvases: the client windows a guest can draw. A canvas is a node of the window tree that
// owns an area of its screen, the part of it that can be seen, two surface slots (video and
// EGL frames) and a way of turning the guest's drawing into host graphics commands. This file
// holds what every kind of client window shares; the kinds (redraw-storing, blank,
// bitmap-backed) build on `canvas_base`, and every window group's first child is a
// `top_canvas` (top_canvas.h) under which its client windows hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/intrusive_list.h"
#include "common/log_limit.h"
#include "common/region.h"
#include "common/vecx.h"
#include "drivers/graphics/command_builder.h"
#include "services/window/client/event.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/tree/window.h"
#include "services/window/tree/window_surface.h"

namespace ulmaro {
class window_server;
}
namespace ulmaro::kernel {
class thread;
}

namespace ulmaro::epoc {

class canvas_base;
class graphic_context;

// Bits of a window's pointer filter: the events it does not want.
inline constexpr std::uint32_t pointer_filter_enter_exit = 0x1;
inline constexpr std::uint32_t pointer_filter_move = 0x2;
inline constexpr std::uint32_t pointer_filter_drag = 0x4;

// The visibility word of a visibility-changed event (at its data offset 0).
inline constexpr std::uint32_t visibility_partly_visible = 1;
inline constexpr std::uint32_t visibility_not_visible = 2;
inline constexpr std::uint32_t visibility_fully_visible = 5;

// How long after visibility events are enabled the first report comes, in microseconds.
inline constexpr std::uint64_t visibility_report_delay = 400000;

// The guest's surface configuration record of window opcodes 138 and 142. Older records end
// before the flip word (56 bytes).
struct surface_configuration {
    std::uint32_t size;
    surface_id id;
    std::uint32_t orientation;
    // Left, top, right, bottom.
    std::int32_t extent[4];
    std::int32_t viewport[4];
    std::uint32_t flip;
};
static_assert(sizeof(surface_configuration) == 60);
static_assert(offsetof(surface_configuration, id) == 4);
static_assert(offsetof(surface_configuration, orientation) == 20);
static_assert(offsetof(surface_configuration, extent) == 24);
static_assert(offsetof(surface_configuration, viewport) == 40);
static_assert(offsetof(surface_configuration, flip) == 56);
inline constexpr std::uint32_t surface_configuration_short_size = 56;

enum class canvas_kind : std::uint32_t {
    redraw_storing = 0,
    bitmap_backed = 1,
    blank = 2,
};

// Told of a canvas's size changes and of its destruction; a canvas never owns or frees its
// observers. After on_window_destroyed the observer must not touch the canvas again.
class canvas_observer {
public:
    virtual void on_window_size_changed(canvas_base *canvas) = 0;
    virtual void on_window_destroyed(canvas_base *canvas) = 0;

protected:
    ~canvas_observer() = default;
};

// A direct screen access running on a window (dsa.h), as the window and the walks of its screen
// see it.
class dsa_window_link {
public:
    // Ends the access and lets go of the window, which must not be touched afterwards.
    virtual void on_window_destroyed(canvas_base *canvas) = 0;
    // The window's visible region changed; a running access whose region differs ends.
    virtual void update_region(const common::region &region) = 0;
    // Ends the access with the reason sent to the guest (1 visible region, 2 display mode,
    // 3 screen size).
    virtual void abort(std::int32_t reason) = 0;

protected:
    ~dsa_window_link() = default;
};

// A window that takes part in redraw ordering and positions: a top canvas or a client window.
class canvas_interface : public window {
public:
    using window::window;

    // The ordering value of the window's redraw requests (smaller first); the level it works
    // at goes to `level`.
    virtual std::uint32_t redraw_priority(std::int32_t *level) = 0;
    // The top-left corner on the screen.
    virtual vec2 absolute_position() const = 0;
};

// A client window (window kind 3).
class canvas_base : public canvas_interface {
public:
    // The longest side a guest may give a window: larger extents are refused with -6, so
    // that a window's drawing stays bounded.
    static constexpr std::int32_t max_side = 16384;

    // Linked at the front of the parent (a client window or a top canvas) with the parent's
    // size, or the screen's size under a top canvas; visible, not active.
    canvas_base(window_server_client *client, screen *scr, window *parent, canvas_kind kind,
        std::uint32_t display_mode, std::uint32_t client_handle);
    // Tells the observers and the direct screen accesses, hides, leaves the tree and drops the
    // window's redraw requests and pointer grabs.
    ~canvas_base() override;

    // The common client-window commands; the kinds run their own when `handled` is false.
    // True only when the command destroyed the window.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd, bool &handled);
    // Common commands; others are logged and completed -5.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // Only while the window can be seen; otherwise dropped.
    std::uint32_t queue_event(const event &evt) override;
    // The window part, then the canvas's own fields; the pending visibility report, the dirty
    // flag and the command list are not saved (snapshot.cpp).
    void do_state(kernel::state_archive &archive) override;

    std::uint32_t redraw_priority(std::int32_t *level) override;
    vec2 absolute_position() const override { return abs_pos; }

    // What each kind does.
    virtual void draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) = 0;
    virtual void invalidate() = 0;
    // Queues redraw requests for the invalid areas; the base has none.
    virtual void post_pending_redraw() {}
    virtual void on_resize(vec2 new_size) = 0;
    // A drawing command of a bound graphics context, collected into the pending segment
    // (blits take snapshots of their bitmaps); a blank window drops it.
    virtual void add_draw_command(const gdi_store_command &command);
    virtual void prepare_driver_bitmap() {}
    virtual void refresh_from_fbs_bitmap() {}
    // Moves content within the clip rectangle; true when the screen must show a new frame.
    virtual bool scroll(const rect &clip, vec2 offset, const rect &source);
    // The part of the window, in window coordinates, whose pixels can ever be shown: where it
    // lies on the screen's current mode (all of it without a screen). Rasterised shapes leave
    // out what lies beyond.
    virtual rect raster_area() const;
    // Schedules the window's next frame, comparing regions (see below).
    virtual std::uint64_t prepare_redraw_on_screen(kernel::thread *thr);

    // Schedules a redraw of the screen at the next frame boundary of its refresh rate and,
    // with a thread, puts it to sleep until then; with `compare`, a visible region that does
    // not cover the window's area asks for a full redraw. The wait in microseconds; 0 when the
    // window cannot be seen.
    std::uint64_t prepare_redraw_on_screen(kernel::thread *thr, bool compare);

    void add_observer(canvas_observer *observer);
    void remove_observer(canvas_observer *observer);
    // The screen's base size when the window keeps its native orientation and fills the
    // current mode; else the window's size.
    vec2 get_surface_size() const;
    // The caller holds the screen's mutex.
    void attach_surface(std::shared_ptr<window_surface> surface, const surface_placement &placement, bool overlay);
    void detach_surface(const window_surface *surface);
    void update_surface_placement(const window_surface *surface, const surface_placement &placement);
    // Marks the screen and the window for new content and prepares a frame; the wait.
    std::uint64_t redraw_with_new_surface();

    void add_dsa_active(dsa_window_link *dsa);
    void remove_dsa_active(dsa_window_link *dsa);
    bool is_dsa_active() const { return !active_dsas.empty(); }

    void set_extent(vec2 new_position, vec2 new_size);
    void activate(service::ipc_context &ctx);
    void enable_visibility_events(service::ipc_context &ctx);
    void set_visible(bool visible);
    // Queues a visibility-changed event when the window asked for them and is active; without
    // `force` nothing while a delayed report is pending.
    void report_visibility_change(bool force);
    // The visible region, with the descendants' parts inside the window when a background
    // surface is drawn under them.
    common::region calculate_redraw_region() const;
    common::region collect_descendant_regions() const;
    // Active and shown, as are the client windows above it, up to a top canvas that is still
    // in its group. A window cut off from the tree (an ancestor destroyed) is not visible.
    // While the screen composes, the answer is the one carried down its walk.
    bool is_visible() const;
    // The answer from the window itself and its parent's: what a walk down the tree carries.
    bool visible_below(const window *parent) const;
    bool can_be_physically_seen() const { return is_visible() && !visible_region.empty(); }
    bool has_active_surface() const;
    bool is_transparent() const;
    bool clear_redraw_store() { return true; }
    rect local_rect() const { return rect(vec2(0, 0), size); }
    rect absolute_rect() const { return rect(abs_pos, size); }
    // The window group the window hangs under (its window node, kind 1); null when the
    // window is cut off from the tree.
    window *window_group_of() const;
    void offset_absolute_position(vec2 offset);
    // Draws a slot's surface into the builder; true when it drew.
    bool draw_surface(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder,
        window_surface_attachment &slot, bool background);

    std::uint32_t display_mode;
    canvas_kind ckind;
    vec2 pos;
    vec2 abs_pos;
    vec2 size;
    bool driver_bitmap_dirty = false;
    bool clear_background = true;
    bool surface_alpha = false;
    // The graphics contexts drawing into the window; teardown deactivates them, so none keeps
    // pointing to the window.
    graphic_context_list bound_contexts;
    // R, G, B, A from the low byte up.
    std::uint32_t background_colour = 0xFFFFFFFF;
    // Pointer events the window does not want; at first none of the three is wanted.
    std::uint32_t pointer_filter = pointer_filter_enter_exit | pointer_filter_move | pointer_filter_drag;
    vec2 point{-1, -1};
    // Absolute screen rectangles of the window that can be seen.
    common::region visible_region;
    // is_visible as the screen's last walk down the tree found it.
    bool carried_visible = false;
    // The window's shape in absolute coordinates, used under window_flag_shaped.
    common::region shape_region;
    std::uint32_t opcode_49_value = 0;
    std::uint32_t capture_priority = 0;
    std::uint32_t pointer_buffer_max = 0;
    std::vector<event> pointer_buffer;
    std::uint64_t next_redraw_time = 0;
    std::uint64_t frame_count_start = 0;
    std::uint64_t frame_count = 0;
    bool visibility_report_pending = false;
    std::uint64_t visibility_report_id = 0;
    std::vector<dsa_window_link *> active_dsas;
    drivers::graphics_command_builder command_list;
    std::unique_ptr<gdi_store_command_segment> pending_segment;
    gdi_store_command current_state_command{};
    std::vector<canvas_observer *> observers;
    window_surface_attachment background_surface;
    window_surface_attachment overlay_surface;

    // The most bytes of drawing a window keeps (collected and stored); past it new drawing is
    // dropped, with one warning until the window keeps less again.
    static constexpr std::uint64_t max_stored_drawing_bytes = 16u << 20;
    // The bytes of drawing the window keeps: its pending segment's.
    virtual std::uint64_t stored_drawing_bytes() const;
    // Brings its client's and its server's totals of stored drawing in step with what the window
    // keeps now.
    void report_stored_drawing();

protected:
    // The window server of the owning client; null for a window without one.
    window_server *server() const;
    // Whether collecting the command, and storing `stored_too` more bytes beside it, keeps the
    // window under the cap; warns once when it does not.
    bool has_room_for(const gdi_store_command &command, std::uint64_t stored_too = 0);
    // Appends the command to the pending segment (blits take snapshots of their bitmaps).
    void collect_pending(const gdi_store_command &command);
    common::log_limit drawing_dropped_log{1};
    // Set by has_room_for when the command would pass its client's or its server's bound of
    // stored drawing rather than the window's own.
    bool over_drawing_budget = false;
    // What the window's bytes last added to the totals.
    std::uint64_t reported_stored_drawing = 0;
    // Set when a clipping command is collected; a redraw clears it when it begins, so that its
    // end knows whether the clipping in force changed inside it.
    bool clipping_collected = false;

private:
    void inquire_offset(service::ipc_context &ctx, ws_cmd &cmd);
    void scroll_command(service::ipc_context &ctx, ws_cmd &cmd);
    void set_shape(service::ipc_context &ctx, ws_cmd &cmd);
    void alloc_pointer_move_buffer(service::ipc_context &ctx, ws_cmd &cmd);
    void enable_alpha(service::ipc_context &ctx);
    void fix_native_orientation(service::ipc_context &ctx);
    void set_surface_configuration(service::ipc_context &ctx, ws_cmd &cmd);
    void get_surface_configuration(service::ipc_context &ctx, ws_cmd &cmd);
    void attach_surface_command(service::ipc_context &ctx, ws_cmd &cmd);
    void remove_background_surface(service::ipc_context &ctx, ws_cmd &cmd);
    void set_surface_transparency(service::ipc_context &ctx, ws_cmd &cmd);
    // Marks the screen's visible regions stale.
    void visible_regions_changed();
    // Queues pending redraws of the window and its descendants.
    void post_pending_redraws_here_and_below();
};

// Calls post_pending_redraw on every client window it visits.
class pending_redraw_walker : public window_tree_walker {
public:
    bool do_it(window *win) override;
};

// Moves the absolute position of every client window it visits by the offset.
class window_absolute_postion_change_walker : public window_tree_walker {
public:
    explicit window_absolute_postion_change_walker(vec2 offset)
        : offset(offset) {}
    bool do_it(window *win) override;

    vec2 offset;
};

}  // namespace ulmaro::epoc
