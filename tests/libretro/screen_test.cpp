// Presenting a screen into the host's framebuffer, on llvmpipe through the libretro GL context,
// with a fake screen in place of the window server's: the frame size, that the turned bitmap
// covers the frame exactly, where the guest's corners land (as touches are turned back), and
// frame pacing between a producer thread and the host's frame wait.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "libretro/context.h"
#include "libretro/emulator.h"
#include "libretro/fake_machine.h"
#include "libretro/fake_screen.h"
#include "libretro/frontend_state.h"
#include "libretro/host_window.h"
#include "support/captured_log.h"
#include "support/headless_gl.h"
#include "support/shader_data_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace ulmaro::libretro {
namespace {

namespace fs = std::filesystem;
using test::fake_screen;
using test::redrawing_server;

using rgb = std::array<std::uint8_t, 3>;
constexpr rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

struct presenting : ::testing::Test {
    test::shader_data_folder data{"screen_data"};
    test::headless_gl gl{test::headless_gl::api::core, vec2(640, 640)};
    emulator emu;

    void SetUp() override {
        drivers::graphics::set_libretro_proc_address(
            reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
        const std::uint32_t fbo = gl.screen_framebuffer();
        ASSERT_TRUE(emu.start_graphics([fbo] { return fbo; }));
    }
    void TearDown() override {
        emu.stop();
        drivers::graphics::set_libretro_proc_address(nullptr);
        drivers::graphics::set_libretro_framebuffer_getter({});
    }

    drivers::ogl_graphics_driver &driver() { return *static_cast<drivers::ogl_graphics_driver *>(emu.graphics_driver()); }

    drivers::handle quarters(vec2 size) { return test::quarters_bitmap(driver(), size); }

    // A pixel of the host's frame as the host shows it: row 0 at the top of the frame, which the
    // host reads from the bottom-left corner of its framebuffer.
    rgb pixel(const std::vector<std::uint8_t> &gl_rows, int frame_height, int x, int y) {
        const int row = frame_height - 1 - y;
        const std::uint8_t *p = &gl_rows[(static_cast<std::size_t>(row) * gl.screen_size().x + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

TEST_F(presenting, a_turned_screen_covers_the_frame_with_its_corners_turned) {
    struct turn_case {
        std::int32_t angle;
        vec2 frame;
        // The guest corner shown at the frame's top-left, top-right, bottom-left, bottom-right.
        rgb corners[4];
    };
    const turn_case cases[] = {
        {0, vec2(528, 624), {red, green, blue, white}},
        {90, vec2(624, 528), {blue, red, white, green}},
        {180, vec2(528, 624), {white, blue, green, red}},
        {270, vec2(624, 528), {green, white, red, blue}},
    };
    emu.scale = 3;
    fake_screen screen;
    screen.mode = vec2(176, 208);
    screen.bitmap_handle = quarters(vec2(176 * 3, 208 * 3));
    for (const turn_case &c : cases) {
        SCOPED_TRACE(c.angle);
        screen.angle = c.angle;
        emu.redraw_screen(screen);
        ASSERT_TRUE(emu.wait_for_frame());
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(emu.get_frame_size(w, h));
        EXPECT_EQ(vec2(w, h), c.frame);
        EXPECT_EQ(screen.factors, vec2(3, 3));
        EXPECT_EQ(screen.offset, vec2(0, 0));

        const auto rows = gl.read_screen();
        const int fw = c.frame.x, fh = c.frame.y;
        EXPECT_EQ(pixel(rows, fh, 0, 0), c.corners[0]);
        EXPECT_EQ(pixel(rows, fh, fw - 1, 0), c.corners[1]);
        EXPECT_EQ(pixel(rows, fh, 0, fh - 1), c.corners[2]);
        EXPECT_EQ(pixel(rows, fh, fw - 1, fh - 1), c.corners[3]);
        // Every pixel of the frame shows the picture, nothing outside it does.
        int uncovered = 0, spilled = 0;
        for (int y = 0; y < gl.screen_size().y; y++) {
            for (int x = 0; x < gl.screen_size().x; x++) {
                const std::uint8_t *p = &rows[(static_cast<std::size_t>(y) * gl.screen_size().x + x) * 4];
                const bool lit = p[0] | p[1] | p[2];
                (x < fw && y < fh ? uncovered : spilled) += (x < fw && y < fh) ? !lit : lit;
            }
        }
        EXPECT_EQ(uncovered, 0);
        EXPECT_EQ(spilled, 0);
    }
}

TEST_F(presenting, the_frame_limit_and_the_filter) {
    test::captured_log log;
    fake_screen screen;
    screen.upscale = true;
    screen.bitmap_handle = quarters(vec2(16, 16));
    // 1280 wide at scale 1 is drawn, 1281 is refused every time and nothing is presented.
    screen.mode = vec2(1280, 720);
    emu.redraw_screen(screen);
    EXPECT_TRUE(emu.wait_for_frame());
    std::uint32_t w = 0, h = 0;
    emu.get_frame_size(w, h);
    EXPECT_EQ(vec2(w, h), vec2(1280, 720));
    screen.mode = vec2(1281, 720);
    emu.redraw_screen(screen);
    emu.redraw_screen(screen);
    EXPECT_FALSE(emu.wait_for_frame());
    EXPECT_EQ(log.count("A screen of 1281x720 cannot be shown"), 2);
    // At scale 6 the limit is 4800: 640 x 360 gives 3840 x 2160.
    emu.scale = 6;
    screen.mode = vec2(640, 360);
    emu.redraw_screen(screen);
    EXPECT_TRUE(emu.wait_for_frame());
    emu.get_frame_size(w, h);
    EXPECT_EQ(vec2(w, h), vec2(3840, 2160));
    EXPECT_EQ(frame_size(vec2(0, 208), 0, 1), std::nullopt);

    // The geometry of a turned screen with its own display scale.
    const present_geometry g = present_geometry_for(vec2(176, 208), 90, 3, 2.0f);
    EXPECT_EQ(g.frame, vec2(624, 528));
    EXPECT_EQ(g.destination, rect(624, 0, 528, 624));
    EXPECT_EQ(g.source, rect(0, 0, 352, 416));
}

TEST_F(presenting, one_frame_in_flight_and_stop_ends_a_waiting_producer) {
    fake_screen screen;
    screen.mode = vec2(176, 208);
    screen.bitmap_handle = quarters(vec2(176, 208));
    // The producer runs ahead by one frame at most: its second redraw waits for the first present.
    std::atomic<int> submitted = 0;
    std::thread producer([&] {
        for (int i = 0; i < 3; i++) {
            emu.redraw_screen(screen);
            submitted++;
        }
    });
    while (submitted.load() < 1) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(submitted.load(), 1);
    // Each wait gives up after 12 ms, which a slow producer thread can miss: wait again then.
    int frames = 0;
    for (int tries = 0; frames < 3 && tries < 200; tries++) {
        frames += emu.wait_for_frame() ? 1 : 0;
    }
    EXPECT_EQ(frames, 3);
    producer.join();
    EXPECT_EQ(submitted.load(), 3);
    // Nothing more comes: the wait gives up after 12 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(emu.wait_for_frame());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(11));
    EXPECT_LT(waited, std::chrono::milliseconds(200));

    // A producer waiting for a present the host never runs is ended by stop.
    emu.redraw_screen(screen);
    std::thread waiting([&] { emu.redraw_screen(screen); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    emu.stop();
    waiting.join();
    EXPECT_FALSE(emu.wait_for_frame()) << "no driver after stop";
}

// The emulator started over a fake machine whose slices redraw the screens of a fake window
// server, as the window server does after each redraw.
struct running : ::testing::Test {
    test::shader_data_folder shaders{"screen_data"};
    test::headless_gl gl{test::headless_gl::api::core, vec2(640, 640)};
    test::machine_record record;
    redrawing_server server;
    fake_screen screen;
    emulator emu;
    std::string data = shaders.root.string();

    void SetUp() override {
        emu.make_machine = test::fake_machines(record);
        record.installed = {test::make_device("N95", "RM-2")};
        record.server = &server;
        server.screen_list = {&screen};
        screen.mode = vec2(176, 208);
        drivers::graphics::set_libretro_proc_address(
            reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    }
    void TearDown() override {
        emu.stop();
        common::set_base_directory(common::host_path());
        drivers::graphics::set_libretro_proc_address(nullptr);
        drivers::graphics::set_libretro_framebuffer_getter({});
    }
    std::function<std::uint32_t()> framebuffer() {
        const std::uint32_t fbo = gl.screen_framebuffer();
        return [fbo] { return fbo; };
    }
    bool called(const std::string &call) {
        const std::vector<std::string> calls = record.taken();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    template <typename P> bool eventually(P done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

TEST_F(running, start_brings_the_system_up_on_the_emulator_thread_and_stop_takes_it_all_down) {
    EXPECT_FALSE(emu.start(framebuffer())) << "no system";
    EXPECT_EQ(emu.graphics_driver(), nullptr);

    emu.setup_system(data);
    ASSERT_TRUE(emu.start(framebuffer()));
    ASSERT_TRUE(eventually([&] { return record.slices.load() > 0; }));
    const std::vector<std::string> calls = record.taken();
    const auto graphics = std::find(calls.begin(), calls.end(), "graphics");
    const auto user_side = std::find(calls.begin(), calls.end(), "user side");
    ASSERT_NE(graphics, calls.end());
    EXPECT_LT(graphics, user_side) << "the driver is handed over before bring-up";
    EXPECT_TRUE(emu.brought_up);
    EXPECT_EQ(server.callbacks.size(), 1u);

    // A second start while running changes nothing.
    EXPECT_TRUE(emu.start(framebuffer()));
    const std::vector<std::string> after = record.taken();
    EXPECT_EQ(std::count(after.begin(), after.end(), "graphics"), 1);

    emu.stop();
    EXPECT_TRUE(called("no graphics"));
    EXPECT_EQ(record.destroyed.load(), 1);
    EXPECT_FALSE(emu.has_system());
    EXPECT_FALSE(emu.brought_up);
    EXPECT_EQ(emu.graphics_driver(), nullptr);
    EXPECT_FALSE(emu.start(framebuffer())) << "a stop leaves no system to start";
}

TEST_F(running, a_context_lost_and_made_again_starts_the_same_content_on_a_new_system) {
    frontend_state s;
    s.data_folder = data;
    s.content_path = data + "/game.sis";
    emu.setup_system(data);
    const std::uint32_t fbo = gl.screen_framebuffer();
    static std::uint32_t current_fbo;
    current_fbo = fbo;
    const retro_hw_get_current_framebuffer_t get_fb = [] { return static_cast<uintptr_t>(current_fbo); };
    const auto get_proc = reinterpret_cast<retro_hw_get_proc_address_t>(&eglGetProcAddress);
    input_translator input;

    EXPECT_TRUE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_TRUE(s.started);
    EXPECT_EQ(emu.content_path, s.content_path);
    context_lost(emu, s, input);
    EXPECT_FALSE(s.started);
    EXPECT_FALSE(emu.has_system());

    EXPECT_TRUE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_EQ(record.made.load(), 2);
    EXPECT_EQ(emu.content_path, s.content_path);
    EXPECT_TRUE(eventually([&] { return emu.brought_up.load(); }));
    context_lost(emu, s, input);

    // With no device installed nothing starts.
    record.installed.clear();
    EXPECT_FALSE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_TRUE(emu.has_system());
    EXPECT_EQ(emu.graphics_driver(), nullptr);
}

TEST_F(running, frames_are_paced_one_in_flight_and_stop_ends_a_slice_waiting_for_a_present) {
    // Every slice redraws the screens once bring-up registered the callbacks.
    std::atomic<int> redraws = 0;
    record.on_slice = [&] {
        server.redraw();
        redraws++;
    };
    emu.setup_system(data);
    ASSERT_TRUE(emu.start(framebuffer()));
    ASSERT_TRUE(eventually([&] { return emu.brought_up.load(); }));
    // Every host frame gets the one frame the emulator side may build ahead.
    for (int frame = 0; frame < 10; frame++) {
        EXPECT_TRUE(emu.wait_for_frame()) << frame;
    }
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(emu.get_frame_size(w, h));
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 208u);
    // The emulator side runs at most one frame ahead of the host, then is held there: once the
    // count stops moving it stays put, and it is at most one past the frames the host ran.
    int held = redraws.load();
    for (int tries = 0; tries < 100; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const int now = redraws.load();
        if (now == held) {
            break;
        }
        held = now;
    }
    EXPECT_LE(held, 11);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(redraws.load(), held);

    // The slice now waits for a present the host never runs: stop ends it.
    const auto begin = std::chrono::steady_clock::now();
    emu.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(record.destroyed.load(), 1);
}

} // namespace
} // namespace ulmaro::libretro
