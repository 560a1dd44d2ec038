// The screen: mode switches and what they abort and tell, rotation requests, the callback slot
// lists, frame pacing and counting on a driven clock, scan-line widths, scale factors, display
// settings and the driver objects it releases.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/app_settings.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_group.h"
#include "support/recording_graphics_driver.h"
#include "support/screen_modes.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::make_screen_mode;

namespace {

// Records what a mode switch asks for, in order.
struct recording_hooks : screen_mode_hooks {
    // The mode-change callback registered in the test pushes into this list too, so one comparison
    // checks the order of hooks and callbacks together.
    std::vector<std::string> calls;
    void abort_all_dsas(screen &, std::int32_t reason) override { calls.push_back("abort " + std::to_string(reason)); }
    void resize_and_redraw(screen &) override { calls.push_back("redraw"); }
    void recalculate_visible_regions(screen &) override { calls.push_back("regions"); }
    void send_screen_change_events(screen &) override { calls.push_back("screen change"); }
};

}  // namespace

// Each case compares the full call list, so a reordered or extra step fails. A display-mode change
// aborts with reason 2 before the redraw, while a size change aborts with reason 3 after the
// screen-change events. Both end by recalculating the visible regions.
TEST(screen, mode_switches_abort_and_notify_by_what_changed) {
    struct switch_case {
        const char *name;
        std::int32_t index;
        std::vector<std::string> expected;
    };
    // Mode 0 is current: 176x208 in display mode 12.
    const switch_case cases[] = {
        {"same index", 0, {"redraw"}},
        {"same size and display mode", 1, {"redraw", "mode change from 0", "screen change"}},
        {"other size", 2, {"redraw", "mode change from 0", "screen change", "abort 3", "regions"}},
        {"other display mode", 3, {"abort 2", "redraw", "mode change from 0", "screen change", "regions"}},
        {"not usable", 4, {}},
        {"past the end", 5, {}},
        {"negative", -1, {}},
    };
    // Mode 2 swaps width and height, mode 3 differs from mode 0 in display mode alone, and mode 4
    // carries a final false, which makes it the unusable one.
    screen_config config;
    config.modes = {make_screen_mode({176, 208}, 12), make_screen_mode({176, 208}, 12),
        make_screen_mode({208, 176}, 12, 90), make_screen_mode({176, 208}, 11),
        make_screen_mode({320, 240}, 12, 0, false)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, because a switch changes the mode index, display mode and
        // flags that the next case expects at their starting values.
        screen scr(0, config, false);
        recording_hooks hooks;
        scr.hooks = &hooks;
        scr.add_screen_mode_change_callback(&hooks, [](void *data, screen *, std::int32_t previous) {
            static_cast<recording_hooks *>(data)->calls.push_back("mode change from " + std::to_string(previous));
        });
        scr.set_screen_mode(c.index);
        EXPECT_EQ(hooks.calls, c.expected);
        // Selecting index 0 redraws but is no switch, and a refused index leaves mode 0 and its
        // display mode in place.
        const bool switched = c.index >= 1 && c.index <= 3;
        EXPECT_EQ(scr.current_mode_index, switched ? c.index : 0);
        EXPECT_EQ(scr.display_mode, switched ? config.modes[c.index].display_mode : 12);
        // The recording hook recalculates nothing, so the flag is still set after the call. It is
        // expected in the two cases whose list ends in "regions".
        EXPECT_EQ((scr.flags & screen_flag_visible_regions_stale) != 0, c.index == 2 || c.index == 3);
    }
}

TEST(screen, rotation_requests_switch_modes_unless_the_host_rotates) {
    screen_config config;
    config.modes = {make_screen_mode({176, 208}, 12), make_screen_mode({208, 176}, 12, 270)};
    screen scr(0, config, false);
    EXPECT_TRUE(scr.flags & screen_flag_host_rotation);
    // Host rotation is on from construction, so the request is just stored as the display rotation
    // and the mode index stays put.
    scr.set_rotation(90);
    EXPECT_EQ(scr.display_rotation, 90);
    EXPECT_EQ(scr.current_mode_index, 0);
    scr.set_host_rotation(false);
    scr.set_rotation(180);  // no such mode
    // Neither mode is rotated by 180, so the request changes nothing and the 90 stored earlier
    // survives.
    EXPECT_EQ(scr.display_rotation, 90);
    scr.set_rotation(270);
    // Mode 1 carries the 270 degrees itself. The display rotation goes back to 0, or the picture
    // would be turned twice.
    EXPECT_EQ(scr.display_rotation, 0);
    EXPECT_EQ(scr.current_mode_index, 1);
    scr.display_rotation = 180;
    // Handing rotation to the host discards whatever display rotation was left over, here 180.
    scr.set_host_rotation(true);
    EXPECT_EQ(scr.display_rotation, 0);
}

TEST(screen, callback_ids_are_reused_after_removal) {
    screen_config config;
    config.modes = {make_screen_mode({176, 208}, 12)};
    screen scr(0, config, false);
    std::vector<int> fired;
    // The tag is captured by value while the list arrives through the data pointer, so each
    // registration can be recognised in the firing order.
    auto add = [&](int tag) {
        return scr.add_screen_redraw_callback(&fired, [tag](void *data, screen *, bool) {
            static_cast<std::vector<int> *>(data)->push_back(tag);
        });
    };
    EXPECT_EQ(add(1), 1u);
    EXPECT_EQ(add(2), 2u);
    EXPECT_EQ(add(3), 3u);
    EXPECT_TRUE(scr.remove_screen_redraw_callback(2));
    EXPECT_FALSE(scr.remove_screen_redraw_callback(4));
    // Ids start at 1, so 0 names no slot and is refused just like 4, which was not handed out.
    EXPECT_FALSE(scr.remove_screen_redraw_callback(0));
    scr.fire_screen_redraw_callbacks(false);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    // The freed slot is taken before the list grows: the new callback gets id 2, not 4.
    EXPECT_EQ(add(4), 2u);
    fired.clear();
    scr.fire_screen_redraw_callbacks(false);
    // Firing follows the slots and not the time of registration, so tag 4 runs between 1 and 3.
    EXPECT_EQ(fired, (std::vector<int>{1, 4, 3}));
    // Each kind of callback has its own id space: id 1 is live in the redraw list but names
    // nothing in the other two.
    EXPECT_FALSE(scr.remove_focus_change_callback(1));
    EXPECT_FALSE(scr.remove_screen_mode_change_callback(1));
}

TEST(screen, frame_pacing_and_counting_follow_the_clock) {
    screen_config config;
    config.modes = {make_screen_mode({176, 208}, 12)};
    screen scr(0, config, false);
    std::uint64_t now = 1'000'000;
    // The lambda reads the local by reference, so changing now moves the screen's clock without
    // any waiting.
    scr.steady_now = [&] { return now; };
    EXPECT_EQ(scr.get_frame_wait_time(), 0u);  // sets the grid
    now += 5000;
    // A frame lasts 16,666 units, a sixtieth of 1,000,000. The next one is due at 1,016,666, and
    // 1,016,666 - 1,005,000 = 11,666.
    EXPECT_EQ(scr.get_frame_wait_time(), 11666u);
    now += 3000;  // still before the next frame
    // Asking early must not push the due time back: it is still 1,016,666, and 1,016,666 -
    // 1,008,000 = 8,666.
    EXPECT_EQ(scr.get_frame_wait_time(), 8666u);
    // 40,000 past the frame due at 1,016,666: snaps to the boundary before now.
    now = 1'016'666 + 40'000;
    EXPECT_EQ(scr.get_frame_wait_time(), 0u);
    // The delay of 40,000 holds two whole frames of 16,666, so the due time becomes 1,049,998.
    // Staying on the grid keeps later frames in phase, and skipping whole frames avoids a burst to
    // catch up.
    EXPECT_EQ(scr.next_frame_time, 1'016'666u + 2 * 16'666u);
    // Rate 0 schedules at once, however often it is asked.
    scr.refresh_rate = 0;
    // With rate 0 there is no frame length to divide out, so the due time has to follow the clock
    // on each call.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(scr.get_frame_wait_time(), 0u);
        EXPECT_EQ(scr.next_frame_time, now);
        now += 10;
    }
    now = 5'000'000;
    for (int i = 0; i < 3; i++) {
        scr.fire_screen_redraw_callbacks(true);
    }
    // Passing false runs the callbacks without counting a frame, which is why the period below
    // closes at 3 and not 4.
    scr.fire_screen_redraw_callbacks(false);
    now += 1'000'000;
    // This frame comes 1,000,000 units later: it closes the old period at 3 and is itself the
    // first frame of the new one.
    scr.fire_screen_redraw_callbacks(true);
    EXPECT_EQ(scr.last_fps, 3u);
    EXPECT_EQ(scr.frames_in_period, 1u);
}

TEST(screen, scan_line_widths) {
    screen_config config;
    config.modes = {make_screen_mode({170, 208}, 12)};
    screen narrow(0, config, false);
    narrow.flags |= screen_flag_newer_layout;
    // 170 pixels at 4 bytes make 680 bytes, which are padded to 704, the line length of 176
    // pixels.
    EXPECT_EQ(narrow.get_byte_width_for_mode(), 704u);
    config.modes = {make_screen_mode({176, 208}, 12)};
    screen padded(0, config, false);
    padded.flags |= screen_flag_newer_layout;
    // The minimum width wins over the narrower mode: 256 * 4 = 1024 bytes, where 176 pixels would
    // need 704.
    padded.min_framebuffer_width = 256;
    EXPECT_EQ(padded.get_byte_width_for_mode(), 1024u);
}

namespace {

std::vector<vec2> resizes(const test::recording_graphics_driver &driver) {
    std::vector<vec2> out;
    for (const auto &c : driver.commands) {
        // The opcode has to be checked first, because it decides which payload type the command's
        // bytes may be read as.
        if (c.opcode == drivers::opcode_resize_bitmap) {
            out.push_back(drivers::read_payload<drivers::payload::resize_bitmap>(c).new_size);
        }
    }
    return out;
}

}  // namespace

TEST(screen, scale_factors_resize_the_texture_once_per_change) {
    screen_config config;
    config.modes = {make_screen_mode({175, 208}, 12)};
    screen scr(0, config, false);
    test::recording_graphics_driver driver;
    // Without a texture only the scale is kept.
    scr.set_texture_scale(&driver, 2.0f);
    EXPECT_TRUE(driver.commands.empty());
    EXPECT_EQ(scr.texture_scale, 2.0f);
    // The handle is made up. The recording driver notes commands, so no real bitmap has to exist
    // behind it.
    scr.screen_texture = drivers::bitmap_handle_bit | 7;
    // The texture follows the smaller factor, truncated; never below 1.
    scr.set_scale_factor(&driver, 1.5f, 3.0f);
    EXPECT_EQ(scr.scale_x, 1.5f);
    EXPECT_EQ(scr.scale_y, 3.0f);
    EXPECT_EQ(scr.texture_scale, 1.5f);
    EXPECT_TRUE(scr.flags & screen_flag_full_redraw);
    scr.set_scale_factor(&driver, 1.5f, 2.0f);
    scr.set_scale_factor(&driver, 0.5f, 0.5f);
    // While the frontend upscales, the texture stays at 1.
    scr.flags |= screen_flag_upscale_method;
    scr.set_scale_factor(&driver, 4.0f, 4.0f);
    // Four scale calls give two resizes. The first goes to 175 * 1.5 = 262.5, cut to 262, by 208 *
    // 1.5 = 312. The second keeps 1.5 as the smaller factor, the third is raised from 0.5 to 1,
    // and the fourth finds the texture at 1 already.
    EXPECT_EQ(resizes(driver), (std::vector<vec2>{{262, 312}, {175, 208}}));
    EXPECT_EQ(scr.texture_scale, 1.0f);
}

TEST(screen, display_settings_are_saved_and_applied) {
    screen_config config;
    config.modes = {make_screen_mode({176, 208}, 12), make_screen_mode({208, 176}, 12, 90),
        make_screen_mode({176, 208}, 12, 0, false)};
    screen scr(0, config, false);
    test::recording_graphics_driver driver;
    driver.upscale_shader = "Default";
    scr.refresh_rate = 30;
    scr.upscale = 3.0f;
    scr.flags |= screen_flag_upscale_method;
    config::app_setting saved;
    scr.save_display_settings(nullptr, saved);
    EXPECT_EQ(saved.fps, 30u);
    EXPECT_EQ(saved.screen_mode, 0);
    EXPECT_EQ(saved.screen_upscale, 3.0f);
    EXPECT_EQ(saved.screen_upscale_method, 1u);
    // The shader name comes from the driver, so saving without one yields an empty path.
    EXPECT_EQ(saved.filter_shader_path, "");
    scr.save_display_settings(&driver, saved);
    EXPECT_EQ(saved.filter_shader_path, "Default");

    // Without a server the mode stays; fps keeps its low 8 bits.
    config::app_setting record;
    record.fps = 256 + 25;
    record.screen_mode = 1;
    record.screen_upscale = 2.0f;
    record.screen_upscale_method = 0;
    record.filter_shader_path = "crt";
    // The record asks for mode 1, but a mode change needs the server, which is null here. The
    // other settings still apply.
    scr.apply_display_settings(nullptr, record, nullptr);
    EXPECT_EQ(scr.current_mode_index, 0);
    // 256 + 25 = 281, whose low 8 bits are 25.
    EXPECT_EQ(scr.refresh_rate, 25);
    EXPECT_EQ(scr.upscale, 2.0f);
    EXPECT_FALSE(scr.flags & screen_flag_upscale_method);
    EXPECT_EQ(driver.upscale_shader, "Default");

    // Upscaling without a driver: the texture scale is set, not resized.
    scr.screen_texture = drivers::bitmap_handle_bit | 3;
    scr.texture_scale = 2.0f;
    record.screen_upscale_method = 1;
    scr.apply_display_settings(nullptr, record, nullptr);
    EXPECT_EQ(scr.texture_scale, 1.0f);
    EXPECT_TRUE(driver.commands.empty());
    EXPECT_TRUE(scr.flags & screen_flag_upscale_method);
    // With a driver the texture is resized and the shader chosen.
    scr.texture_scale = 2.0f;
    // The scale was put back to 2 so that this call has a change to make. At 1 already, no resize
    // would be sent.
    scr.apply_display_settings(&driver, record, nullptr);
    EXPECT_EQ(resizes(driver), (std::vector<vec2>{{176, 208}}));
    EXPECT_EQ(driver.upscale_shader, "crt");
}

TEST(screen, driver_objects_colours_and_the_first_group) {
    screen_config config;
    config.modes = {make_screen_mode({176, 208}, 12), make_screen_mode({176, 208}, 4)};
    screen scr(0, config, false);
    test::recording_graphics_driver driver;
    scr.release_driver_objects(&driver);
    EXPECT_TRUE(driver.destroyed().empty());
    scr.screen_texture = drivers::bitmap_handle_bit | 1;
    scr.direct_framebuffer_bitmap = drivers::bitmap_handle_bit | 2;
    scr.release_driver_objects(&driver);
    // The direct framebuffer bitmap is destroyed before the screen texture, and the comparison
    // depends on that order.
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{scr.direct_framebuffer_bitmap, scr.screen_texture}));
    // This release leaves the handles in the screen, unlike the single release below. The test
    // relies on it to release the same bitmap again.
    EXPECT_NE(scr.screen_texture, 0u);
    driver.commands.clear();
    scr.release_direct_framebuffer_bitmap(&driver);
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{drivers::bitmap_handle_bit | 2}));
    // The handle is zeroed after the destroy, so the second release sends nothing and the count
    // stays at 1.
    EXPECT_EQ(scr.direct_framebuffer_bitmap, 0u);
    scr.release_direct_framebuffer_bitmap(&driver);
    EXPECT_EQ(driver.destroyed().size(), 1u);

    // The pair holds colours first and greys second: display mode 12 gives 2^24 colours and no
    // greys, display mode 4 gives 256 greys and no colours.
    EXPECT_EQ(scr.get_max_num_colors(), std::make_pair(16777216u, 0u));
    scr.set_screen_mode(1);
    EXPECT_EQ(scr.get_max_num_colors(), std::make_pair(0u, 256u));

    EXPECT_EQ(scr.first_window_group(), nullptr);
    // The third constructor argument decides whether the screen owns a clientless group. With
    // false, as above, the tree starts without a group.
    screen eka1(1, config, true);
    EXPECT_EQ(eka1.first_window_group(), eka1.clientless_group.get());
    EXPECT_TRUE(eka1.clientless_group->flags & window_flag_focusable);
    // A group without a client can hold the candidate's place but never the focus.
    EXPECT_EQ(eka1.update_focus(nullptr, nullptr), nullptr);
}

TEST(screen, the_server_releases_every_screens_driver_objects) {
    test::window_server_machine m;
    test::recording_graphics_driver driver;
    m.server->set_graphics_driver(&driver);
    screen *scr = m.server->get_screens();
    scr->screen_texture = drivers::bitmap_handle_bit | 4;
    // The server owns its screens, so scr dangles from here on. The handle is therefore spelled
    // out again below instead of being read from the screen.
    m.machine.kern->destroy(m.server);
    m.server = nullptr;
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{drivers::bitmap_handle_bit | 4}));
}
