// The guest video players against the real window server on a kernel machine: windows
// registered through real sessions, the surface attached to them as background (screen flag
// 0x40) or overlay, the background saved and restored, geometry, rotation and crop in the
// window's placement, and the done notification while the kernel lock is contended. The
// dispatch rows on a started system: handles, creation modes and the refusals of bad input.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <filesystem>
#include <thread>

#include "dispatch/video/video_calls.h"
#include "dispatch/video/video_player.h"
#include "dispatch_fixture.h"
#include "kernel/kernel.h"
#include "support/command_output.h"
#include "support/test_canvas.h"

using namespace ulmaro;

namespace {

std::filesystem::path video_clip() {
    const std::filesystem::path folder = std::filesystem::path(ULMARO_BINARY_DIR) / "test_video_calls";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "clip.mp4";
    // Tests run in processes of their own, several at once: the clip is written under a name of
    // this process's and renamed, so no test opens another's half-written file.
    if (!std::filesystem::exists(path)) {
        const std::filesystem::path partial = folder / (std::to_string(getpid()) + ".clip.mp4");
        test::command_output(test::shell_quoted(ULMARO_FFMPEG) +
                             " -hide_banner -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=15:duration=1"
                             " -c:v mpeg4 -f mp4 " + test::shell_quoted(partial.string()));
        std::filesystem::rename(partial, path);
    }
    return path;
}

// A clock that moves only when the player sleeps, so that a clip plays out at once.
drivers::video_clock instant_clock() {
    auto now = std::make_shared<std::atomic<std::uint64_t>>(1);
    return {[now] { return now->load(); }, [now](std::uint64_t us) { *now += us; }};
}

struct posting_world {
    posting_world() {
        session_handle = world.m.machine.kern->add_handle_for_thread(world.m.thr, world.session, kernel::owner_process);
    }
    kernel_system &kern() { return *world.m.machine.kern; }
    std::shared_ptr<dispatch::epoc_video_player> make_player(bool restore = true) {
        return std::make_shared<dispatch::epoc_video_player>(&kern(), nullptr, world.m.server, nullptr, restore,
            instant_clock());
    }
    // Play and close run as the dispatch calls do, with the kernel lock held.
    void play(dispatch::epoc_video_player &player) {
        const std::lock_guard guard(kern().lock());
        player.play(nullptr);
    }
    void close(dispatch::epoc_video_player &player) {
        player.stop_driver();
        player.close();
    }
    test::test_canvas *window(std::uint32_t *handle, epoc::canvas_kind kind = epoc::canvas_kind::blank) {
        auto owned = std::make_unique<test::test_canvas>(world.client, world.scr, world.top.get(), 0x100, kind);
        test::test_canvas *made = owned.get();
        *handle = world.add(std::move(owned));
        return made;
    }

    test::canvas_world world;
    std::uint32_t session_handle = 0;
};

}  // namespace

TEST(video_posting_test, windows_register_once_per_player_and_free_their_ids) {
    posting_world w;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t bitmap = 0;
    test::test_canvas *a = w.window(&first);
    w.window(&second);
    w.window(&bitmap, epoc::canvas_kind::bitmap_backed);
    auto player = w.make_player();
    auto other = w.make_player();

    EXPECT_EQ(player->add_posting_target(w.session_handle, first), 1);
    EXPECT_EQ(player->add_posting_target(w.session_handle, first), -8);
    EXPECT_EQ(other->add_posting_target(w.session_handle, first), 1);
    EXPECT_EQ(player->add_posting_target(w.session_handle, bitmap), -8);
    EXPECT_EQ(player->add_posting_target(w.session_handle, 0x7777), -8);
    EXPECT_EQ(player->add_posting_target(0x1234, second), -8);
    EXPECT_EQ(player->add_posting_target(w.session_handle, second), 2);
    EXPECT_EQ(std::count(a->observers.begin(), a->observers.end(), player.get()), 1);

    // The destroyed window's slot is free, and the next window takes its id.
    w.world.client->delete_object(first);
    EXPECT_EQ(player->targets()[0].window, nullptr);
    EXPECT_EQ(other->targets()[0].window, nullptr);
    std::uint32_t third = 0;
    w.window(&third);
    EXPECT_EQ(player->add_posting_target(w.session_handle, third), 1);

    // Removing a target leaves the window's observers; ids that name no slot do nothing.
    test::test_canvas *b = static_cast<test::test_canvas *>(player->targets()[1].window);
    player->remove_posting_target(2);
    player->remove_posting_target(0);
    player->remove_posting_target(9);
    EXPECT_EQ(std::count(b->observers.begin(), b->observers.end(), player.get()), 0);
    EXPECT_EQ(player->targets()[1].window, nullptr);
}

// With screen flag 0x40 the surface goes into the background slot; a player that restores
// backgrounds puts the window's old one back, with its placement, on close and on removal,
// unless another surface replaced the player's meanwhile. Without the flag it is an overlay.
TEST(video_posting_test, background_is_saved_and_restored) {
    struct restore_case {
        bool restore;
        bool replaced;
        bool remove_instead_of_close;
    };
    for (const restore_case c : {restore_case{true, false, false}, restore_case{true, false, true},
             restore_case{false, false, false}, restore_case{true, true, false}}) {
        posting_world w;
        w.world.scr->flags |= epoc::screen_flag_newer_layout;
        std::uint32_t handle = 0;
        test::test_canvas *win = w.window(&handle);
        auto old_background = std::make_shared<epoc::window_surface>();
        epoc::surface_placement old_placement;
        old_placement.extent = rect(1, 2, 30, 40);
        old_placement.rotation = 90;
        {
            const std::lock_guard guard(w.world.scr->screen_mutex);
            win->attach_surface(old_background, old_placement, false);
        }
        auto player = w.make_player(c.restore);
        ASSERT_EQ(player->add_posting_target(w.session_handle, handle), 1);
        EXPECT_EQ(win->background_surface.surface, old_background);
        w.play(*player);
        EXPECT_EQ(win->background_surface.surface, player->get_surface());
        EXPECT_TRUE(win->overlay_surface.empty());
        auto replacement = std::make_shared<epoc::window_surface>();
        if (c.replaced) {
            const std::lock_guard guard(w.world.scr->screen_mutex);
            win->attach_surface(replacement, {}, false);
        }
        if (c.remove_instead_of_close) {
            player->stop_driver();
            player->remove_posting_target(1);
        } else {
            w.close(*player);
        }
        if (c.replaced) {
            EXPECT_EQ(win->background_surface.surface, replacement);
        } else if (c.restore) {
            EXPECT_EQ(win->background_surface.surface, old_background);
            EXPECT_EQ(win->background_surface.placement.extent, old_placement.extent);
            EXPECT_EQ(win->background_surface.placement.rotation, 90);
        } else {
            EXPECT_TRUE(win->background_surface.empty());
        }
    }

    posting_world w;
    std::uint32_t handle = 0;
    test::test_canvas *win = w.window(&handle);
    auto player = w.make_player();
    ASSERT_EQ(player->add_posting_target(w.session_handle, handle), 1);
    w.play(*player);
    EXPECT_EQ(win->overlay_surface.surface, player->get_surface());
    EXPECT_TRUE(win->background_surface.empty());
    w.close(*player);
    EXPECT_TRUE(win->overlay_surface.empty());
}

// Geometry, rotation and crop set before play take effect at the attach; later changes reach
// the window's placement at once.
TEST(video_posting_test, placement_follows_geometry_rotation_and_crop) {
    posting_world w;
    std::uint32_t handle = 0;
    test::test_canvas *win = w.window(&handle);
    auto player = w.make_player();
    ASSERT_EQ(player->add_posting_target(w.session_handle, handle), 1);
    EXPECT_EQ(player->set_target_geometry(1, rect(5, 6, 70, 80), rect(0, 0, 60, 50)), 0);
    EXPECT_EQ(player->set_target_geometry(1, rect(5, 6, -1, 80), rect(0, 0, 60, 50)), -6);
    EXPECT_EQ(player->set_target_geometry(2, rect(5, 6, 70, 80), rect(0, 0, 60, 50)), -8);
    EXPECT_EQ(player->set_crop(rect(2, 3, 40, 30)), 0);
    EXPECT_EQ(player->set_crop(rect(-1, 3, 40, 30)), -6);
    player->set_rotation(1);
    w.play(*player);
    const epoc::surface_placement &placed = win->overlay_surface.placement;
    EXPECT_EQ(placed.extent, rect(5, 6, 70, 80));
    EXPECT_EQ(placed.clip, rect(0, 0, 60, 50));
    EXPECT_EQ(placed.viewport, rect(2, 3, 40, 30));
    EXPECT_EQ(placed.rotation, 90);
    EXPECT_FALSE(placed.caller_rotation);

    // The player-wide rotation is limited to 0..3 quarter turns.
    for (const auto &[value, degrees] : {std::pair{-1, 0}, std::pair{5, 270}, std::pair{2, 180}, std::pair{3, 270}}) {
        player->set_rotation(value);
        EXPECT_EQ(win->overlay_surface.placement.rotation, degrees) << value;
    }
    // One target's rotation: 0..3 only, as unsigned.
    EXPECT_EQ(player->set_target_rotation(1, 4), -6);
    EXPECT_EQ(player->set_target_rotation(1, -1), -6);
    EXPECT_EQ(player->set_target_rotation(3, 1), -8);
    EXPECT_EQ(player->set_target_rotation(1, 1), 0);
    EXPECT_EQ(win->overlay_surface.placement.rotation, 90);
    EXPECT_EQ(player->rotation(), 3);

    // A crop of no size removes the crop.
    EXPECT_EQ(player->set_crop(rect(4, 4, 0, 0)), 0);
    EXPECT_FALSE(win->overlay_surface.placement.viewport.has_value());

    // A target added while attached is attached at once, with the player's crop and rotation.
    std::uint32_t second = 0;
    test::test_canvas *late = w.window(&second);
    EXPECT_EQ(player->add_posting_target(w.session_handle, second), 2);
    EXPECT_EQ(late->overlay_surface.surface, player->get_surface());
    EXPECT_EQ(late->overlay_surface.placement.rotation, 270);
    w.close(*player);
}

// The done callback waits for the kernel lock; destroying the player as 0x88 does (the kernel
// lock let go around the stop) finishes, and the guest's request completes with 0.
TEST(video_posting_test, destroying_a_player_whose_done_callback_waits_does_not_deadlock) {
    posting_world w;
    auto player = w.make_player();
    ASSERT_TRUE(player->driver()->open_file(video_clip().string()));
    test::status_page page(w.world.m.machine, w.world.m.pr);
    const std::uint32_t sts = page.pending(0);
    std::unique_lock lock(w.kern().lock());
    ASSERT_EQ(player->set_done_notify(sts, w.world.m.thr), 0);
    EXPECT_EQ(player->set_done_notify(sts, w.world.m.thr), -14);
    player->play(nullptr);
    // The clip plays out at once on its clock; its done callback then waits for our lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player->driver()->position() < 900'000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(page.status(0), epoc::status_pending);
    lock.unlock();
    player->stop_driver();
    lock.lock();
    player.reset();
    EXPECT_EQ(page.status(0), 0);
}

namespace {

// A clock whose sleeps wait while the gate is shut, unless a permit lets one through, so that a
// test can hold the decode thread after a given picture.
struct gated_clock {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int permits = 0;
    std::atomic<std::uint64_t> now{1};

    drivers::video_clock make() {
        return {[this] { return now.load(); },
            [this](std::uint64_t us) {
                now += us;
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return open || permits > 0; });
                if (!open) {
                    permits--;
                }
            }};
    }
    void set(bool value) {
        {
            const std::lock_guard guard(mutex);
            open = value;
            permits = 0;
        }
        changed.notify_all();
    }
    void permit(int count) {
        {
            const std::lock_guard guard(mutex);
            permits += count;
        }
        changed.notify_all();
    }
};

}  // namespace

// A play without range starts at 0 after the clip ran to its end and after a stop, and resumes
// after a pause.
TEST(video_posting_test, play_starts_over_after_the_end_and_resumes_after_a_pause) {
    posting_world w;
    gated_clock clock;
    auto player = std::make_shared<dispatch::epoc_video_player>(&w.kern(), nullptr, w.world.m.server, nullptr, true,
        clock.make());
    // A failed check returns with the gate shut: it opens before the player joins its thread.
    const std::unique_ptr<gated_clock, void (*)(gated_clock *)> opener(&clock, [](gated_clock *c) { c->set(true); });
    ASSERT_TRUE(player->driver()->open_file(video_clip().string()));
    test::status_page page(w.world.m.machine, w.world.m.pr);
    auto wait_until = [&](const std::function<bool()> &condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    };
    // The done callback writes the status under the kernel lock: it is read under it too.
    auto completed = [&] {
        const std::lock_guard guard(w.kern().lock());
        return page.status(0) == 0;
    };
    {
        const std::lock_guard guard(w.kern().lock());
        ASSERT_EQ(player->set_done_notify(page.pending(0), w.world.m.thr), 0);
        player->play(nullptr);
    }
    ASSERT_TRUE(wait_until(completed));
    EXPECT_GT(player->driver()->position(), 900'000u);

    // Held at its second picture: the play began at 0, not where the last one ended.
    clock.set(false);
    {
        const std::lock_guard guard(w.kern().lock());
        player->play(nullptr);
    }
    ASSERT_TRUE(wait_until([&] { return player->driver()->position() > 0; }));
    EXPECT_LT(player->driver()->position(), 100'000u);
    // Seven pictures further, then a pause: its stop must get the held thread through its sleep.
    clock.permit(7);
    ASSERT_TRUE(wait_until([&] { return player->driver()->position() >= 7 * 66'666; }));
    // Permits go one at a time, once the pausing thread runs and well spaced, so that the
    // decoder meets the stop within a picture or two even on a loaded machine (the clip has
    // seven more before its end).
    std::atomic<bool> pausing_started{false};
    std::atomic<bool> paused{false};
    std::thread pausing([&] {
        pausing_started = true;
        player->pause();
        paused = true;
    });
    while (!pausing_started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!paused) {
        clock.permit(1);
        for (int step = 0; step < 50 && !paused; step++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    pausing.join();
    const std::uint64_t paused_at = player->driver()->position();
    EXPECT_LT(paused_at, 900'000u);

    clock.set(false);
    {
        const std::lock_guard guard(w.kern().lock());
        player->play(nullptr);
    }
    ASSERT_TRUE(wait_until([&] { return player->driver()->position() > paused_at; }));
    EXPECT_LT(player->driver()->position(), paused_at + 200'000);
    clock.set(true);
    player->stop_driver();
    player->set_position(0);
    clock.set(false);
    {
        const std::lock_guard guard(w.kern().lock());
        player->play(nullptr);
    }
    ASSERT_TRUE(wait_until([&] { return player->driver()->position() > 0; }));
    EXPECT_LT(player->driver()->position(), 100'000u);
    clock.set(true);
    player->stop_driver();
}

namespace {

struct video_calls_test : testing::Test {
    test::dispatch_machine m{"video_calls", epoc94, true};
    ulmaro::system *sys() { return m.sys(); }
    // Runs a call as the dispatcher does, under the kernel lock.
    template <typename F>
    auto locked(F &&f) {
        const std::lock_guard guard(m.kern().lock());
        return f();
    }
};

}  // namespace

TEST_F(video_calls_test, handles_and_creation_modes) {
    for (const std::uint32_t mode : {0u, 3u}) {
        EXPECT_EQ(dispatch::evideo_player_create_ex(sys(), 0x98, mode).address, 0u);
    }
    EXPECT_TRUE(m.d->video_players.empty());
    const std::uint32_t first = dispatch::evideo_player_create_ex(sys(), 0x98, 2).address;
    const std::uint32_t second = dispatch::evideo_player_create(sys(), 0x80).address;
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(locked([&] { return dispatch::evideo_player_destroy(sys(), 0x88, first); }), 1);
    EXPECT_EQ(locked([&] { return dispatch::evideo_player_destroy(sys(), 0x88, 0); }), 0);
    EXPECT_EQ(locked([&] { return dispatch::evideo_player_destroy(sys(), 0x88, first); }), 0);
    EXPECT_EQ(dispatch::evideo_player_get_volume(sys(), 0x93, first), -8);
    EXPECT_EQ(dispatch::evideo_player_get_volume(sys(), 0x93, 9), -8);
    EXPECT_EQ(dispatch::evideo_player_create_ex(sys(), 0x98, 1).address, first);

    EXPECT_EQ(dispatch::evideo_player_max_volume(sys(), 0x92, second), 10);
    EXPECT_EQ(dispatch::evideo_player_set_volume(sys(), 0x94, second, 3), 0);
    EXPECT_EQ(dispatch::evideo_player_get_volume(sys(), 0x93, second), 3);
}

// Null pointers are refused without touching memory; sizes and surface ids wait for a picture
// size; a second notification is refused and a cancel completes the first with -3.
TEST_F(video_calls_test, refusals_of_bad_input) {
    const std::uint32_t h = dispatch::evideo_player_create(sys(), 0x80).address;
    EXPECT_EQ(dispatch::evideo_player_open_file(sys(), 0x83, h, {}), -6);
    EXPECT_EQ(dispatch::evideo_player_get_position(sys(), 0x90, h, {}), -6);
    EXPECT_EQ(dispatch::evideo_player_get_duration(sys(), 0x91, h, {}), -6);
    EXPECT_EQ(locked([&] { return dispatch::evideo_player_set_position(sys(), 0x8f, h, {}); }), -6);
    EXPECT_EQ(dispatch::evideo_player_set_display_window_geometry(sys(), 0x97, h, 1, {}), -6);
    EXPECT_EQ(dispatch::evideo_player_set_crop_region(sys(), 0x99, h, {}), -6);
    EXPECT_EQ(dispatch::evideo_player_set_display_rect(sys(), 0x82, h, 1, {}), -6);
    const guest_span<vec2> size = m.put(0x60, vec2{7, 7});
    EXPECT_EQ(dispatch::evideo_player_get_video_size(sys(), 0x9a, h, size), -18);
    EXPECT_EQ(size.read(), vec2(7, 7));
    EXPECT_EQ(dispatch::evideo_player_get_video_size(sys(), 0x9a, h, {}), -6);
    EXPECT_EQ(dispatch::evideo_player_get_surface_id(sys(), 0x9c, h, m.at<std::uint32_t>(0x60)), -18);
    EXPECT_EQ(dispatch::evideo_player_get_surface_id(sys(), 0x9c, h, {}), -6);
    // The four id words and the range's two times are checked whole: the last of them past the
    // process's data refuses the call and nothing is written.
    m.put(0x3FF0, std::uint64_t{0xAAAAAAAAAAAAAAAAull});
    m.put(0x3FF8, std::uint64_t{0xAAAAAAAAAAAAAAAAull});
    EXPECT_EQ(dispatch::evideo_player_get_surface_id(sys(), 0x9c, h, m.at<std::uint32_t>(0x3FF4)), -6);
    EXPECT_EQ(dispatch::evideo_player_play(sys(), 0x85, h, m.at<std::uint64_t>(0x3FF8)), -6);
    EXPECT_EQ(m.at<std::uint64_t>(0x3FF0).read(), 0xAAAAAAAAAAAAAAAAull);
    EXPECT_EQ(m.at<std::uint64_t>(0x3FF8).read(), 0xAAAAAAAAAAAAAAAAull);
    EXPECT_EQ(dispatch::evideo_player_set_crop_region(sys(), 0x99, h, m.put(0x60, dispatch::video_rect{1, 1, 0, 5})),
        -6);

    const std::uint32_t sts = m.pending_status(0x40);
    locked([&] {
        EXPECT_EQ(dispatch::evideo_player_notify_done(sys(), 0x8c, h, dispatch::video_status(sts)), 0);
        EXPECT_EQ(dispatch::evideo_player_notify_done(sys(), 0x8c, h, dispatch::video_status(sts)), -14);
        EXPECT_EQ(dispatch::evideo_player_cancel_notify_done(sys(), 0x8d, h), 0);
        EXPECT_EQ(dispatch::evideo_player_cancel_notify_done(sys(), 0x8d, h), 0);
        return 0;
    });
    EXPECT_EQ(m.word(sts), -3);
}
