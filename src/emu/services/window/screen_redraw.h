#pragma once

// Composition of a screen's window tree: what it needs of a client window, and the walkers
// that keep visible regions up to date, draw the windows back to front and gather the
// regions of direct screen accesses and of windows below changed surfaces.

#include <cstdint>

#include "common/region.h"
#include "common/vecx.h"
#include "services/window/screen.h"
#include "services/window/window.h"

namespace ulmaro {
class window_server;
}
namespace ulmaro::drivers {
class graphics_command_builder;
}

namespace ulmaro::epoc {

class bitmap_cache;
class screen;

// What the builder's set_feature switches, in the driver's numbering.
inline constexpr std::uint32_t draw_feature_depth_test = 0;
inline constexpr std::uint32_t draw_feature_stencil_test = 1;
inline constexpr std::uint32_t draw_feature_scissor_test = 2;
inline constexpr std::uint32_t draw_feature_blend = 3;
inline constexpr std::uint32_t draw_feature_cull = 4;

// What composition needs of a client window (kind 3). Canvases implement it; the walkers find
// it on a client window by dynamic_cast and leave every other window alone.
class canvas_view {
public:
    virtual ~canvas_view() = default;

    // Absolute screen rectangles of the window that can be seen; written by composition.
    virtual common::region &visible_region() = 0;
    // Absolute position and size.
    virtual rect absolute_rect() const = 0;
    // The shape in absolute coordinates while one replaces the window rectangle, else null.
    virtual const common::region *shape_region() const = 0;
    virtual bool is_visible() const = 0;
    // A transparent window does not hide what lies below it.
    virtual bool is_transparent() const = 0;
    // A blank canvas is left out while the screen blits an off-screen bitmap.
    virtual bool is_blank() const = 0;
    virtual bool has_active_dsa() const = 0;
    // Hands the window's new visible region to each of its direct screen accesses.
    virtual void update_dsa_regions(const common::region &region) = 0;
    // Aborts each of the window's direct screen accesses; they may leave the window meanwhile.
    virtual void abort_dsas(std::int32_t reason) = 0;
    virtual void report_visibility_change() = 0;
    // Whether the background surface has new content since it was last drawn.
    virtual bool background_surface_changed() = 0;
    // The visible regions of the window's descendants.
    virtual common::region collect_descendant_regions() = 0;
    virtual common::region calculate_redraw_region() = 0;
    virtual bool has_active_surface() const = 0;
    // Draws into the builder; true when it drew.
    virtual bool draw(drivers::graphics_command_builder &builder) = 0;
    // Schedules the window's next frame after a composition that showed a surface on it.
    virtual void prepare_redraw_on_screen() = 0;
    // The window server's cache, reached through the window's client; null without one.
    virtual epoc::bitmap_cache *bitmap_cache() = 0;
};

// The client window's composition view, or null for every other window.
canvas_view *as_canvas_view(window *win);

class window_visible_region_calc_walker : public window_tree_walker {
public:
    window_visible_region_calc_walker(screen &scr, const rect &area, bool mark_full_redraw, bool blt_offscreen);
    bool do_it(window *win) override;

    common::region remaining;
    bool mark_full_redraw;

private:
    screen &scr;
    bool blt_offscreen;
};

class window_drawer_walker : public window_tree_walker {
public:
    explicit window_drawer_walker(drivers::graphics_command_builder &builder)
        : builder(builder) {}
    bool do_it(window *win) override;

    drivers::graphics_command_builder &builder;
    std::uint32_t drawn_count = 0;
    canvas_view *last_surface_canvas = nullptr;
    epoc::bitmap_cache *bitmap_cache = nullptr;
};

// Windows below visible surfaces whose content changed.
class surface_descendant_redraw_walker : public window_tree_walker {
public:
    bool do_it(window *win) override;
    common::region region;
};

class window_dsa_abort_walker : public window_tree_walker {
public:
    explicit window_dsa_abort_walker(std::int32_t reason)
        : reason(reason) {}
    bool do_it(window *win) override;
    std::int32_t reason;
};

class window_dsa_region_walker : public window_tree_walker {
public:
    bool do_it(window *win) override;
    common::region region;
};

// What a mode switch of a server's screen does to the composition: the buffer trackers reset,
// the direct-framebuffer bitmap goes, the texture is resized and composed with the server's
// driver, visible regions are recalculated, and the clients that asked hear of the change.
class screen_redraw_hooks : public screen_mode_hooks {
public:
    explicit screen_redraw_hooks(window_server *server)
        : server(server) {}
    void abort_all_dsas(screen &scr, std::int32_t reason) override;
    void resize_and_redraw(screen &scr) override;
    void recalculate_visible_regions(screen &scr) override;
    void send_screen_change_events(screen &scr) override;

private:
    window_server *server;
};

// The visible regions of every window with an active direct screen access.
common::region collect_dsa_region(screen &scr);
// Aborts every active direct screen access of the screen with the reason.
void abort_all_dsas(screen &scr, std::int32_t reason);

}  // namespace ulmaro::epoc
