#pragma once

// What the HAL and the package manager's device values ask of the window server: its screens'
// size, display mode, scan-line width and buffer, and the start of the periodic refresh of a
// screen the guest draws straight into. The window server implements the port; the system
// finds it among the kernel's servers by its name.

#include <cstdint>
#include <optional>
#include <string>

#include "common/epocver.h"

namespace ulmaro {

class kernel_system;

struct screen_facts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 1..13
    std::int32_t display_mode = 0;
    // Bytes per scan line in the current display mode.
    std::uint32_t byte_width = 0;
    // Guest address of the screen's buffer chunk.
    std::uint32_t buffer_address = 0;
};

class window_server_port {
public:
    virtual ~window_server_port() = default;

    // The screen with the number; none when there is no such screen.
    virtual std::optional<screen_facts> get_screen(std::int32_t number) = 0;
    virtual void map_direct_framebuffer(std::int32_t number) = 0;
};

// The server whose full name is exactly the window server's name for the kernel's OS version,
// when it is one that offers the port; null otherwise.
window_server_port *find_window_server(kernel_system &kern);

}  // namespace ulmaro

namespace ulmaro::epoc {

// "!Windowserver" from EKA2 on, "Windowserver" before.
std::string get_window_server_name(epocver version);
std::uint32_t get_bpp_from_display_mode(std::int32_t mode);
std::uint32_t get_num_colors_from_display_mode(std::int32_t mode);
bool is_display_mode_mono(std::int32_t mode);
std::uint32_t get_twips_per_pixel(epocver version);

}  // namespace ulmaro::epoc
