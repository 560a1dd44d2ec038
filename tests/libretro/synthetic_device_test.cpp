// The emulator over the real system on a synthetic UIQ 3 device, on llvmpipe through the libretro
// GL context. The server bootstrap starts the device's own program after boot, a kit program that
// runs until it is killed; a fake window server redraws its screen at 60 Hz on the emulator
// thread, under the kernel lock, between real guest slices.

#include "common/host_fs.h"
#include "common/log.h"
#include "kernel/kernel.h"
#include "libretro/context.h"
#include "libretro/emulator.h"
#include "libretro/fake_screen.h"
#include "libretro/frontend_state.h"
#include "libretro/host_window.h"
#include "libretro/input.h"
#include "libretro/synthetic_device_folder.h"
#include "libretro/window_server_link.h"
#include "mem/ntimer.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/animation_scheduler.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"
#include "support/headless_gl.h"
#include "support/synthetic_device.h"
#include "system/services_bootstrap.h"

#include <gtest/gtest.h>

#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ulmaro::libretro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The real machine with a fake window server: after each slice, at most every 16.7 ms, its
// screen is redrawn on the emulator thread under the kernel lock, as the window server redraws.
class redrawing_machine final : public machine {
public:
    struct shared {
        test::redrawing_server server;
        test::fake_screen screen;
        // Set by the host thread once the screen's bitmap exists.
        std::atomic<bool> drawable{false};
        std::atomic<int> redraws{0};
        // Set at each user-side start, on the emulator thread.
        std::atomic<kernel_system *> kernel{nullptr};
    };

    redrawing_machine(std::unique_ptr<machine> real, shared &with)
        : real_(std::move(real))
        , with_(with) {}

    device_manager &devices() override { return real_->devices(); }
    void startup() override { real_->startup(); }
    bool set_device(std::uint8_t index) override { return real_->set_device(index); }
    void rescan_devices(drive_number rom_drive) override { real_->rescan_devices(rom_drive); }
    void mount(drive_number drive, drive_media media, const std::string &host_folder,
        std::uint32_t attributes) override {
        real_->mount(drive, media, host_folder, attributes);
    }
    int loop() override {
        const int result = real_->loop();
        kernel_system *kern = with_.kernel.load();
        const auto now = clock_type::now();
        if (kern && with_.drawable.load() && now - last_redraw_ >= 16667us) {
            last_redraw_ = now;
            const std::lock_guard guard(kern->lock());
            with_.server.redraw();
            with_.redraws++;
        }
        return result;
    }
    void set_graphics_driver(drivers::graphics_driver *driver) override { real_->set_graphics_driver(driver); }
    void set_audio_driver(drivers::audio_driver *driver) override { real_->set_audio_driver(driver); }
    void initialize_user_parties() override { real_->initialize_user_parties(); }
    epocver os_version() override { return real_->os_version(); }
    std::optional<std::string> host_path_of(const common::guest_path &path) override {
        return real_->host_path_of(path);
    }
    void load_package_registries() override { real_->load_package_registries(); }
    window_server_link *window_server() override { return &with_.server; }
    void wake_idle_cores() override { real_->wake_idle_cores(); }

private:
    std::unique_ptr<machine> real_;
    shared &with_;
    clock_type::time_point last_redraw_{};
};

struct on_a_synthetic_device : ::testing::Test {
    synthetic_device_folder folder{"synthetic_device", {log::log_class::frontend_cmdline}};
    const fs::path &data = folder.data;
    test::shared_log_lines *const lines = folder.lines.get();
    test::headless_gl gl{test::headless_gl::api::core, vec2(640, 640)};
    redrawing_machine::shared shared;
    emulator emu;

    void SetUp() override {
        ASSERT_EQ(folder.install(ULMARO_FRONTEND_IDLE_ELF), "Z:\\sys\\bin\\linshell.exe");

        shared.server.screen_list = {&shared.screen};
        shared.screen.mode = vec2(176, 208);
        emu.make_machine = [this](const system_create_params &given) {
            system_create_params params = given;
            // The bootstrap's own post-boot step, which starts the program; the fake window
            // server learns the kernel whose lock its redraws take.
            params.components.services.init_services_post_boot = [this](system *sys) {
                default_services_port().init_services_post_boot(sys);
                shared.kernel = sys->get_kernel_system();
            };
            return std::make_unique<redrawing_machine>(make_system_machine(params), shared);
        };
    }
    void TearDown() override { emu.stop(); }

    // The real machine with its own window server in place of the fake one; the kernel is still
    // learnt at the post-boot step.
    void use_the_real_window_server() {
        emu.make_machine = [this](const system_create_params &given) {
            system_create_params params = given;
            params.components.services.init_services_post_boot = [this](system *sys) {
                default_services_port().init_services_post_boot(sys);
                shared.kernel = sys->get_kernel_system();
            };
            return make_system_machine(params);
        };
    }

    std::function<std::uint32_t()> framebuffer() {
        const std::uint32_t fbo = gl.screen_framebuffer();
        return [fbo] { return fbo; };
    }
    // The screen's picture, made on the host thread once the driver exists.
    void make_screen_drawable() {
        shared.screen.bitmap_handle =
            test::quarters_bitmap(*static_cast<drivers::ogl_graphics_driver *>(emu.graphics_driver()), vec2(176, 208));
        shared.drawable = true;
    }
    template <typename P> bool eventually(P done) {
        const auto deadline = clock_type::now() + 20s;
        while (!done() && clock_type::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }
    // Waits until the redraw count stops moving: the emulator side is then held by a present.
    int settled_redraws() {
        int held = shared.redraws.load();
        for (int tries = 0; tries < 100; tries++) {
            std::this_thread::sleep_for(50ms);
            const int now = shared.redraws.load();
            if (now == held) {
                break;
            }
            held = now;
        }
        return held;
    }
};

TEST_F(on_a_synthetic_device, the_guest_runs_while_the_host_paces_frames_and_stop_ends_a_held_redraw) {
    emu.setup_system(data.string());
    EXPECT_EQ(lines->count("Device: Synthetic UIQ (ulmaro-uiq)"), 1);
    ASSERT_TRUE(emu.start(framebuffer()));
    make_screen_drawable();
    ASSERT_TRUE(eventually([&] { return lines->count("frontend_idle running") == 1; }));

    // A 60 Hz host takes frames until it has had 45 new ones, however long a loaded machine needs
    // for them; meanwhile the guest prints two ticks at least.
    constexpr int wanted = 45;
    const int ticks_before = lines->count("frontend_idle tick");
    int ready = 0;
    clock_type::duration longest{};
    auto next = clock_type::now();
    const auto deadline = next + 60s;
    while ((ready < wanted || lines->count("frontend_idle tick") < ticks_before + 2) && clock_type::now() < deadline) {
        next += 16667us;
        std::this_thread::sleep_until(next);
        const auto begin = clock_type::now();
        ready += emu.wait_for_frame() ? 1 : 0;
        longest = std::max(longest, clock_type::now() - begin);
    }
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(emu.get_frame_size(w, h));
    EXPECT_EQ(vec2(w, h), vec2(176, 208));
    // The guest kept running between the redraws, and the host got the frames: a redraw held
    // under the kernel lock never keeps the host's frame call from running the present.
    EXPECT_GE(lines->count("frontend_idle tick") - ticks_before, 2);
    EXPECT_GE(ready, wanted);
    // The frame call waits at most 12 ms for a frame being composed, unless a list is running
    // (the first present builds the shaders); it never hangs.
    EXPECT_LT(longest, 2s);

    // The host stops calling: the emulator side builds one frame beyond the presents the host
    // ran (one each frame that was ready), then its next redraw waits for a present that never
    // runs, holding the kernel lock. Stop ends it.
    const int held = settled_redraws();
    EXPECT_GE(held, ready);
    EXPECT_LE(held, ready + 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shared.redraws.load(), held) << "the emulator side runs on without the host";
    const auto begin = clock_type::now();
    emu.stop();
    EXPECT_LT(clock_type::now() - begin, 2s);
    EXPECT_FALSE(emu.has_system());
}

// A lost context and a new one keep the device running: its program is started once and goes on
// ticking across the video re-init. An unload then a new context start the device again, for the
// same content.
TEST_F(on_a_synthetic_device, a_context_reset_keeps_the_device_running_and_an_unload_restarts_it) {
    frontend_state s;
    s.data_folder = data.string();
    s.content_path = (data / "game.sis").string();
    emu.setup_system(s.data_folder);
    static std::uint32_t current_fbo;
    current_fbo = gl.screen_framebuffer();
    const retro_hw_get_current_framebuffer_t get_fb = [] { return static_cast<uintptr_t>(current_fbo); };
    const auto get_proc = reinterpret_cast<retro_hw_get_proc_address_t>(&eglGetProcAddress);
    input_translator input;

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(context_ready(emu, s, get_proc, get_fb));
        EXPECT_EQ(emu.content_path, s.content_path);
        EXPECT_EQ(lines->count("Device: Synthetic UIQ (ulmaro-uiq)"), round);
        ASSERT_TRUE(eventually([&] { return lines->count("frontend_idle running") == round; }));
        const int ticks = lines->count("frontend_idle tick");
        context_lost(emu);
        ASSERT_TRUE(context_ready(emu, s, get_proc, get_fb));
        EXPECT_TRUE(s.started);
        ASSERT_TRUE(eventually([&] { return lines->count("frontend_idle tick") > ticks; }));
        EXPECT_EQ(lines->count("frontend_idle running"), round) << "the device did not start again";
        content_unloaded(emu, s, input);
        EXPECT_FALSE(s.started);
        EXPECT_FALSE(emu.has_system());
        shared.kernel = nullptr;
    }
}


// The real machine presents the real window server: its one screen at the device's mode size,
// the screen's own scale and offset behind the link, its redraw callbacks reaching the frontend
// and a host touch reaching the server's pointer path.
TEST_F(on_a_synthetic_device, the_window_server_link_presents_the_servers_screen_and_takes_host_touches) {
    use_the_real_window_server();
    emu.setup_system(data.string());
    ASSERT_TRUE(emu.has_system());
    emu.bring_up_system();
    EXPECT_EQ(lines->count("The window server is not there"), 0);
    kernel_system *kern = shared.kernel.load();
    ASSERT_NE(kern, nullptr);
    window_server_link *link = emu.sys->window_server();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(emu.sys->window_server(), link) << "the same server keeps its link";

    const std::vector<presented_screen *> screens = link->screens();
    ASSERT_EQ(screens.size(), 1u);
    presented_screen &presented = *screens[0];
    EXPECT_EQ(presented.mode_size(), vec2(176, 208));
    EXPECT_EQ(presented.orientation(), 0);
    auto *adapter = dynamic_cast<window_server_screen *>(&presented);
    ASSERT_NE(adapter, nullptr);
    epoc::screen &scr = adapter->target();
    ulmaro::window_server &server = static_cast<window_server_adapter *>(link)->server();
    EXPECT_EQ(server.get_screens(), &scr);

    // The callbacks fire as the server's composition fires them, under both locks.
    std::vector<presented_screen *> redrawn;
    link->add_redraw_callback(presented, [&](presented_screen &s) { redrawn.push_back(&s); });
    test::fake_screen stranger;
    int stranger_calls = 0;
    link->add_redraw_callback(stranger, [&](presented_screen &) { stranger_calls++; });
    {
        const std::lock_guard kernel_guard(kern->lock());
        const std::lock_guard screen_guard(scr.screen_mutex);
        scr.fire_screen_redraw_callbacks(false);
        scr.fire_screen_redraw_callbacks(true);
    }
    EXPECT_EQ(redrawn, (std::vector<presented_screen *>{&presented, &presented}));
    EXPECT_EQ(stranger_calls, 0) << "a screen the server does not have gets no callback";

    // The screen's own scale operation: the smaller factor, at least 1, unless upscaling.
    struct scale_case {
        bool upscale;
        float x, y;
        float shown;
    };
    for (const scale_case &c : {scale_case{false, 3, 2, 2}, scale_case{false, 0.5f, 4, 1},
             scale_case{true, 3, 3, 1}, scale_case{false, 2, 2, 2}}) {
        SCOPED_TRACE(c.x);
        if (c.upscale) {
            scr.flags |= epoc::screen_flag_upscale_method;
        } else {
            scr.flags &= ~epoc::screen_flag_upscale_method;
        }
        presented.set_scale_factor(nullptr, c.x, c.y);
        EXPECT_EQ(presented.uses_upscale_shader(), c.upscale);
        EXPECT_EQ(presented.display_scale(), c.shown);
        EXPECT_EQ(scr.scale_x, c.x);
        EXPECT_EQ(scr.scale_y, c.y);
    }

    // A touch on the host's picture, drawn at 2x from (10, 20), lands on the guest pixel under
    // it once a window group is in front.
    presented.set_host_offset(vec2(10, 20));
    std::unique_ptr<epoc::window_group> group;
    {
        const std::lock_guard kernel_guard(kern->lock());
        group = std::make_unique<epoc::window_group>(nullptr, &scr, scr.root.get(), 0);
    }
    link->queue_input_from_driver(drivers::make_touch_event(10 + 2 * 30, 20 + 2 * 40, drivers::pointer_press, 0));
    {
        const std::lock_guard kernel_guard(kern->lock());
        EXPECT_EQ(server.input_state.last_pointer_positions[0], std::optional<vec2>(vec2(30, 40)));
        group.reset();
    }
}

// Ends the process when the test has not finished in time: a deadlock between the threads
// would otherwise hang the run.
class watchdog {
public:
    explicit watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: the test did not finish within %lld s; the threads deadlocked\n",
                    static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }) {}
    ~watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// The real window server composes its screen on the time base's thread, under the kernel lock
// and the screen mutex, from redraws the animation scheduler runs for windows that get new
// drawing on another thread, while the host thread makes frame calls. Each composition's redraw
// callback waits there for the host's previous present, holding both locks; the host's frame
// call takes neither, so the two keep going together. A watchdog ends a run that deadlocks.
TEST_F(on_a_synthetic_device, composition_on_the_timing_thread_runs_beside_the_hosts_frame_calls) {
    const watchdog bound(std::chrono::seconds(180));
    use_the_real_window_server();
    emu.setup_system(data.string());
    ASSERT_TRUE(emu.start(framebuffer()));
    ASSERT_TRUE(eventually([&] { return lines->count("Presenting 1 screen(s) of the window server") == 1; }));
    kernel_system *kern = shared.kernel.load();
    ASSERT_NE(kern, nullptr);
    auto *link = static_cast<window_server_adapter *>(emu.sys->window_server());
    ulmaro::window_server &server = link->server();
    epoc::screen *scr = server.get_screens();
    ASSERT_NE(server.get_graphics_driver(), nullptr);

    std::atomic<int> composed{0};
    link->add_redraw_callback(*link->screens()[0], [&](presented_screen &) { composed++; });

    // As guest requests do, under the kernel lock: a client with a group and 20 redraw-storing
    // windows, each given a rectangle of new drawing and a redraw request per round.
    constexpr int rounds = 200;
    std::atomic<bool> requests_done{false};
    std::thread requests([&] {
        std::unique_ptr<epoc::window_server_client> client;
        std::vector<epoc::redraw_msg_canvas *> windows;
        {
            const std::lock_guard guard(kern->lock());
            client = std::make_unique<epoc::window_server_client>(&server, nullptr, nullptr, 0x00AF0001);
            auto group = epoc::make_window_group(client.get(), scr, scr->root.get(), 0x6000, true);
            epoc::window *top = group->top.get();
            client->add_object(std::move(group));
            for (int i = 0; i < 20; i++) {
                auto w = std::make_unique<epoc::redraw_msg_canvas>(client.get(), scr, top, 12, 0x100 + i);
                w->set_extent(vec2(i * 7, i * 9), vec2(60, 40));
                w->flags |= epoc::window_flag_active;
                windows.push_back(w.get());
                client->add_object(std::move(w));
            }
            scr->need_update_visible_regions(true);
        }
        for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); round++) {
            {
                const std::lock_guard guard(kern->lock());
                const std::uint32_t level = static_cast<std::uint32_t>(round % 256);
                for (epoc::redraw_msg_canvas *w : windows) {
                    w->add_draw_command(epoc::gdi_store_command::rect_fill(epoc::gdi_store_command_kind::fill_rect,
                        {{level, 255 - level, 80, 255}}, rect(round % 50, 0, 10, 10)));
                }
                server.get_animation_scheduler()->schedule(
                    server.get_graphics_driver(), scr, kern->get_ntimer()->now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Gone before the server is: their teardown takes the kernel lock and every screen mutex.
        const std::lock_guard guard(kern->lock());
        client.reset();
        requests_done = true;
    });

    // The host: a frame call after another, as retro_run makes them, until the requests end.
    int ready = 0;
    int calls = 0;
    while (!requests_done.load()) {
        ready += emu.wait_for_frame() ? 1 : 0;
        calls++;
    }
    requests.join();
    for (int i = 0; i < 5; i++) {
        ready += emu.wait_for_frame() ? 1 : 0;
    }
    EXPECT_GE(composed.load(), 10) << "in " << calls << " frame calls";
    EXPECT_GE(ready, 10);
    emu.stop();
    EXPECT_FALSE(emu.has_system());
}

} // namespace
} // namespace ulmaro::libretro
