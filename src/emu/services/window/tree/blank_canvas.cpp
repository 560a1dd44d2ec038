/*
 * Draws a window that has no picture of its own: a background colour, then the background surface,
 * then the overlay surface. The draw method skips frames in which nothing changed and discards any
 * commands recorded for the window. The helpers for texture filter, scaled rectangle and
 * background brush also serve the bitmap backed window.
 */
#include "services/window/tree/blank_canvas.h"

#include "config/state.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

blank_canvas::blank_canvas(window_server_client *client, screen *scr, window *parent, std::uint32_t display_mode,
    std::uint32_t client_handle)
    : canvas_base(client, scr, parent, canvas_kind::blank, display_mode, client_handle) {}

std::uint16_t configured_texture_filter(window_server *ws) {
    const config::state *conf = ws ? ws->get_kernel()->get_config() : nullptr;
    return (!conf || conf->enable_nearest_neighbor_filter) ? drivers::filter_nearest : drivers::filter_linear;
}

rect scale_window_rect(vec2 position, vec2 size, float scale) {
    const auto x0 = static_cast<std::int32_t>(static_cast<float>(position.x) * scale);
    // Both edges are scaled and the size is their difference, so neighbours meet without a gap. At
    // scale 1.5, position 3 and width 3 give edges 4 and 9, so width 5, and a window at position 6
    // starts at 9.
    const auto y0 = static_cast<std::int32_t>(static_cast<float>(position.y) * scale);
    return {x0, y0, static_cast<std::int32_t>(static_cast<float>(position.x + size.x) * scale) - x0,
        static_cast<std::int32_t>(static_cast<float>(position.y + size.y) * scale) - y0};
}

void set_background_brush(drivers::graphics_command_builder &builder, std::uint32_t colour_word,
    std::int32_t screen_display_mode) {
    gdi_colour colour = expand_colour_word(colour_word);
    if (screen_display_mode <= color16mu) {
        colour.c[3] = 255;
    }
    builder.set_brush_colour(colour.c);
}

void blank_canvas::draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) {
    if (!scr || !can_be_physically_seen()) {
        return;
    }
    if (!(scr->flags & screen_flag_newer_layout) && scr->scr_config.blt_offscreen) {
        return;
    }
    // With no full redraw asked for and neither surface changed, what is already on the target
    // still holds.
    if (!(scr->flags & screen_flag_full_redraw) && !background_surface.content_changed() &&
        !overlay_surface.content_changed()) {
        return;
    }
    // Drawing sent to the window is thrown away.
    command_list.retrieve_command_list();

    const float s = scr->texture_scale;
    builder.set_feature(3, false);
    builder.clip_region(visible_region, s);
    if (clear_background) {
        set_background_brush(builder, background_colour, scr->display_mode);
        builder.draw_rectangle(rect(static_cast<std::int32_t>(static_cast<float>(abs_pos.x) * s),
            static_cast<std::int32_t>(static_cast<float>(abs_pos.y) * s),
            static_cast<std::int32_t>(static_cast<float>(size.x) * s),
            static_cast<std::int32_t>(static_cast<float>(size.y) * s)));
    }
    // The order matters: the overlay is drawn last, so it covers the background surface where they
    // overlap.
    draw_surface(driver, builder, background_surface, true);
    draw_surface(driver, builder, overlay_surface, false);
}

} // namespace ulmaro::epoc
