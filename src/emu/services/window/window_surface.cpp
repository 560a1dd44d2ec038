/*
 * Turns the placement of a surface in a window into the rectangles a redraw needs, and ties
 * windows to surfaces. compute_draw_rect is pure geometry: it keeps no state and works from the
 * placement, window and surface size it is given. An attachment shares ownership of its surface
 * and compares version numbers to tell whether the content has to be drawn again. The registry
 * holds surfaces weakly, so an id stops resolving once the last owner lets go.
 */
#include "services/window/window_surface.h"

#include <algorithm>

namespace ulmaro::epoc {

namespace {

constexpr std::uint32_t surface_id_tag = 0x21000000;

// Truncates toward zero: 3 at a scale of 1.5 gives 4.
std::int32_t scaled(std::int32_t value, float scale) {
    return static_cast<std::int32_t>(static_cast<float>(value) * scale);
}

}  // namespace

surface_draw_geometry window_surface::compute_draw_rect(const surface_placement &placement, const rect &window,
    vec2 surface_size, std::int32_t rotation, float scale) {
    const rect whole(vec2(0, 0), window.size);
    // An absent extent or clip means the whole window, in window coordinates.
    const rect extent = placement.extent.value_or(whole);
    const rect clip = placement.clip.value_or(whole);
    const std::int64_t ww = window.size.x;
    const std::int64_t wh = window.size.y;
    surface_draw_geometry out;

    // The clip: within the window, then within the extent; 64-bit edges, since guest values
    // may reach the ends of the 32-bit range.
    if (!clip.empty() && !whole.empty() && clip.right() > 0 && clip.top.x < ww && clip.bottom() > 0 &&
        clip.top.y < wh) {
        // Window 100x50, clip at (-5, 0) sized 60x80, no extent: the edges become 0..55 and 0..50,
        // so the clip is 55x50.
        const std::int64_t left = std::max<std::int64_t>(clip.top.x, 0);
        const std::int64_t top = std::max<std::int64_t>(clip.top.y, 0);
        const std::int64_t right = std::min(clip.right(), ww);
        const std::int64_t bottom = std::min(clip.bottom(), wh);
        if (!(left == right && top == bottom) && !extent.empty() && extent.top.x < right && extent.top.y < bottom &&
            extent.right() > left && extent.bottom() > top) {
            const std::int64_t x = std::max<std::int64_t>(extent.top.x, left);
            const std::int64_t y = std::max<std::int64_t>(extent.top.y, top);
            out.clip = rect(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                static_cast<std::int32_t>(std::min(extent.right(), right) - x),
                static_cast<std::int32_t>(std::min(extent.bottom(), bottom) - y));
        }
    }
    // Moves the clip from window to screen coordinates; unlike the draw rectangle, it is not
    // multiplied by the scale.
    out.clip.top = out.clip.top + window.top;

    const rect viewport = placement.viewport.value_or(rect(vec2(0, 0), surface_size));
    const std::int64_t sw = surface_size.x;
    const std::int64_t sh = surface_size.y;
    if (!viewport.empty() && !(sw == 0 && sh == 0) && viewport.right() > 0 && viewport.top.x < sw &&
        viewport.bottom() > 0 && viewport.top.y < sh) {
        // A 200x100 surface with a 100x100 viewport at (150, 0) yields a 50x100 source. The draw
        // rectangle is not shrunk to match.
        const std::int64_t x = std::max<std::int64_t>(viewport.top.x, 0);
        const std::int64_t y = std::max<std::int64_t>(viewport.top.y, 0);
        out.source = rect(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
            static_cast<std::int32_t>(std::min(viewport.right(), sw) - x),
            static_cast<std::int32_t>(std::min(viewport.bottom(), sh) - y));
    }

    // The draw rectangle covers the full extent, even where it leaves the window; only out.clip
    // carries the limit.
    const vec2 at = extent.top + window.top;
    out.draw = rect(scaled(at.x, scale), scaled(at.y, scale), scaled(extent.size.x, scale),
        scaled(extent.size.y, scale));
    out.rotation = placement.caller_rotation ? rotation : placement.rotation;
    out.draw.rotate(out.rotation);
    // Quarter turns, 90 or 270, exchange width and height; 0 and 180 keep them.
    if (out.rotation % 180 != 0) {
        std::swap(out.draw.size.x, out.draw.size.y);
    }
    return out;
}

std::uint64_t window_surface::get_texture(drivers::graphics_driver *, drivers::graphics_command_builder &) {
    return texture;
}

void window_surface_attachment::attach(std::shared_ptr<window_surface> new_surface,
    const surface_placement &new_placement) {
    surface = std::move(new_surface);
    placement = new_placement;
    // Version numbers of the former surface mean nothing for the new one, so the count restarts.
    drawn_version = 0;
}

bool window_surface_attachment::detach(const window_surface *which) {
    // Only the surface attached now can be detached, so a late call for a replaced one changes
    // nothing. Null is refused even when nothing is attached.
    if (!which || surface.get() != which) {
        return false;
    }
    surface.reset();
    drawn_version = 0;
    return true;
}

bool window_surface_attachment::content_changed() const {
    return surface && drawn_version != surface->content_version.load();
}

// Registering a surface again returns its existing id; null gets a default id and is not stored.
// Expired entries met on the way to a match are dropped.
surface_id surface_registry::register_surface(const std::shared_ptr<window_surface> &surface) {
    if (!surface) {
        return {};
    }
    for (auto it = surfaces.begin(); it != surfaces.end();) {
        const std::shared_ptr<window_surface> held = it->second.lock();
        if (!held) {
            it = surfaces.erase(it);
            continue;
        }
        if (held == surface) {
            return it->first;
        }
        ++it;
    }
    // The 64-bit counter fills the first two words, low half first: 0x100000002 gives 2 and 1.
    const std::uint64_t c = counter++;
    const surface_id id{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c >> 32), 0, surface_id_tag};
    surfaces.emplace(id, surface);
    return id;
}

// Null both for an unknown id and for a surface already destroyed; otherwise the caller gets
// shared ownership.
std::shared_ptr<window_surface> surface_registry::find_surface(const surface_id &id) const {
    const auto found = surfaces.find(id);
    return found == surfaces.end() ? nullptr : found->second.lock();
}

}  // namespace ulmaro::epoc
