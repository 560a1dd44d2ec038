// The display-mode helpers, value for value as the guest platform numbers its modes, widths
// and key codes.

#include <gtest/gtest.h>

#include <tuple>

#include "services/window/display_mode.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Pins the display-mode helpers to literal tables: each test walks its rows, calls a helper and
// compares the result with the number or text in the row. The helpers take plain values and hand
// back plain values, so the tests share no state and run in any order. The one side effect checked
// is the log line that the name parser writes when it falls back to its default mode.
TEST(display_mode, facts_of_every_mode) {
    struct row {
        std::int32_t mode;
        std::uint32_t bpp;
        std::uint32_t colors;
        bool mono;
        bool alpha;
        const char *name;
    };
    const row rows[] = {
        {-1, 24, 0, true, false, "unk"},
        {0, 24, 0, true, false, "unk"},
        {1, 1, 2, true, false, "gray2"},
        {2, 2, 4, true, false, "gray4"},
        {3, 4, 16, true, false, "gray16"},
        {4, 8, 256, true, false, "gray256"},
        {5, 4, 16, false, false, "unk"},
        {6, 8, 256, false, false, "color256"},
        {7, 16, 65536, false, false, "color64k"},
        {8, 24, 16777216, false, false, "color16m"},
        {9, 24, 0, false, false, "unk"},
        {10, 12, 4096, false, false, "color4k"},
        {11, 32, 16777216, false, false, "color16mu"},
        {12, 32, 16777216, false, true, "color16ma"},
        {13, 32, 16777216, false, true, "color16map"},
        {14, 24, 0, false, false, "unk"},
    };
    for (const row &r : rows) {
        // Names the mode in a failure message; without it the expectations below would not tell
        // which row broke.
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(get_bpp_from_display_mode(r.mode), r.bpp);
        EXPECT_EQ(get_num_colors_from_display_mode(r.mode), r.colors);
        EXPECT_EQ(is_display_mode_mono(r.mode), r.mono);
        // Colour is the exact opposite of mono, also for numbers without a mode: -1 and 0 count as
        // mono, 9 and 14 as colour.
        EXPECT_EQ(is_display_mode_color(r.mode), !r.mono);
        EXPECT_EQ(is_display_mode_alpha(r.mode), r.alpha);
        // Compares the text, not the pointer. Mode 5 is "unk" although it has a depth and a colour
        // count, so the name cannot serve as a validity check.
        EXPECT_STREQ(display_mode_to_string(r.mode), r.name);
    }
}

TEST(display_mode, from_bits_per_pixel) {
    // The colour flag decides at depths 4 and 8, where a grey and a colour mode share the depth. A
    // depth without a mode, such as 15 or 64, gives color_last.
    const std::tuple<std::uint32_t, bool, display_mode> rows[] = {
        {1, true, gray2}, {2, false, gray4}, {4, false, gray16}, {4, true, color16}, {8, false, gray256},
        {8, true, color256}, {12, false, color4k}, {16, true, color64k}, {24, true, color16m}, {32, false, color16ma},
        {15, true, color_last}, {15, false, color_last}, {0, true, color_last}, {64, true, color_last}};
    for (const auto &[bpp, color, mode] : rows) {
        EXPECT_EQ(get_display_mode_from_bpp(bpp, color), mode) << bpp << " " << color;
    }
}

TEST(display_mode, byte_widths) {
    // Rows are padded to 4 bytes: 33 pixels at 1 bit need 5 bytes and take 8. At 24 bits the
    // padding goes to 12 bytes: 5 pixels need 15 and take 24. An unknown depth gives 0.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> rows[] = {
        {10, 1, 4}, {33, 1, 8}, {17, 2, 8}, {9, 4, 8}, {5, 8, 8}, {3, 12, 8}, {3, 16, 8}, {176, 16, 352},
        {1, 24, 12}, {5, 24, 24}, {176, 24, 528}, {7, 32, 28}, {100, 7, 0}, {100, 0, 0},
        // Only the low 8 bits of the depth count.
        {3, 0x110, 8}};
    for (const auto &[width, bpp, bytes] : rows) {
        EXPECT_EQ(get_byte_width(width, bpp), bytes) << width << " at " << bpp;
    }
}

TEST(display_mode, twips_per_pixel_by_version) {
    // The result does not rise or fall steadily with the version (2 gives 15, 3 gives 16, 4 gives
    // 15), so each number has its own row.
    const std::tuple<int, std::uint32_t> rows[] = {{0, 8}, {1, 8}, {2, 15}, {3, 16}, {4, 15}, {5, 15}, {6, 15},
        {7, 8}, {8, 15}, {9, 9}, {10, 9}, {11, 9}, {12, 9}, {13, 8}, {14, 8}, {15, 8}};
    for (const auto &[version, twips] : rows) {
        EXPECT_EQ(get_twips_per_pixel(static_cast<epocver>(version)), twips) << version;
    }
}

TEST(display_mode, names_from_the_configuration_file) {
    // Case is ignored, but the whole name must match: "color64kx" falls back to color16ma. Real
    // mode names such as "gray256" fall back as well.
    const std::tuple<const char *, display_mode, bool> rows[] = {{"color16map", color16map, false},
        {"color16ma", color16ma, false}, {"Color16MU", color16mu, false}, {"COLOR64K", color64k, false},
        {"Color4K", color4k, false}, {"", color16ma, true}, {"gray256", color16ma, true},
        {"color256", color16ma, true}, {"color64kx", color16ma, true}, {"color16m", color16ma, true}};
    for (const auto &[name, mode, logged] : rows) {
        // A fresh capture for each row keeps the counts apart. For "color16ma" the log is all that
        // tells a recognised name from the fallback, as both give the same mode.
        test::captured_log log;
        EXPECT_EQ(string_to_display_mode(name), mode) << name;
        EXPECT_EQ(log.count(std::string("Unhandled string to convert to display mode: ") + name), logged ? 1 : 0)
            << name;
    }
}

TEST(display_mode, window_server_name_by_version) {
    // The "!" prefix starts with 8.1b, so the first and third lines sit on the two sides of the
    // change.
    EXPECT_EQ(get_window_server_name(epoc81a), "Windowserver");
    EXPECT_EQ(get_window_server_name(epoc6), "Windowserver");
    EXPECT_EQ(get_window_server_name(epoc81b), "!Windowserver");
    EXPECT_EQ(get_window_server_name(epoc94), "!Windowserver");
}

TEST(display_mode, scan_codes_to_key_codes) {
    // Both ends of every range, and the gaps between them.
    const std::tuple<std::int32_t, std::uint32_t> rows[] = {{-1, 0}, {0, 0}, {1, 8}, {2, 9}, {3, 13}, {4, 27},
        {5, 32}, {6, 0xF800}, {12, 0xF806}, {13, 127}, {14, 0xF807}, {28, 0xF815}, {29, 29}, {65, 65}, {95, 95},
        {96, 0xF816}, {119, 0xF82D}, {120, 0}, {130, 0}, {147, 0}, {148, 0xF836}, {149, 0xF831}, {151, 0xF833},
        {152, 0xF82F}, {153, 0xF830}, {154, 0xF834}, {155, 0xF835}, {156, 0xF837}, {159, 0xF83A}, {160, 0xF82E},
        {161, 0xF83B}, {162, 0xF840}, {248, 0xF896}, {249, 0}, {0x7FFFFFFF, 0}};
    // Inside a range the key code moves in step with the scan code: 14 gives 0xF807, so 28,
    // fourteen further on, gives 0xF815. Zero means no key.
    for (const auto &[scan, key] : rows) {
        EXPECT_EQ(map_scancode_to_keycode(scan), key) << scan;
    }
}

TEST(display_mode, arrow_rotation) {
    constexpr std::int32_t left = 14, right = 15, up = 16, down = 17;
    // A quarter turn takes right to up, up to left, left to down and down to right. -90 acts as
    // 270 and 360 as no turn. Codes 13 and 18, just outside the arrows, come back unchanged.
    const std::tuple<std::int32_t, std::int32_t, std::int32_t> rows[] = {{right, 0, right}, {right, 90, up},
        {up, 90, left}, {left, 90, down}, {down, 90, right}, {left, 180, right}, {up, 180, down},
        {right, 270, down}, {up, 270, right}, {left, 270, up}, {down, 270, left}, {right, 360, right},
        {right, -90, down}, {3, 90, 3}, {13, 90, 13}, {18, 180, 18}};
    for (const auto &[scan, angle, rotated] : rows) {
        EXPECT_EQ(rotate_arrow_scancode(scan, angle), rotated) << scan << " by " << angle;
    }
}

}  // namespace
