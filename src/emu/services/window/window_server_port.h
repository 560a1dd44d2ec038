#pragma once

// What the HAL, the package manager's device values and the save states' thumbnail ask of the
// window server: its screens' size, display mode, scan-line width and buffer, the host image
// they are drawn into, and the start of the periodic refresh of a screen the guest draws
// straight into. The window server implements the port; the system
// finds it among the kernel's servers by its name.

#include <cstdint>
#include <optional>

namespace ulmaro {

struct screen_facts {
    // The current screen mode's size in pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 1..13
    std::int32_t display_mode = 0;
    // Bytes per scan line in the current display mode.
    std::uint32_t byte_width = 0;
    // Guest address of the screen's buffer chunk.
    std::uint32_t buffer_address = 0;
    // The host draws the screen at its size times this factor.
    float scale_factor = 1.0f;
    // The graphics driver's bitmap the screen is drawn into (32 bits per pixel); 0 until the
    // first redraw makes it.
    std::uint64_t driver_bitmap = 0;
};

class window_server_port {
public:
    virtual ~window_server_port() = default;

    // The screen with the number; none when there is no such screen.
    virtual std::optional<screen_facts> get_screen(std::int32_t number) = 0;
    virtual void map_direct_framebuffer(std::int32_t number) = 0;
};

}  // namespace ulmaro
