/*
 * Builds the window server settings from a parsed configuration document, filling gaps from the
 * device description. parse_wsini settles the server-wide values first, because each screen copies
 * them and its modes fall back on the global display mode. It then walks the numbered screen
 * sections, reading modes before hardware states. Without a first screen section, the document
 * itself serves as the only screen. Lookups tolerate missing or wrongly shaped entries, so bad
 * input ends in defaults instead of a failure.
 */
#include "services/window/wsini.h"

#include <fmt/format.h>

#include "common/log.h"
#include "services/window/display_mode.h"

namespace ulmaro::epoc {

namespace {

constexpr std::uint32_t machine_uid_wide_screen = 0x101FBE09;
constexpr std::int32_t max_screen_modes = 256;

// Null for a missing node and for one of another kind, such as a section; the readers below rely
// on this check before the cast.
const common::ini_pair *as_pair(const common::ini_node_ptr &node) {
    return node && node->get_kind() == common::ini_node_kind::pair ? static_cast<const common::ini_pair *>(node.get())
                                                                    : nullptr;
}

// The first value of an entry as a number; 0 for anything that is not a number.
std::int32_t first_number(const common::ini_node_ptr &node) {
    std::uint32_t value = 0;
    if (const common::ini_pair *pair = as_pair(node)) {
        pair->get_numbers(&value, 1, 0);
    }
    // The cast keeps the bits, so 0xFFFFFFFF becomes -1, a value checked_size recognises.
    return static_cast<std::int32_t>(value);
}

std::string first_string(const common::ini_node_ptr &node) {
    // Starts with one empty string, so a node that is not a pair yields an empty result.
    std::vector<std::string> values(1);
    if (const common::ini_pair *pair = as_pair(node)) {
        pair->get_strings(values);
    }
    return values[0];
}

// Key and number are joined without a separator or padding: "SCR_WIDTH" and 2 look up
// "SCR_WIDTH2".
common::ini_node_ptr find_numbered(const common::ini_section &section, const char *key, std::int32_t n) {
    return section.find(fmt::format("{}{}", key, n).c_str());
}

struct global_settings {
    bool auto_clear = true;
    bool flicker_free = false;
    bool blt_offscreen = false;
    std::int32_t display_mode = color16ma;
};

// The ROM depth takes precedence over the file on epocu6 and epoc6. A depth with no matching mode
// falls through to WINDOWMODE, and without that key to color16ma.
std::int32_t default_display_mode(const common::ini_section &doc, const wsini_device &device) {
    if ((device.version == epocu6 || device.version == epoc6) && device.rom_bpp) {
        const display_mode from_rom = get_display_mode_from_bpp(*device.rom_bpp, true);
        if (from_rom != color_last) {
            return from_rom;
        }
    }
    if (const common::ini_node_ptr mode = doc.find("WINDOWMODE")) {
        return string_to_display_mode(first_string(mode));
    }
    return color16ma;
}

// A configured size that no screen can have gets the default, with a log line.
vec2 checked_size(vec2 size, const wsini_device &device, std::int32_t screen, std::int32_t mode) {
    // Both dimensions 0, or both -1, select the default size without a log line. A half-set size
    // such as 0x208 goes on to the range check and is logged.
    if ((size.x == 0 && size.y == 0) || (size.x == -1 && size.y == -1)) {
        return device.default_size;
    }
    if (size.x < 1 || size.y < 1 || size.x > max_screen_dimension || size.y > max_screen_dimension) {
        LOG_ERROR(service_window, "Screen {} mode {} has the size {}x{}, outside 1..{}; the default size is used",
            screen, mode, size.x, size.y, max_screen_dimension);
        return device.default_size;
    }
    return size;
}

screen_mode read_mode(const common::ini_section &section, const wsini_device &device, const global_settings &global,
    std::int32_t screen, std::int32_t n, vec2 size) {
    screen_mode mode;
    mode.screen_number = screen;
    mode.mode_number = n;
    mode.size = checked_size(size, device, screen, n);
    mode.usable = true;
    const common::ini_node_ptr window_mode = find_numbered(section, "SCR_WINDOWMODE", n);
    mode.display_mode = window_mode ? string_to_display_mode(first_string(window_mode)) : global.display_mode;
    // Above epoc94, each 32-bit mode the file names is replaced by color16ma, the global fallback
    // included.
    if (device.version > epoc94 && get_bpp_from_display_mode(mode.display_mode) == 32) {
        mode.display_mode = color16ma;
    }
    // Taken after the replacement above, so both fields agree unless the next check lowers the
    // framebuffer. There, a 24-bit mode keeps its display_mode while the framebuffer drops to
    // color64k.
    mode.framebuffer_display_mode = mode.display_mode;
    if (device.version < 7 && get_bpp_from_display_mode(mode.display_mode) > 16) {
        mode.framebuffer_display_mode = color64k;
    }
    mode.rotation = first_number(find_numbered(section, "SCR_ROTATION", n));
    mode.style_name = first_string(find_numbered(section, "S60_SCR_STYLE_NAME", n));
    return mode;
}

// The result is never empty and holds at least one usable mode; parse_wsini and the code below
// depend on both. Mode n sits at index n - 1, since each pass adds one entry or ends the loop.
std::vector<screen_mode> read_modes(const common::ini_section &section, const wsini_device &device,
    const global_settings &global, std::int32_t screen) {
    std::int32_t count = 0;
    if (const common::ini_pair *pair = as_pair(section.find("NUMSCREENMODES"))) {
        std::uint32_t value = 0;
        pair->get_numbers(&value, 1, 0);
        const std::int32_t given = static_cast<std::int32_t>(value);
        // A count outside 0..256 is treated as absent, leaving the modes to be found by their keys
        // alone.
        count = given < 0 || given > max_screen_modes ? 0 : given;
    }
    std::vector<screen_mode> modes;
    // The screen keeps its mode index in a byte.
    for (std::int32_t n = 1; n <= max_screen_modes; n++) {
        const common::ini_node_ptr width = find_numbered(section, "SCR_WIDTH", n);
        const common::ini_node_ptr height = find_numbered(section, "SCR_HEIGHT", n);
        // Complete modes are read even past the declared count. With a count of 2 and sizes for
        // modes 1 to 3, all three are kept.
        if (width && height) {
            modes.push_back(read_mode(section, device, global, screen, n, {first_number(width), first_number(height)}));
            continue;
        }
        // A gap within the declared count keeps its number through a placeholder, so later modes
        // do not shift. With a count of 3 and no size for mode 2, mode 3 still comes third.
        if (n <= count) {
            screen_mode placeholder;
            placeholder.screen_number = screen;
            placeholder.mode_number = n;
            modes.push_back(placeholder);
            continue;
        }
        // Reached only when no count covers mode 1: a missing dimension comes from the default
        // size, so the screen still gets a mode.
        if (n == 1) {
            const vec2 size{width ? first_number(width) : device.default_size.x,
                height ? first_number(height) : device.default_size.y};
            modes.push_back(read_mode(section, device, global, screen, n, size));
        }
        break;
    }

    const screen_mode *first_usable = nullptr;
    for (const screen_mode &mode : modes) {
        if (mode.usable) {
            first_usable = &mode;
            break;
        }
    }
    // Happens when a count is declared but no mode has both width and height. The first
    // placeholder is then promoted, giving the others something to copy.
    if (!first_usable) {
        screen_mode &first = modes.front();
        first.usable = true;
        first.size = device.default_size;
        first.rotation = 0;
        first.display_mode = global.display_mode;
        first.framebuffer_display_mode = global.display_mode;
        first_usable = &first;
    }
    const screen_mode model = *first_usable;
    // Placeholders take over the values but keep their own mode number and stay marked unusable.
    for (screen_mode &mode : modes) {
        if (!mode.usable) {
            mode.size = model.size;
            mode.rotation = model.rotation;
            mode.style_name = model.style_name;
            mode.display_mode = model.display_mode;
            mode.framebuffer_display_mode = model.framebuffer_display_mode;
        }
    }
    return modes;
}

// Numbering starts at 0 and ends at the first number with neither key, so states after a gap are
// not read. If just one of the two keys exists, the other mode is 0.
std::vector<hardware_state> read_hardware_states(const common::ini_section &section) {
    std::vector<hardware_state> states;
    for (std::int32_t n = 0;; n++) {
        const common::ini_node_ptr mode = find_numbered(section, "S60_HWSTATE_SCREENMODE", n);
        const common::ini_node_ptr alt = find_numbered(section, "S60_HWSTATE_ALT_SCREENMODE", n);
        if (!mode && !alt) {
            return states;
        }
        states.push_back({n, first_number(mode), first_number(alt)});
    }
}

}  // namespace

vec2 default_screen_size(bool listed_product, std::optional<std::uint32_t> machine_uid) {
    vec2 size{176, 208};
    if (listed_product) {
        size = {640, 200};
    }
    // Checked last, so this machine UID wins over the listed-product size; an absent UID never
    // matches.
    if (machine_uid == machine_uid_wide_screen) {
        size = {640, 320};
    }
    return size;
}

wsini_settings parse_wsini(const common::ini_section &doc, const wsini_device &device) {
    wsini_settings settings;
    // Presence alone sets this flag, whatever the value; AUTOCLEAR below is judged by its number,
    // so 0 turns it off.
    if (doc.find("NOREDRAWSTORING") || device.version < epoc91) {
        settings.config_flags |= config_flag_no_redraw_storing;
    }
    global_settings global;
    global.display_mode = default_display_mode(doc, device);
    if (const common::ini_node_ptr auto_clear = doc.find("AUTOCLEAR")) {
        global.auto_clear = first_number(auto_clear) != 0;
    }
    global.flicker_free = doc.find("FLICKERFREEREDRAW") || device.version > 6;
    global.blt_offscreen = doc.find("BLTOFFSCREENBITMAP") || device.version > 6;

    for (std::int32_t i = 0;; i++) {
        const common::ini_node_ptr node = find_numbered(doc, "SCREEN", i);
        const bool is_section = node && node->get_kind() == common::ini_node_kind::section;
        // Screens must be numbered without gaps: SCREEN0 and SCREEN2 alone yield one screen.
        // Number 0 passes even without a section, which guarantees at least one screen.
        if (!is_section && i > 0) {
            break;
        }
        const common::ini_section &section = is_section ? static_cast<const common::ini_section &>(*node) : doc;
        screen_config config;
        config.screen_number = i;
        config.auto_clear = global.auto_clear;
        config.flicker_free = global.flicker_free;
        config.blt_offscreen = global.blt_offscreen;
        config.modes = read_modes(section, device, global, i);
        config.hardware_states = read_hardware_states(section);
        // On epoc91 a screen without states gets state 0, with both its modes set to the first
        // usable one. If mode 1 is a placeholder and mode 2 is usable, the state is {0, 2, 2}.
        if (device.version == epoc91 && config.hardware_states.empty()) {
            for (const screen_mode &mode : config.modes) {
                if (mode.usable) {
                    config.hardware_states.push_back({0, mode.mode_number, mode.mode_number});
                    break;
                }
            }
        }
        settings.screens.push_back(std::move(config));
        // The document stood in for screen 0, so the search ends here and a SCREEN1 section is not
        // looked up.
        if (!is_section) {
            break;
        }
    }
    return settings;
}

}  // namespace ulmaro::epoc
