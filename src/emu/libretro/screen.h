#pragma once

// Presenting the emulated screens. After each redraw of a screen the window server calls the
// frontend back; the callback records a short command list that draws the screen's bitmap,
// scaled by the internal resolution and rotated by the screen's orientation, into the host's
// framebuffer, followed by a present, and submits it. The host thread runs the list while it
// waits for the frame.

#include "common/vecx.h"
#include "drivers/graphics/graphics_command.h"
#include "drivers/input_event.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ulmaro::drivers {
class graphics_command_builder;
class graphics_driver;
} // namespace ulmaro::drivers

namespace ulmaro::libretro {

// What presentation reads of an emulated screen and tells it back.
class presented_screen {
public:
    virtual ~presented_screen() = default;
    // Degrees: 0, 90, 180 or 270.
    virtual std::int32_t orientation() const = 0;
    // The current mode's size in pixels, unrotated.
    virtual vec2 mode_size() const = 0;
    // The screen's driver-side bitmap.
    virtual drivers::handle bitmap() const = 0;
    // The scale the screen rendered its bitmap at, recorded by set_scale_factor.
    virtual float display_scale() const = 0;
    virtual bool uses_upscale_shader() const = 0;
    // Keeps the host's scale factors and renders the bitmap at the larger of 1 and the smaller
    // factor (at 1 with the upscale shader), recording that display scale.
    virtual void set_scale_factor(drivers::graphics_driver *driver, float x, float y) = 0;
    // The offset that turns host touch positions into screen positions.
    virtual void set_host_offset(vec2 offset) = 0;
};

// The window server as the frontend sees it.
class window_server_link {
public:
    virtual ~window_server_link() = default;
    // The screens in the server's list order.
    virtual std::vector<presented_screen *> screens() = 0;
    // The callback runs after each redraw of the screen, under the kernel lock and the screen's
    // mutex.
    virtual void add_redraw_callback(presented_screen &screen, std::function<void(presented_screen &)> callback) = 0;
    // Stamps the time and turns the event into guest key or pointer events.
    virtual void queue_input_from_driver(const drivers::input_event &event) = 0;
};

// Where and how big the screen is drawn into the host's framebuffer.
struct present_geometry {
    // The frame handed to the host: the mode size times the scale, turned for 90 and 270.
    vec2 frame;
    // The draw's destination: its corner moved for the rotation, its size the unturned one, so
    // that the rotated bitmap covers the frame exactly.
    rect destination;
    // The bitmap's area: the mode size times the display scale.
    rect source;
};

// The frame a screen gives at a scale; none when it is empty or beyond the largest geometry.
std::optional<vec2> frame_size(vec2 mode_size, std::int32_t orientation, std::int32_t scale);
present_geometry present_geometry_for(vec2 mode_size, std::int32_t orientation, std::int32_t scale,
    float display_scale);

// Appends the list that presents a black frame of the size, the host's whole framebuffer cleared.
void record_blank_list(drivers::graphics_command_builder &builder, vec2 frame);

// Appends the list that clears the frame (the host's whole framebuffer first with
// `clear_whole`), draws the bitmap into it and presents, the present answering the status word
// (none when null).
void record_present_list(drivers::graphics_command_builder &builder, const present_geometry &geometry,
    drivers::handle bitmap, std::int32_t orientation, bool nearest_filter, bool upscale_shader, bool clear_whole,
    std::int32_t *present_status);

} // namespace ulmaro::libretro
