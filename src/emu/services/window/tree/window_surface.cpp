/*
 * Carries an image from its producer to the redraw and works out where it lands on the screen. A
 * frame given to update_data waits in pending_frame until get_texture takes it out and uploads it
 * through the redraw's command list; update_texture instead copies a driver image and submits a
 * list of its own. Both routes share one texture handle, with texture_is_bitmap recording its
 * kind, and both raise content_version, which a slot compares with what it drew last. Slots share
 * ownership of a surface, while the registry holds weak pointers and keeps none alive.
 */
#include "services/window/tree/window_surface.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "services/window/screen/screen_redraw.h"

namespace ulmaro::epoc {

namespace {

// Being non-zero, the tag keeps a registered id from ever equalling the all-zero id that stands
// for no surface.
constexpr std::uint32_t surface_id_tag = 0x21000000;

// Surface images are 2D, one layer deep, 32-bit RGBA in packed rows, 4-byte aligned.
constexpr std::uint8_t image_dimension = 2;
constexpr std::uint32_t image_alignment = 4;
constexpr std::uint32_t bitmap_bits_per_pixel = 32;
constexpr std::uint32_t bitmap_depth_stencil_bits = 24;
// The copy into the surface's bitmap writes every channel and turns the colour buffer's
// rows (bottom row first) the right way up.
constexpr std::uint8_t colour_mask_all = 15;
constexpr std::uint32_t draw_flag_flip_vertically = 4;

// The cast drops the fraction towards zero: 5 at scale 1.5 gives 7, and -5 gives -7.
std::int32_t scaled(std::int32_t value, float scale) {
    return static_cast<std::int32_t>(static_cast<float>(value) * scale);
}

}  // namespace

// Three spaces meet here: the clip is cut in window coordinates and then moved to the screen, the
// source is cut in surface pixels, and only the draw rectangle is scaled. Take a window at (100,
// 50) of 200x100, an extent at (10, 10) of 50x40, scale 2 and no clip or rotation: the clip
// becomes (110, 60) of 50x40 and the draw rectangle (220, 120) of 100x80.
surface_draw_geometry window_surface::compute_draw_rect(const surface_placement &placement, const rect &window,
    vec2 surface_size, std::int32_t rotation, float scale) {
    const rect whole(vec2(0, 0), window.size);
    const rect extent = placement.extent.value_or(whole);
    const rect clip = placement.clip.value_or(whole);
    const std::int64_t ww = window.size.x;
    const std::int64_t wh = window.size.y;
    surface_draw_geometry out;

    // The clip: within the window, then within the extent; 64-bit edges, since guest values
    // may reach the ends of the 32-bit range.
    if (!clip.empty() && !whole.empty() && clip.right() > 0 && clip.top.x < ww && clip.bottom() > 0 &&
        clip.top.y < wh) {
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
    // From window to screen coordinates, still unscaled. When nothing overlaps, only the corner of
    // the default rectangle moves, so its size has to be used to tell that there is nothing to
    // show.
    out.clip.top = out.clip.top + window.top;

    // The source is the part of the viewport that lies on the surface: a viewport at (-8, 0) of
    // 40x32 on a 64x32 surface gives (0, 0) of 32x32. Without any overlap the source keeps its
    // default.
    const rect viewport = placement.viewport.value_or(rect(vec2(0, 0), surface_size));
    const std::int64_t sw = surface_size.x;
    const std::int64_t sh = surface_size.y;
    if (!viewport.empty() && !(sw == 0 && sh == 0) && viewport.right() > 0 && viewport.top.x < sw &&
        viewport.bottom() > 0 && viewport.top.y < sh) {
        const std::int64_t x = std::max<std::int64_t>(viewport.top.x, 0);
        const std::int64_t y = std::max<std::int64_t>(viewport.top.y, 0);
        out.source = rect(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
            static_cast<std::int32_t>(std::min(viewport.right(), sw) - x),
            static_cast<std::int32_t>(std::min(viewport.bottom(), sh) - y));
    }

    // The draw rectangle covers the whole extent even where the clip hides part of it; cutting it
    // here would change how far the source is stretched.
    const vec2 at = extent.top + window.top;
    out.draw = rect(scaled(at.x, scale), scaled(at.y, scale), scaled(extent.size.x, scale),
        scaled(extent.size.y, scale));
    out.rotation = placement.caller_rotation ? rotation : placement.rotation;
    out.draw.rotate(out.rotation);
    // The remainder is non-zero for 90 and 270, and for -90 as well, since C++ keeps the sign; for
    // 0, 180 and 360 it is zero and the sides stay as they are.
    if (out.rotation % 180 != 0) {
        std::swap(out.draw.size.x, out.draw.size.y);
    }
    return out;
}

window_surface::~window_surface() {
    // There is no redraw list to join here, so the command goes out in a list of its own. The
    // driver must therefore outlive each surface that still holds an image from it.
    if (!texture || !driver) {
        return;
    }
    drivers::graphics_command_builder builder;
    release_image(builder);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
}

// The two kinds of image need different commands, and the choice rests on texture_is_bitmap.
// Callers must release before they change the flag or the handle.
void window_surface::release_image(drivers::graphics_command_builder &builder) const {
    if (texture_is_bitmap) {
        builder.destroy_bitmap(texture);
    } else {
        builder.destroy_object(texture);
    }
}

bool window_surface::update_data(const void *pixels, std::uint64_t byte_count, vec2 size) {
    if (!pixels || size.x <= 0 || size.y <= 0) {
        return false;
    }
    // Below 2^31 each, so the product cannot overflow 64 bits.
    const std::uint64_t needed = static_cast<std::uint64_t>(size.x) * static_cast<std::uint64_t>(size.y) * 4;
    if (byte_count < needed) {
        return false;
    }
    // The copy is made before the lock is taken, and a frame it replaces is freed after the
    // lock is let go: the redraw waits only for the swap.
    std::optional<surface_frame> frame(std::in_place);
    frame->size = size;
    frame->pixels.reset(new std::uint8_t[static_cast<std::size_t>(needed)]);
    frame->byte_count = needed;
    std::memcpy(frame->pixels.get(), pixels, static_cast<std::size_t>(needed));
    {
        const std::lock_guard guard(frame_lock);
        // fetch_add gives the old count, so the first content has version 1 and 0 stays free to
        // mean nothing drawn. Taking the number under the lock keeps the order of versions the
        // same as the order in which frames replace each other.
        frame->version = content_version.fetch_add(1) + 1;
        pending_frame.swap(frame);
    }
    return true;
}

std::uint64_t window_surface::get_texture(drivers::graphics_driver *target, drivers::graphics_command_builder &builder) {
    std::optional<surface_frame> frame;
    {
        // Swapping with an empty optional takes the frame out, so it is uploaded once and the
        // producer can hand over the next one while this one is being processed.
        const std::lock_guard guard(frame_lock);
        frame.swap(pending_frame);
    }
    if (!frame) {
        return texture;
    }
    driver = target;
    // A texture of another size goes in the same list as the new one's upload; so does a
    // bitmap an earlier colour-buffer copy made, which cannot take a texture upload.
    if (texture && (texture_is_bitmap || texture_size != frame->size)) {
        release_image(builder);
        texture = 0;
    }
    const std::uint32_t dimensions[3] = {static_cast<std::uint32_t>(frame->size.x),
        static_cast<std::uint32_t>(frame->size.y), 1};
    // The texture is created without pixels; they follow through the builder's list, so the caller
    // must submit that list before the new content can appear. A texture of the same size is kept
    // and only refilled.
    if (!texture) {
        texture = drivers::create_texture(target, image_dimension, 0, drivers::texture_format_rgba,
            drivers::texture_format_rgba, drivers::texture_data_type_ubyte, nullptr, 0, dimensions, 0,
            image_alignment);
        texture_size = frame->size;
        texture_is_bitmap = false;
    }
    if (texture) {
        const std::uint32_t offset[3] = {0, 0, 0};
        // The list takes the frame's buffer over: no second copy of the pixels.
        builder.update_texture(texture, std::move(frame->pixels), frame->byte_count, 0, drivers::texture_format_rgba,
            drivers::texture_data_type_ubyte, offset, dimensions, 0, image_alignment);
        texture_version = frame->version;
    }
    return texture;
}

bool window_surface::update_texture(drivers::graphics_driver *target, std::uint64_t source, vec2 size) {
    if (source == 0 || size.x <= 0 || size.y <= 0) {
        return false;
    }
    drivers::graphics_command_builder builder;
    // A texture an earlier video frame made cannot be drawn into: a bitmap replaces it.
    if (!texture || !texture_is_bitmap) {
        // The new bitmap is made before the old image is released, so a failure returns with the
        // surface still showing what it had.
        const std::uint64_t made =
            drivers::create_bitmap(target, size, bitmap_bits_per_pixel, bitmap_depth_stencil_bits);
        if (!made) {
            return false;
        }
        if (texture) {
            release_image(builder);
        }
        texture = made;
        texture_is_bitmap = true;
    } else if (texture_size != size) {
        // Resizing keeps the handle, so texture needs no update, only texture_size further down.
        builder.resize_bitmap(texture, size);
    }
    driver = target;
    texture_size = size;
    const rect whole(vec2(0, 0), size);
    builder.bind_bitmap(texture);
    // Any of these tests left on by earlier drawing could drop or blend pixels, and the copy has
    // to replace the whole bitmap.
    for (const std::uint32_t feature : {draw_feature_scissor_test, draw_feature_stencil_test, draw_feature_depth_test,
             draw_feature_blend, draw_feature_cull}) {
        builder.set_feature(feature, false);
    }
    builder.set_color_mask(colour_mask_all);
    builder.draw_bitmap(source, 0, whole, whole, vec2(0, 0), 0.0f, draw_flag_flip_vertically);
    // The list ends with the source bound again, so later drawing does not land in the surface's
    // bitmap.
    builder.bind_bitmap(source);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    target->submit_command_list(list);
    texture_version = content_version.fetch_add(1) + 1;
    return true;
}

void window_surface::set_texture_size(vec2 size) {
    texture_size = size;
    // The image may look different at its new size, so raising the version makes slots that drew
    // the old one count as changed.
    texture_version = content_version.fetch_add(1) + 1;
}

void window_surface_attachment::attach(std::shared_ptr<window_surface> new_surface,
    const surface_placement &new_placement) {
    surface = std::move(new_surface);
    placement = new_placement;
    // Versions of content start at 1, so a surface that already has an image counts as changed at
    // once, while one still at version 0 does not.
    drawn_version = 0;
}

bool window_surface_attachment::detach(const window_surface *which) {
    // Comparing identities means that a late call for an earlier surface cannot empty a slot that
    // has since taken another one.
    if (!which || surface.get() != which) {
        return false;
    }
    // This may drop the last owner and destroy the surface, so the caller's pointer must not be
    // used afterwards unless something else holds it.
    surface.reset();
    drawn_version = 0;
    return true;
}

bool window_surface_attachment::content_changed() const {
    // If a frame arrives after a redraw took the previous one, content_version is ahead of the
    // version drawn, and the slot goes on reporting a change.
    return surface && drawn_version != surface->content_version.load();
}

surface_id surface_registry::register_surface(const std::shared_ptr<window_surface> &surface) {
    if (!surface) {
        return {};
    }
    // One pass both looks for the surface and drops entries whose surface is gone. A match ends it
    // early, so dead entries further on wait for a later call. Holding the locked pointer keeps
    // the candidate alive during the comparison.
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
    // The counter only rises, so a new surface does not inherit the id of a destroyed one. The low
    // half goes into word 0 and the high half into word 1: count 1 gives 1 and 0, count
    // 0x100000005 gives 5 and 1.
    const std::uint64_t c = counter++;
    const surface_id id{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c >> 32), 0, surface_id_tag};
    surfaces.emplace(id, surface);
    return id;
}

std::shared_ptr<window_surface> surface_registry::find_surface(const surface_id &id) const {
    const auto found = surfaces.find(id);
    // An entry whose surface has been destroyed gives an empty pointer, just like an unknown id. A
    // pointer that is returned keeps the surface alive for as long as the caller holds it.
    return found == surfaces.end() ? nullptr : found->second.lock();
}

}  // namespace ulmaro::epoc
