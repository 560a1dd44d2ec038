#pragma once

// The client window that shows only its background colour and its attached surfaces (video
// frames, EGL window surfaces); drawing sent to it is dropped.

#include "services/window/tree/canvas.h"

namespace ulmaro::epoc {

class blank_canvas : public canvas_base {
public:
    blank_canvas(window_server_client *client, screen *scr, window *parent, std::uint32_t display_mode,
        std::uint32_t client_handle);

    void draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) override;
    void invalidate() override {}
    void on_resize(vec2) override {}
    bool scroll(const rect &, vec2, const rect &) override { return true; }
};

// The configured "enable-nearest-neighbor-filter" as a texture filter: nearest when it is on or
// there is no configuration (its default), else linear.
std::uint16_t configured_texture_filter(window_server *ws);

// A window rectangle in target pixels: each edge multiplied by the scale and truncated.
rect scale_window_rect(vec2 position, vec2 size, float scale);

// The window's background colour as the brush: alpha forced to 255 on screens whose display
// mode is 11 or lower, which have no alpha.
void set_background_brush(drivers::graphics_command_builder &builder, std::uint32_t colour_word,
    std::int32_t screen_display_mode);

} // namespace ulmaro::epoc
