// The configuration file reader, over small wsini.ini fixtures: defaults per OS version, the
// placeholder modes, the screen sections, hardware states and refused sizes.

#include <gtest/gtest.h>

#include <string>

#include "services/window/wsini.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Parses the text as a device of the given version would see it. The settings come back by value,
// so a caller that keeps a reference to a screen must first hold the result in a named variable;
// the others copy the screen or use it within one expression.
wsini_settings read(const std::string &text, epocver version, vec2 default_size = {176, 208},
    std::optional<std::uint32_t> rom_bpp = std::nullopt) {
    common::ini_file doc;
    // EXPECT, because the ASSERT macros return without a value and so do not compile in a function
    // that returns one.
    EXPECT_EQ(doc.load_text(text, true), 0);
    wsini_device device;
    device.version = version;
    device.default_size = default_size;
    device.rom_bpp = rom_bpp;
    return parse_wsini(doc, device);
}

// The expected values of one mode, in the order the brace lists give them: {2, 240, 320, 12, 12,
// false} is mode 2 of 240 x 320, display mode 12, framebuffer mode 12, not usable. Rotation and
// style name are not covered and are checked apart.
struct mode_facts {
    std::int32_t number;
    std::int32_t width;
    std::int32_t height;
    std::int32_t display_mode;
    std::int32_t framebuffer_mode;
    bool usable;
};

void expect_modes(const screen_config &config, const std::vector<mode_facts> &expected) {
    // Stops before the loop when the counts differ, since the loop indexes both lists by the
    // expected count. It ends this helper only; the calling test goes on.
    ASSERT_EQ(config.modes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        const screen_mode &mode = config.modes[i];
        EXPECT_EQ(mode.screen_number, config.screen_number);
        EXPECT_EQ(mode.mode_number, expected[i].number);
        EXPECT_EQ(mode.size.x, expected[i].width);
        EXPECT_EQ(mode.size.y, expected[i].height);
        EXPECT_EQ(mode.display_mode, expected[i].display_mode);
        EXPECT_EQ(mode.framebuffer_display_mode, expected[i].framebuffer_mode);
        EXPECT_EQ(mode.usable, expected[i].usable);
    }
}

TEST(wsini, empty_file_by_version) {
    const wsini_settings eka1 = read("", epoc80);
    // The flag is compared with 1 after masking, which holds only while it is bit 0.
    EXPECT_EQ(eka1.config_flags & config_flag_no_redraw_storing, 1u);
    ASSERT_EQ(eka1.screens.size(), 1u);
    const screen_config &s80 = eka1.screens[0];
    EXPECT_EQ(s80.screen_number, 0);
    EXPECT_TRUE(s80.auto_clear);
    EXPECT_FALSE(s80.flicker_free);
    EXPECT_FALSE(s80.blt_offscreen);
    // On epoc80 the framebuffer mode (7) differs from the display mode (12); the same empty file
    // on epoc91 below gives 12 for both.
    expect_modes(s80, {{1, 176, 208, 12, 7, true}});
    EXPECT_EQ(s80.modes[0].rotation, 0);
    EXPECT_EQ(s80.modes[0].style_name, "");
    EXPECT_TRUE(s80.hardware_states.empty());

    const wsini_settings v91 = read("", epoc91);
    EXPECT_EQ(v91.config_flags & config_flag_no_redraw_storing, 0u);
    const screen_config &s91 = v91.screens[0];
    EXPECT_TRUE(s91.flicker_free);
    EXPECT_TRUE(s91.blt_offscreen);
    expect_modes(s91, {{1, 176, 208, 12, 12, true}});
    // With no state in the file, epoc91 gets a state 0 whose two screen modes both point at mode
    // 1.
    ASSERT_EQ(s91.hardware_states.size(), 1u);
    EXPECT_EQ(s91.hardware_states[0].state_number, 0);
    EXPECT_EQ(s91.hardware_states[0].screen_mode, 1);
    EXPECT_EQ(s91.hardware_states[0].alt_screen_mode, 1);

    // No hardware state is added on other versions.
    EXPECT_TRUE(read("", epoc94).screens[0].hardware_states.empty());
    EXPECT_EQ(read("NOREDRAWSTORING\n", epoc94).config_flags & config_flag_no_redraw_storing, 1u);
    // Present keys, whatever their value.
    const screen_config keyed = read("FLICKERFREEREDRAW\nBLTOFFSCREENBITMAP 0\n", epoc6).screens[0];
    EXPECT_TRUE(keyed.flicker_free);
    EXPECT_TRUE(keyed.blt_offscreen);
}

TEST(wsini, display_modes) {
    struct row {
        const char *text;
        epocver version;
        std::optional<std::uint32_t> rom_bpp;
        std::int32_t display_mode;
        std::int32_t framebuffer_mode;
    };
    // The file's mode is not always taken as written: gray256 gives the same 12 and 12 as an empty
    // file on epoc94, and color16mu gives 12 on epoc95 but 11 on epoc94. SCR_WINDOWMODE1 wins over
    // WINDOWMODE. On epoc6 a ROM depth of 16 gives 7 in spite of color4k, while 15 falls back to
    // the file's 10; epoc7 ignores the ROM depth.
    const row rows[] = {
        {"WINDOWMODE color16ma\n", epoc7, std::nullopt, 12, 7},
        {"WINDOWMODE color4k\n", epoc7, std::nullopt, 10, 10},
        {"WINDOWMODE gray256\n", epoc94, std::nullopt, 12, 12},
        {"SCR_WINDOWMODE1 color16mu\n", epoc95, std::nullopt, 12, 12},
        {"SCR_WINDOWMODE1 color16mu\n", epoc94, std::nullopt, 11, 11},
        {"WINDOWMODE color64k\nSCR_WINDOWMODE1 color4k\n", epoc94, std::nullopt, 10, 10},
        // The first versions take the depth from the ROM header before the file.
        {"WINDOWMODE color4k\n", epoc6, 16, 7, 7},
        {"WINDOWMODE color4k\n", epoc6, 15, 10, 10},
        {"WINDOWMODE color4k\n", epoc7, 16, 10, 10},
        {"", epocu6, 32, 12, 7},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        // The size repeats the default only because the ROM depth is the argument after it.
        const screen_config config = read(r.text, r.version, {176, 208}, r.rom_bpp).screens[0];
        expect_modes(config, {{1, 176, 208, r.display_mode, r.framebuffer_mode, true}});
    }
}

TEST(wsini, modes_and_placeholders) {
    // The count of 3 makes mode 2 exist without keys of its own: it borrows size, rotation and
    // style from mode 1 and is marked not usable. SCR_WIDTH4 lies past the count and adds nothing.
    const screen_config three = read("NUMSCREENMODES 3\nSCR_WIDTH1 240\nSCR_HEIGHT1 320\nSCR_ROTATION1 90\n"
                                     "S60_SCR_STYLE_NAME1 portrait\nSCR_WIDTH3 320\nSCR_HEIGHT3 240\n"
                                     "SCR_WIDTH4 1\n",
        epoc94)
                                    .screens[0];
    expect_modes(three, {{1, 240, 320, 12, 12, true}, {2, 240, 320, 12, 12, false}, {3, 320, 240, 12, 12, true}});
    EXPECT_EQ(three.modes[1].rotation, 90);
    EXPECT_EQ(three.modes[1].style_name, "portrait");
    // Mode 3 has its own size, so it is no placeholder and does not borrow mode 1's rotation of
    // 90.
    EXPECT_EQ(three.modes[2].rotation, 0);

    struct row {
        const char *name;
        const char *text;
        std::vector<mode_facts> modes;
    };
    // A side missing from mode 1 is filled from the default of 176 x 208, but in a later mode
    // without a count it ends the list. With a count of 2 and no sizes, mode 1 becomes the usable
    // default and mode 2 a placeholder of it. A side of 4096 is still accepted.
    const row rows[] = {
        {"zero size is the default", "SCR_WIDTH1 0\nSCR_HEIGHT1 0\n", {{1, 176, 208, 12, 12, true}}},
        {"minus one is the default", "SCR_WIDTH1 -1\nSCR_HEIGHT1 -1\n", {{1, 176, 208, 12, 12, true}}},
        {"width alone", "SCR_WIDTH1 240\n", {{1, 240, 208, 12, 12, true}}},
        {"height alone", "SCR_HEIGHT1 100\n", {{1, 176, 100, 12, 12, true}}},
        {"width alone past mode 1 stops", "SCR_WIDTH1 240\nSCR_HEIGHT1 320\nSCR_WIDTH2 100\n",
            {{1, 240, 320, 12, 12, true}}},
        {"no usable mode", "NUMSCREENMODES 2\n", {{1, 176, 208, 12, 12, true}, {2, 176, 208, 12, 12, false}}},
        {"a count above 256 counts as 0", "NUMSCREENMODES 300\n", {{1, 176, 208, 12, 12, true}}},
        {"a negative count counts as 0", "NUMSCREENMODES -2\n", {{1, 176, 208, 12, 12, true}}},
        {"a size too large is refused", "SCR_WIDTH1 100000\nSCR_HEIGHT1 208\n", {{1, 176, 208, 12, 12, true}}},
        {"a negative size is refused", "SCR_WIDTH1 -5\nSCR_HEIGHT1 208\n", {{1, 176, 208, 12, 12, true}}},
        {"the largest size is kept", "SCR_WIDTH1 4096\nSCR_HEIGHT1 4096\n", {{1, 4096, 4096, 12, 12, true}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        expect_modes(read(r.text, epoc94).screens[0], r.modes);
    }
    // The capture must exist before the read, because it installs the logger that the refusal is
    // written to. The settings are dropped here; only the single message matters.
    test::captured_log log;
    read("SCR_WIDTH1 100000\nSCR_HEIGHT1 208\n", epoc94);
    EXPECT_EQ(log.count("has the size 100000x208"), 1);
}

TEST(wsini, screens_and_global_keys) {
    // Sections are taken in sequence from 0: with SCREEN1 absent the list ends there, and SCREEN2
    // is not read.
    const wsini_settings gap = read("[SCREEN0]\nSCR_WIDTH1 240\nSCR_HEIGHT1 320\n[SCREEN2]\nSCR_WIDTH1 10\n", epoc94);
    ASSERT_EQ(gap.screens.size(), 1u);
    expect_modes(gap.screens[0], {{1, 240, 320, 12, 12, true}});

    // The top level's 1 x 1 size must show up in neither screen, because each section describes
    // its own modes. AUTOCLEAR above the sections still reaches screen 1.
    const wsini_settings two = read("AUTOCLEAR 0\nSCR_WIDTH1 1\nSCR_HEIGHT1 1\n[SCREEN0]\nSCR_WIDTH1 240\n"
                                    "SCR_HEIGHT1 320\n[SCREEN1]\nSCR_WIDTH1 128\nSCR_HEIGHT1 128\n",
        epoc94);
    ASSERT_EQ(two.screens.size(), 2u);
    EXPECT_EQ(two.screens[1].screen_number, 1);
    EXPECT_FALSE(two.screens[1].auto_clear);
    expect_modes(two.screens[0], {{1, 240, 320, 12, 12, true}});
    expect_modes(two.screens[1], {{1, 128, 128, 12, 12, true}});

    // A key named SCREEN0 is no section: the top level describes screen 0.
    const wsini_settings keyed = read("SCREEN0 1\nSCR_WIDTH1 240\nSCR_HEIGHT1 320\n", epoc94);
    ASSERT_EQ(keyed.screens.size(), 1u);
    expect_modes(keyed.screens[0], {{1, 240, 320, 12, 12, true}});

    // A value that is no number turns the setting off, and a number other than 1 can turn it on.
    EXPECT_FALSE(read("AUTOCLEAR abc\n", epoc94).screens[0].auto_clear);
    EXPECT_TRUE(read("AUTOCLEAR 2\n", epoc94).screens[0].auto_clear);

    // An empty file leaves the size wholly to default_screen_size. With true as the first
    // argument, the second decides between 640 x 200 and 640 x 320.
    expect_modes(read("", epoc94, default_screen_size(true, std::nullopt)).screens[0], {{1, 640, 200, 12, 12, true}});
    expect_modes(read("", epoc94, default_screen_size(true, 0x101FBE09)).screens[0], {{1, 640, 320, 12, 12, true}});
    expect_modes(read("", epoc94, default_screen_size(false, 0x101FBE08)).screens[0], {{1, 176, 208, 12, 12, true}});
}

TEST(wsini, hardware_states) {
    // State 2 has neither key, so the list ends after state 1 and state 3's key is not used.
    // States from the file also replace the one epoc91 would add: state 0 has the modes 1 and 2,
    // not 1 and 1.
    const screen_config config = read("S60_HWSTATE_SCREENMODE0 1\nS60_HWSTATE_ALT_SCREENMODE0 2\n"
                                      "S60_HWSTATE_ALT_SCREENMODE1 3\nS60_HWSTATE_SCREENMODE3 4\n",
        epoc91)
                                     .screens[0];
    ASSERT_EQ(config.hardware_states.size(), 2u);
    EXPECT_EQ(config.hardware_states[0].screen_mode, 1);
    EXPECT_EQ(config.hardware_states[0].alt_screen_mode, 2);
    EXPECT_EQ(config.hardware_states[1].state_number, 1);
    // One key is enough for a state to count; the missing screen mode reads as 0.
    EXPECT_EQ(config.hardware_states[1].screen_mode, 0);
    EXPECT_EQ(config.hardware_states[1].alt_screen_mode, 3);
}

}  // namespace
