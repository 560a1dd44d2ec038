#pragma once

// The guest's display modes and the small conversions the whole system shares: bits per
// pixel, colour counts, scan-line byte widths, twips per pixel, display-mode names as the
// window server's configuration file writes them, and the scan-code conversions of key
// input. Free functions without state, callable from any thread; the HAL, the font and
// bitmap server, the bitmap cache and the EGL code rely on the exact values.

#include <cstdint>
#include <string>

#include "common/epocver.h"

namespace ulmaro::epoc {

// The guest platform's display-mode numbers: they cross the guest interface and are stored in
// guest records.
enum display_mode : std::int32_t {
    no_display_mode = 0,
    gray2 = 1,
    gray4 = 2,
    gray16 = 3,
    gray256 = 4,
    color16 = 5,
    color256 = 6,
    color64k = 7,
    color16m = 8,
    rgb = 9,
    color4k = 10,
    color16mu = 11,
    color16ma = 12,
    color16map = 13,
    // No mode fits, or none chosen yet.
    color_last = 14,
};

// "!Windowserver" from EKA2 on, "Windowserver" before.
std::string get_window_server_name(epocver version);

// 24 for every value outside 1..13.
std::uint32_t get_bpp_from_display_mode(std::int32_t mode);
// 0 for every value outside 1..13.
std::uint32_t get_num_colors_from_display_mode(std::int32_t mode);
// color_last when no mode has that depth.
display_mode get_display_mode_from_bpp(std::uint32_t bpp, bool color);
bool is_display_mode_color(std::int32_t mode);
// Every value up to 4, negative ones and no_display_mode included.
bool is_display_mode_mono(std::int32_t mode);
bool is_display_mode_alpha(std::int32_t mode);

// Bytes of one scan line of `width` pixels; only the low 8 bits of bpp count, and a depth
// without a layout gives 0.
std::uint32_t get_byte_width(std::uint32_t width, std::uint32_t bpp);
std::uint32_t get_twips_per_pixel(epocver version);

// One of "color16map", "color16ma", "color16mu", "color64k" and "color4k" in any case; every
// other name (logged) gives color16ma.
display_mode string_to_display_mode(const std::string &name);
// "unk" for modes without a name of their own.
const char *display_mode_to_string(std::int32_t mode);

// The key code the guest's standard scan code produces; 0 for scan codes without one.
std::uint32_t map_scancode_to_keycode(std::int32_t scancode);
// An arrow's scan code as seen on a screen rotated by the angle (a multiple of 90); other scan
// codes unchanged.
std::int32_t rotate_arrow_scancode(std::int32_t scancode, std::int32_t angle);

}  // namespace ulmaro::epoc
