/*
 * Works out which part of each client window can be seen, then composes a screen's windows into
 * its texture and submits the commands. The walkers are handed one window at a time, skip whatever
 * is not a canvas, and gather results in themselves or on the canvases. A redraw first refreshes
 * stale visible regions, then decides what to clear, then draws from back to front. The screen's
 * flags carry work that is due from one step to the next, and a step drops its flag once it is
 * done.
 */
#include "services/window/screen/screen_redraw.h"

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

namespace {

// Bits rather than numbers: redraw joins them into one mask for the builder's clear.
constexpr std::uint8_t clear_colour = 1;
constexpr std::uint8_t clear_depth = 2;
constexpr std::uint8_t clear_stencil = 4;

// Blend equations and factors, in the driver's numbering.
constexpr std::uint32_t blend_add = 0;
// Factors are numbered apart from equations, so blend_one and blend_add can both be 0.
constexpr std::uint32_t blend_one = 0;
constexpr std::uint32_t blend_src_alpha = 2;
constexpr std::uint32_t blend_one_minus_src_alpha = 3;

}  // namespace

// The static cast relies on the kind alone, with no check at run time, so an object of another
// class must not carry the client kind. Null gives null.
canvas_base *as_canvas(window *win) {
    return win && win->kind == window_kind::client ? static_cast<canvas_base *>(win) : nullptr;
}

namespace {

// Parents come before their children in painter's order, so each takes its parent's answer.
class visibility_carry_walker : public window_tree_walker {
public:
    bool do_it(window *win) override {
        if (canvas_base *canvas = as_canvas(win)) {
            canvas->carried_visible = canvas->visible_below(canvas->parent);
        }
        return false;
    }
};

}  // namespace

// Only the outermost instance walks and raises the flag. When redraw calls
// recalculate_visible_regions, the inner instance finds the flag up, skips the walk and leaves the
// flag alone when it goes, so the answers last for the drawing too.
carried_visibility::carried_visibility(screen &scr)
    : scr_(scr)
    , outer_(!scr.visibility_carried) {
    if (!outer_ || !scr.root) {
        return;
    }
    visibility_carry_walker walker;
    if (scr.root->child) {
        scr.root->child->walk_tree_back_to_front(walker);
    }
    // Raised after the walk, so the answers are not announced before the canvases have them.
    scr.visibility_carried = true;
}

carried_visibility::~carried_visibility() {
    if (outer_) {
        scr_.visibility_carried = false;
    }
}

// `remaining` starts as the whole area and shrinks as opaque windows claim their parts, so the
// walk has to meet the windows in front first.
window_visible_region_calc_walker::window_visible_region_calc_walker(screen &scr, const rect &area,
    bool mark_full_redraw, bool blt_offscreen)
    : mark_full_redraw(mark_full_redraw)
    , scr(scr)
    , blt_offscreen(blt_offscreen) {
    remaining.rects.push_back(area);
}

// In a 360x640 area, an opaque window over the top 100 rows takes them out of `remaining`; a
// full-screen window behind it is left with the 540 rows below.
bool window_visible_region_calc_walker::do_it(window *win) {
    canvas_base *canvas = as_canvas(win);
    if (!canvas) {
        return false;
    }
    common::region &visible = canvas->visible_region;
    // Kept for the comparison further down. The region starts again from empty, which is how it
    // stays for a hidden or fully covered window and for a blank canvas while blt_offscreen is
    // set.
    const common::region old = std::move(visible);
    visible.rects.clear();
    if (!(blt_offscreen && canvas->ckind == canvas_kind::blank) && !remaining.empty() && canvas->is_visible()) {
        if (canvas->flags & window_flag_shaped) {
            visible = common::region::intersect(canvas->shape_region, remaining);
        } else {
            common::region whole;
            whole.rects.push_back(canvas->absolute_rect());
            visible = common::region::intersect(whole, remaining);
        }
        // What a transparent window shows stays in `remaining`, so windows behind it count the
        // same pixels as visible.
        if (!canvas->is_transparent()) {
            remaining.eliminate_region(visible);
        }
    }
    if (!visible.equals(old)) {
        if (canvas->is_dsa_active()) {
            // A copy: an access that ends leaves the window's list.
            const std::vector<dsa_window_link *> dsas = canvas->active_dsas;
            for (dsa_window_link *dsa : dsas) {
                dsa->update_region(visible);
            }
        }
        canvas->report_visibility_change(false);
        // A quiet recalculation holds back only this flag; the direct accesses and the visibility
        // report have been served above.
        if (mark_full_redraw) {
            scr.flags |= screen_flag_full_redraw;
        }
    }
    return false;
}

bool window_drawer_walker::do_it(window *win) {
    canvas_base *canvas = as_canvas(win);
    if (!canvas) {
        return false;
    }
    if (!textures && canvas->client && canvas->client->get_server()) {
        textures = &canvas->client->get_server()->get_bitmap_cache();
    }
    // Windows arrive from back to front and a later match replaces an earlier one, so this ends as
    // the frontmost such canvas.
    if (canvas->is_visible() && !canvas->calculate_redraw_region().empty() && canvas->has_active_surface()) {
        last_surface_canvas = canvas;
    }
    const std::uint64_t before = builder.size();
    canvas->draw(driver, builder);
    if (builder.size() > before) {
        drawn_count++;
    }
    return false;
}

bool surface_descendant_redraw_walker::do_it(window *win) {
    canvas_base *canvas = as_canvas(win);
    if (!canvas || !canvas->is_visible() || !canvas->background_surface.content_changed()) {
        return false;
    }
    // Descendants may reach past the surface window; the clip keeps those outer parts out of the
    // redraw region.
    common::region below = canvas->collect_descendant_regions();
    below.clip(canvas->absolute_rect());
    region.add_region(below);
    return false;
}

bool window_dsa_region_walker::do_it(window *win) {
    canvas_base *canvas = as_canvas(win);
    if (canvas && canvas->is_dsa_active()) {
        region.add_region(canvas->visible_region);
    }
    return false;
}

// Reads the regions as last calculated and does not look at the stale flag, so a caller that needs
// current ones recalculates first.
common::region collect_dsa_region(screen &scr) {
    window_dsa_region_walker walker;
    scr.root->walk_tree(walker, window_tree_walk_style::walk_descendants);
    return std::move(walker.region);
}

bool window_dsa_abort_walker::do_it(window *win) {
    canvas_base *canvas = as_canvas(win);
    if (canvas && canvas->is_dsa_active()) {
        // A copy: each access leaves the window's list as it ends.
        const std::vector<dsa_window_link *> dsas = canvas->active_dsas;
        for (dsa_window_link *dsa : dsas) {
            dsa->abort(reason);
        }
    }
    return false;
}

void screen::abort_all_dsas(std::int32_t reason) {
    window_dsa_abort_walker walker(reason);
    root->walk_tree(walker, window_tree_walk_style::walk_subtree_and_following);
}

void screen_redraw_hooks::abort_all_dsas(screen &scr, std::int32_t reason) {
    scr.abort_all_dsas(reason);
}

// Without a driver the trackers are still reset, but nothing is composed: the screen's
// resize_and_redraw returns at once on null.
void screen_redraw_hooks::resize_and_redraw(screen &scr) {
    drivers::graphics_driver *driver = server->get_graphics_driver();
    scr.reset_framebuffer_trackers();
    scr.release_direct_framebuffer_bitmap(driver);
    scr.resize_and_redraw(driver);
}

void screen_redraw_hooks::recalculate_visible_regions(screen &scr) {
    scr.recalculate_visible_regions(false);
}

void screen_redraw_hooks::send_screen_change_events(screen &scr) {
    for (window_server_client *client : server->clients_by_session_id()) {
        client->send_screen_change_events(&scr);
    }
}

// Works in the mode's own pixels, without texture_scale. The stale flag drops at the end whether
// or not a region changed.
void screen::recalculate_visible_regions(bool quiet) {
    const carried_visibility visibility(*this);
    const vec2 size = current_mode().size;
    window_visible_region_calc_walker walker(*this, rect(vec2(0, 0), size), !quiet, scr_config.blt_offscreen);
    root->walk_tree(walker, window_tree_walk_style::walk_descendants);
    flags &= ~screen_flag_visible_regions_stale;
}

bool screen::redraw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder, bool bind) {
    const carried_visibility visibility(*this);
    // Has to come before the choice of clear bits, because a changed region raises the full-redraw
    // flag tested there.
    if (flags & screen_flag_visible_regions_stale) {
        recalculate_visible_regions(false);
    }
    if (bind) {
        builder.bind_bitmap(screen_texture);
    }
    builder.set_feature(draw_feature_cull, false);
    builder.set_feature(draw_feature_depth_test, false);
    builder.set_feature(draw_feature_blend, false);
    builder.set_feature(draw_feature_scissor_test, false);
    builder.set_feature(draw_feature_stencil_test, false);

    // Without a full redraw the colour is not cleared, so pixels of earlier frames stay where
    // nothing is drawn over them.
    std::uint8_t clear_bits = clear_depth | clear_stencil;
    if (flags & screen_flag_full_redraw) {
        clear_bits |= clear_colour;
        surface_redraw_only = false;
    } else {
        if ((flags & screen_flag_newer_layout) && !(flags & screen_flag_auto_clear)) {
            surface_descendant_redraw_walker walker;
            root->walk_tree(walker, window_tree_walk_style::walk_descendants);
            surface_redraw_region.add_region(walker.region);
        }
        // Changed surfaces turn the pass into a full redraw for the canvases, but clear_bits gains
        // no colour bit here. surface_redraw_only tells this case from a full redraw that was
        // asked for.
        if (!surface_redraw_region.empty()) {
            flags |= screen_flag_full_redraw;
            surface_redraw_only = true;
        } else {
            surface_redraw_only = false;
        }
    }
    builder.clear({0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}, clear_bits);
    builder.blend_formula(blend_add, blend_add, blend_src_alpha, blend_one_minus_src_alpha, blend_one, blend_one);

    window_drawer_walker walker(driver, builder);
    root->walk_tree_back_to_front(walker);
    if (walker.textures) {
        walker.textures->destroy_retired_textures(builder);
    }
    builder.bind_bitmap(0);
    // These hold through the whole walk and are reset only after the last window has drawn.
    flags &= ~(screen_flag_full_redraw | screen_flag_canvas_redraw);
    surface_redraw_region.rects.clear();
    surface_redraw_only = false;
    if (walker.last_surface_canvas) {
        // The qualified name calls canvas_base's own version even where a derived canvas overrides
        // it. Coming after the reset, a flag it raises would last until the next redraw.
        walker.last_surface_canvas->canvas_base::prepare_redraw_on_screen(nullptr);
    }
    return walker.drawn_count > 0;
}

void screen::resize_and_redraw(drivers::graphics_driver *driver) {
    if (!driver) {
        return;
    }
    const vec2 mode_size = current_mode().size;
    // The cast drops the fraction: a width of 176 at scale 1.3 is 228.8 and becomes 228.
    const vec2 size(static_cast<std::int32_t>(static_cast<float>(mode_size.x) * texture_scale),
        static_cast<std::int32_t>(static_cast<float>(mode_size.y) * texture_scale));
    drivers::graphics_command_builder builder;
    bool drew = false;
    if (!screen_texture) {
        screen_texture = drivers::create_bitmap(driver, size, 32, 24);
        flags |= screen_flag_full_redraw;
        drew = redraw(driver, builder, true);
    } else {
        // A resized texture keeps none of its pixels.
        builder.bind_bitmap(screen_texture);
        builder.resize_bitmap(screen_texture, size);
        flags |= screen_flag_full_redraw;
        drew = redraw(driver, builder, false);
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
    if (drew && sync_screen_buffer) {
        read_back_to_framebuffer(driver);
    }
}

// The first call creates the texture and composes it through resize_and_redraw; the pass below
// then runs as well, with the full-redraw flag already served.
void screen::redraw_and_notify(drivers::graphics_driver *driver) {
    if (!driver) {
        return;
    }
    if (!screen_texture) {
        resize_and_redraw(driver);
    }
    drivers::graphics_command_builder builder;
    const bool drew = redraw(driver, builder, true);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
    // Only at scale 1 do the texture's pixels match the mode's one to one.
    if (drew && sync_screen_buffer && texture_scale == 1.0f) {
        read_back_to_framebuffer(driver);
    }
    // Fired even when no canvas drew.
    fire_screen_redraw_callbacks(false);
}

}  // namespace ulmaro::epoc
