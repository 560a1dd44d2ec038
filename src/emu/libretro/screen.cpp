#include "libretro/screen.h"

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_object.h"
#include "libretro/frontend_state.h"

#include <cmath>

namespace ulmaro::libretro {

namespace {

// Feature numbers of set_feature.
constexpr std::uint32_t feature_depth_test = 0;
constexpr std::uint32_t feature_stencil_test = 1;
constexpr std::uint32_t feature_scissor_test = 2;
constexpr std::uint32_t feature_blend = 3;
constexpr std::uint32_t feature_cull_face = 4;
constexpr std::uint8_t clear_colour_buffer = 1;
constexpr std::uint32_t draw_with_upscale_shader = 16;

bool turned(std::int32_t orientation) {
    return orientation % 180 != 0;
}

} // namespace

std::optional<vec2> frame_size(vec2 mode_size, std::int32_t orientation, std::int32_t scale) {
    std::int64_t w = static_cast<std::int64_t>(mode_size.x) * scale;
    std::int64_t h = static_cast<std::int64_t>(mode_size.y) * scale;
    if (turned(orientation)) {
        std::swap(w, h);
    }
    const std::int64_t limit = max_geometry_edge(static_cast<std::uint32_t>(scale));
    if (w <= 0 || h <= 0 || w > limit || h > limit) {
        return std::nullopt;
    }
    return vec2(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
}

present_geometry present_geometry_for(vec2 mode_size, std::int32_t orientation, std::int32_t scale,
    float display_scale) {
    present_geometry g;
    const vec2 scaled(mode_size.x * scale, mode_size.y * scale);
    g.frame = turned(orientation) ? vec2(scaled.y, scaled.x) : scaled;
    // The bitmap turns about the destination's corner: moving the corner of the frame's own
    // rectangle for the rotation puts the turned bitmap on the frame (guest top-left at the
    // frame's top-right for 90 degrees, as touches are turned back).
    rect corner(vec2(0, 0), g.frame);
    corner.rotate(orientation);
    g.destination = rect(corner.top, scaled);
    g.source = rect(0, 0, static_cast<std::int32_t>(static_cast<float>(mode_size.x) * display_scale),
        static_cast<std::int32_t>(static_cast<float>(mode_size.y) * display_scale));
    return g;
}

namespace {

// The host's framebuffer bound, and the frame cleared to black. The host's framebuffer is as
// large as the maximum geometry (room for the largest frame the internal resolution allows) and
// shows only the frame's rectangle at its corner, so the clear is held by the scissor to that
// rectangle and a one-pixel margin past its far edges, which a host's filtering of the frame's
// edge reads; the frame's draw stays within the scissor too. With `whole` (a frame of another
// size, or a framebuffer the host may have just made) everything is cleared first, so that
// nothing of an earlier frame is left around this one.
void record_cleared_frame(drivers::graphics_command_builder &b, vec2 frame, bool whole) {
    b.set_swapchain_size(frame);
    b.backup_state();
    b.bind_bitmap(0);
    for (const std::uint32_t feature :
        {feature_cull_face, feature_depth_test, feature_blend, feature_scissor_test, feature_stencil_test}) {
        b.set_feature(feature, false);
    }
    const rect whole_frame(vec2(0, 0), frame);
    b.set_viewport(whole_frame);
    if (whole) {
        b.clear({0, 0, 0, 1, 0, 0}, clear_colour_buffer);
    }
    // The margin lies above the frame in GL's rows, which run from the bottom-left corner.
    b.clip_rect(rect(vec2(0, -1), vec2(frame.x + 1, frame.y + 1)));
    b.set_feature(feature_scissor_test, true);
    if (!whole) {
        b.clear({0, 0, 0, 1, 0, 0}, clear_colour_buffer);
    }
}

} // namespace

void record_blank_list(drivers::graphics_command_builder &b, vec2 frame) {
    record_cleared_frame(b, frame, true);
    b.restore_state();
    b.display(nullptr);
}

void record_present_list(drivers::graphics_command_builder &b, const present_geometry &g, drivers::handle bitmap,
    std::int32_t orientation, bool nearest_filter, bool upscale_shader, bool clear_whole, std::int32_t *present_status) {
    record_cleared_frame(b, g.frame, clear_whole);
    const std::uint16_t filter = nearest_filter ? drivers::filter_nearest : drivers::filter_linear;
    b.set_texture_filter(bitmap, true, filter);
    b.set_texture_filter(bitmap, false, filter);
    b.draw_bitmap(bitmap, 0, g.destination, g.source, vec2(0, 0), static_cast<float>(orientation),
        upscale_shader ? draw_with_upscale_shader : 0);
    b.restore_state();
    b.display(present_status);
}

} // namespace ulmaro::libretro
