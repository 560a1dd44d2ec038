#pragma once

// The window server's configuration file, wsini.ini on the ROM drive: server-wide flags and
// one configuration per screen with its screen modes and S60 hardware states. Every key has a
// default, so a missing or empty file still describes one screen with one mode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "common/ini.h"
#include "common/vecx.h"

namespace ulmaro::epoc {

struct screen_mode {
    std::int32_t screen_number = 0;
    // 1-based: the N of "SCR_WIDTH" N.
    std::int32_t mode_number = 0;
    vec2 size;
    std::int32_t rotation = 0;
    std::string style_name;
    std::int32_t display_mode = 0;
    std::int32_t framebuffer_display_mode = 0;
    // False for a placeholder that copies the first usable mode.
    bool usable = false;
};

struct hardware_state {
    std::int32_t state_number = 0;
    std::int32_t screen_mode = 0;
    std::int32_t alt_screen_mode = 0;
};

struct screen_config {
    std::int32_t screen_number = 0;
    bool auto_clear = true;
    bool flicker_free = false;
    bool blt_offscreen = false;
    // In mode-number order; never empty.
    std::vector<screen_mode> modes;
    std::vector<hardware_state> hardware_states;
};

// Bit of the server's configuration flags: drawing is not stored for redraws.
inline constexpr std::uint32_t config_flag_no_redraw_storing = 1;

// A mode larger than this, in either dimension, is refused: its screen buffer would take more
// guest memory than any phone screen needs.
inline constexpr std::int32_t max_screen_dimension = 4096;

// What the reading depends on besides the file.
struct wsini_device {
    epocver version = epoc94;
    vec2 default_size{176, 208};
    // The depth word of the ROM header, on the versions that take the default display mode
    // from it (epocu6 and epoc6) when a ROM is loaded.
    std::optional<std::uint32_t> rom_bpp;
};

struct wsini_settings {
    std::uint32_t config_flags = 0;
    std::vector<screen_config> screens;
};

// 176 x 208; 640 x 200 on the listed products; 640 x 320 on machine UID 0x101FBE09.
vec2 default_screen_size(bool listed_product, std::optional<std::uint32_t> machine_uid);

wsini_settings parse_wsini(const common::ini_section &doc, const wsini_device &device);

}  // namespace ulmaro::epoc
