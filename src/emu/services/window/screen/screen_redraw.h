#pragma once

// Composition of a screen's window tree: the walkers that keep the client windows' visible
// regions up to date, draw the windows back to front and gather the regions of direct screen
// accesses and of windows below changed surfaces.

#include <cstdint>

#include "common/region.h"
#include "common/vecx.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window.h"

namespace ulmaro {
class window_server;
}
namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
}

namespace ulmaro::epoc {

class bitmap_cache;
class canvas_base;
class screen;

// What the builder's set_feature switches, in the driver's numbering.
inline constexpr std::uint32_t draw_feature_depth_test = 0;
inline constexpr std::uint32_t draw_feature_stencil_test = 1;
inline constexpr std::uint32_t draw_feature_scissor_test = 2;
inline constexpr std::uint32_t draw_feature_blend = 3;
inline constexpr std::uint32_t draw_feature_cull = 4;

// The client window (kind 3, every one a canvas), or null for every other window.
canvas_base *as_canvas(window *win);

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

// For its life, the screen's client windows answer is_visible from one walk down the tree,
// each from its parent's answer. Nothing that runs meanwhile may change a window's flags or
// links; an inner one leaves the outer's answers.
class carried_visibility {
public:
    explicit carried_visibility(screen &scr);
    ~carried_visibility();
    carried_visibility(const carried_visibility &) = delete;
    carried_visibility &operator=(const carried_visibility &) = delete;

private:
    screen &scr_;
    bool outer_;
};

// A canvas that appended commands counts as having drawn.
class window_drawer_walker : public window_tree_walker {
public:
    window_drawer_walker(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder)
        : driver(driver)
        , builder(builder) {}
    bool do_it(window *win) override;

    drivers::graphics_driver *driver;
    drivers::graphics_command_builder &builder;
    std::uint32_t drawn_count = 0;
    canvas_base *last_surface_canvas = nullptr;
    // The window server's, once a client window was met: its retired textures go after the
    // drawing.
    bitmap_cache *textures = nullptr;
};

// Windows below visible surfaces whose content changed.
class surface_descendant_redraw_walker : public window_tree_walker {
public:
    bool do_it(window *win) override;
    common::region region;
};

// Ends every direct screen access running on a client window with the reason.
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
// Direct screen accesses end with the mode switch's reason.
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

}  // namespace ulmaro::epoc
