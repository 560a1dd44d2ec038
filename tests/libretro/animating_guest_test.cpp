// The emulator over the real system and its real window server, on a synthetic UIQ 3 device whose
// program animates a window over the whole screen, on llvmpipe through the libretro GL context:
// the host's picture moves, a lost context and a new one keep the guest's session, and the
// emulator is stopped while the guest animates, with the context lost first as a host does at an
// unload. The threads involved (emulator, time base, host) make this a test for the
// ThreadSanitizer run too.

#include "libretro/emulator.h"
#include "libretro/synthetic_device_folder.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <thread>
#include <vector>

namespace ulmaro::libretro {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr vec2 screen_size(176, 208);

struct an_animating_guest : ::testing::Test {
    synthetic_device_folder folder{"animating_guest", {log::log_class::frontend_cmdline}};
    test::headless_gl first_context{test::headless_gl::api::core, vec2(640, 640)};
    emulator emu;

    void SetUp() override {
        // Every GL call of the driver is checked for an error.
        setenv("ULMARO_GL_CHECK_ERRORS", "1", 1);
        ASSERT_EQ(folder.install(ULMARO_FRONTEND_ANIMATE_ELF), "Z:\\sys\\bin\\linshell.exe");
        emu.setup_system(folder.data.string());
        ASSERT_TRUE(emu.has_system());
    }
    void TearDown() override { emu.stop(); }

    static std::function<std::uint32_t()> framebuffer_of(test::headless_gl &gl) {
        const std::uint32_t fbo = gl.screen_framebuffer();
        return [fbo] { return fbo; };
    }
    template <typename P> bool eventually(P done) {
        const auto deadline = clock_type::now() + 60s;
        while (!done() && clock_type::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }
    // Frame calls, as a host makes them, until one shows a new frame; the host's picture then.
    std::vector<std::uint8_t> next_picture(test::headless_gl &gl) {
        const auto deadline = clock_type::now() + 60s;
        bool ready = false;
        while (!ready && clock_type::now() < deadline) {
            ready = emu.wait_for_frame() || (emu.needs_present() && emu.present_again());
            emu.hand_back_context();
            if (!ready) {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_TRUE(ready) << "no new frame came";
        return gl.read_screen();
    }
    // The share of the screen's pixels that differ between two pictures.
    static double changed_share(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b, vec2 gl_size) {
        int changed = 0;
        for (int y = 0; y < screen_size.y; y++) {
            for (int x = 0; x < screen_size.x; x++) {
                const std::size_t at = (static_cast<std::size_t>(y) * gl_size.x + x) * 4;
                changed += a[at] != b[at] || a[at + 1] != b[at + 1] || a[at + 2] != b[at + 2];
            }
        }
        return static_cast<double>(changed) / (screen_size.x * screen_size.y);
    }
};

TEST_F(an_animating_guest, moves_the_picture_keeps_its_session_across_a_lost_context_and_stops_while_it_draws) {
    ASSERT_TRUE(emu.start(framebuffer_of(first_context)));
    emu.hand_back_context();
    ASSERT_TRUE(eventually([&] { return folder.lines->count("frontend_animate running") == 1; }));

    // The picture moves: two frames apart, nearly every pixel of the screen differs (the bar may
    // cover a few rows of both).
    const auto before = next_picture(first_context);
    next_picture(first_context);
    const auto after = next_picture(first_context);
    EXPECT_GT(changed_share(before, after, first_context.screen_size()), 0.9);

    // A video re-init: the context goes and a new one comes; the guest's session goes on (its
    // program is not started again), its last picture is drawn into the new framebuffer at once,
    // and the picture moves on there.
    const int frames_before = folder.lines->count("frontend_animate frame");
    emu.lose_context();
    test::headless_gl second_context{test::headless_gl::api::core, vec2(640, 640)};
    ASSERT_TRUE(second_context.make_current());
    ASSERT_TRUE(emu.restore_context(framebuffer_of(second_context)));
    emu.hand_back_context();
    const auto redrawn = next_picture(second_context);
    const auto moved = next_picture(second_context);
    next_picture(second_context);
    const auto later = next_picture(second_context);
    // Never black: the background is never, so the new framebuffer holds a picture at once.
    EXPECT_GT(changed_share(redrawn, std::vector<std::uint8_t>(redrawn.size(), 0), second_context.screen_size()), 0.9);
    EXPECT_GT(changed_share(moved, later, second_context.screen_size()), 0.9);
    EXPECT_EQ(folder.lines->count("frontend_animate running"), 1) << "the device was started again";
    // The guest goes on drawing frames as long as the host takes them.
    ASSERT_TRUE(eventually([&] {
        emu.wait_for_frame();
        emu.hand_back_context();
        return folder.lines->count("frontend_animate frame") > frames_before;
    }));

    // The host unloads while the guest draws: the context goes first, then the emulator stops.
    emu.lose_context();
    emu.stop();
    EXPECT_FALSE(emu.has_system());
    EXPECT_EQ(emu.graphics_driver(), nullptr);
    EXPECT_EQ(folder.lines->count("encounters error"), 0) << "GL calls failed";
}

// Stopped without losing the context first, as retro_deinit does, while the time base's thread
// composes and the emulator thread runs the guest: at once after a frame, and with the guest's
// next frames waiting on a present the host never runs. Each round starts a new system.
TEST_F(an_animating_guest, stops_while_it_draws) {
    for (int round = 1; round <= 4; round++) {
        SCOPED_TRACE(round);
        if (round > 1) {
            emu.setup_system(folder.data.string());
        }
        ASSERT_TRUE(emu.start(framebuffer_of(first_context)));
        emu.hand_back_context();
        ASSERT_TRUE(eventually([&] { return folder.lines->count("frontend_animate running") == round; }));
        next_picture(first_context);
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        }
        emu.stop();
        EXPECT_FALSE(emu.has_system());
    }
}

} // namespace
} // namespace ulmaro::libretro
