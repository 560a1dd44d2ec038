/*
 * Converts display modes, depths, scan-line widths and key codes through small tables and
 * switches. The mode tables are indexed with mode - 1 after a check for 1..13, so their entries
 * must stay in step with the display_mode values. Input that fits no entry gets a fallback value
 * rather than an error.
 */
#include "services/window/display_mode.h"

#include <array>

#include "common/log.h"
#include "common/strings.h"

namespace ulmaro::epoc {

namespace {

// Display modes 1..13.
constexpr std::array<std::uint32_t, 13> mode_bpp = {1, 2, 4, 8, 4, 8, 16, 24, 24, 12, 32, 32, 32};
// Mode 9 has a depth of 24 bits in mode_bpp but a colour count of 0 here.
constexpr std::array<std::uint32_t, 13> mode_colors = {2, 4, 16, 256, 16, 256, 65536, 16777216, 0, 4096, 16777216,
    16777216, 16777216};
constexpr std::array<const char *, 13> mode_names = {"gray2", "gray4", "gray16", "gray256", "unk", "color256",
    "color64k", "color16m", "unk", "color4k", "color16mu", "color16ma", "color16map"};

struct mode_name {
    const char *name;
    display_mode mode;
};
// The names the configuration file may use, in the order they are compared.
constexpr std::array<mode_name, 5> parsed_names = {{
    {"color16map", color16map},
    {"color16ma", color16ma},
    {"color16mu", color16mu},
    {"color64k", color64k},
    {"color4k", color4k},
}};

// Scan codes first..last give key codes base, base + 1, ...; scan codes in no range give 0.
struct scancode_range {
    std::int32_t first;
    std::int32_t last;
    std::uint32_t base;
};
// The first matching range wins. Scan code 16 falls in 14..28 and gives 0xF807 + 2 = 0xF809;
// 29..95 map to themselves; 120..147 lie in no range and give 0.
constexpr std::array<scancode_range, 18> scancode_ranges = {{
    {1, 2, 8},
    {3, 3, 13},
    {4, 4, 27},
    {5, 5, 32},
    {6, 12, 0xF800},
    {13, 13, 127},
    {14, 28, 0xF807},
    {29, 95, 29},
    {96, 119, 0xF816},
    {148, 148, 0xF836},
    {149, 151, 0xF831},
    {152, 153, 0xF82F},
    {154, 155, 0xF834},
    {156, 159, 0xF837},
    {160, 160, 0xF82E},
    {161, 161, 0xF83B},
    {162, 248, 0xF840},
    {0, 0, 0},
}};

constexpr std::int32_t scan_left = 14;
constexpr std::int32_t scan_right = 15;
constexpr std::int32_t scan_up = 16;
constexpr std::int32_t scan_down = 17;
// The arrows in the order a quarter turn moves them.
constexpr std::array<std::int32_t, 4> arrow_ring = {scan_right, scan_up, scan_left, scan_down};

}  // namespace

std::string get_window_server_name(epocver version) {
    return version > epoc81a ? "!Windowserver" : "Windowserver";
}

std::uint32_t get_bpp_from_display_mode(std::int32_t mode) {
    return mode >= 1 && mode <= 13 ? mode_bpp[mode - 1] : 24;
}

std::uint32_t get_num_colors_from_display_mode(std::int32_t mode) {
    return mode >= 1 && mode <= 13 ? mode_colors[mode - 1] : 0;
}

// The colour flag matters only for depths 4 and 8. The way back from a depth is not exact: modes
// 11 and 13 both have 32 bits, which comes back as color16ma (12).
display_mode get_display_mode_from_bpp(std::uint32_t bpp, bool color) {
    switch (bpp) {
    case 1:
        return gray2;
    case 2:
        return gray4;
    case 4:
        return color ? color16 : gray16;
    case 8:
        return color ? color256 : gray256;
    case 12:
        return color4k;
    case 16:
        return color64k;
    case 24:
        return color16m;
    case 32:
        return color16ma;
    default:
        return color_last;
    }
}

// The exact complement of is_display_mode_mono, so color_last (14) counts as colour too.
bool is_display_mode_color(std::int32_t mode) {
    return mode > 4;
}

bool is_display_mode_mono(std::int32_t mode) {
    return mode <= 4;
}

bool is_display_mode_alpha(std::int32_t mode) {
    return mode == color16ma || mode == color16map;
}

// Lines are padded to whole 32-bit words, and at 24 bits to multiples of 12 bytes. At 1 bit, 33
// pixels need two words, 8 bytes; at 16 bits, 3 pixels take 6 bytes and are padded to 8; at 24
// bits, 5 pixels take 15 bytes and are padded to 24.
std::uint32_t get_byte_width(std::uint32_t width, std::uint32_t bpp) {
    switch (bpp & 0xFF) {
    case 1:
        return ((width + 31) / 32) * 4;
    case 2:
        return ((width + 15) / 16) * 4;
    case 4:
        return ((width + 7) / 8) * 4;
    case 8:
        return (width + 3) & ~3u;
    case 12:
    // 12-bit pixels are stored in 16 bits each, hence the shared formula.
    case 16:
        return (2 * width + 2) & ~3u;
    case 24:
        return ((3 * width + 11) / 12) * 12;
    case 32:
        return 4 * width;
    default:
        return 0;
    }
}

std::uint32_t get_twips_per_pixel(epocver version) {
    switch (static_cast<int>(version)) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
        return 15;
    case 3:
        return 16;
    case 9:
    case 10:
    case 11:
    case 12:
        return 9;
    default:
        return 8;
    }
}

display_mode string_to_display_mode(const std::string &name) {
    const std::string lowered = common::lowercase_string(name);
    for (const mode_name &entry : parsed_names) {
        // The whole name is compared, so "color16ma" cannot match the "color16map" entry although
        // it is a prefix of it.
        if (lowered == entry.name) {
            return entry.mode;
        }
    }
    LOG_TRACE(service_window, "Unhandled string to convert to display mode: {}", name);
    return color16ma;
}

const char *display_mode_to_string(std::int32_t mode) {
    return mode >= 1 && mode <= 13 ? mode_names[mode - 1] : "unk";
}

std::uint32_t map_scancode_to_keycode(std::int32_t scancode) {
    for (const scancode_range &range : scancode_ranges) {
        if (scancode >= range.first && scancode <= range.last) {
            return range.base + static_cast<std::uint32_t>(scancode - range.first);
        }
    }
    return 0;
}

// Finds the arrow's place in arrow_ring and moves one place for each 90 degrees. Right turned by
// 90 becomes up; up turned by 270 goes from place 1 to 4 % 4 = 0, which is right.
std::int32_t rotate_arrow_scancode(std::int32_t scancode, std::int32_t angle) {
    for (std::int32_t position = 0; position < 4; position++) {
        if (arrow_ring[position] == scancode) {
            // The remainder of a negative number is negative in C++, so 4 is added and the
            // remainder taken again: right turned by -90 gives -1, then 3, which is down.
            const std::int32_t turned = ((position + angle / 90) % 4 + 4) % 4;
            return arrow_ring[turned];
        }
    }
    return scancode;
}

}  // namespace ulmaro::epoc
