// The frontend's per-frame paths beside references in the same run: retro_run's frame step on a
// synthetic device whose program animates a window every 16 ms (the real system, window server
// and driver), at 1x and 3x, beside the step of a core that has not started (input poll, a
// repeated frame and silence); the present of a 640x360 frame (its upload and draw through the
// driver) beside a plain upload and draw in GL; and the 735-frame mix of 1, 8 and 32 streams beside
// a plain loop that adds as many 44,100 Hz stereo buffers and saturates the sum. Times are also
// given as a share of a 16.7 ms frame. Frames go into a host framebuffer of the maximum geometry's
// size, as the frontend gives one: the frame is a rectangle at its corner.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "libretro/audio_driver_libretro.h"
#include "libretro/emulator.h"
#include "libretro/frame_step.h"
#include "libretro/frontend_state.h"
#include "libretro/host_window.h"
#include "support/gl_program.h"
#include "support/headless_gl.h"
#include "support/synthetic_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace ulmaro::libretro {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr double frame_ms = 1000.0 / 60.0;

// Frame-step times in microseconds, reported as p50 and p99 and as a share of a frame.
void report(benchmark::State &state, std::vector<double> &us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["p50_frame_%"] = at(0.50) / 10.0 / frame_ms;
}

// The mean time per iteration since start, as a share of a frame.
void report_share(benchmark::State &state, clock_type::time_point start) {
    const double us = std::chrono::duration<double, std::micro>(clock_type::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["frame_%"] = us / 10.0 / frame_ms;
}

struct host_sinks {
    static void video(const void *, unsigned, unsigned, size_t) {}
    static size_t audio(const int16_t *, size_t frames) { return frames; }
    static void poll() {}
    static int16_t input(unsigned, unsigned, unsigned, unsigned) { return 0; }
};

void install_host() {
    host().video_refresh = host_sinks::video;
    host().audio_batch = host_sinks::audio;
    host().input_poll = host_sinks::poll;
    host().input_state = host_sinks::input;
}

// A folder of the benchmark's own, removed at the end.
struct scratch_folder {
    explicit scratch_folder(const std::string &name)
        : path(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch_folder() {
        common::set_base_directory(common::host_path());
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

// A 60 Hz host calls retro_run's frame step on a synthetic UIQ 3 device whose program redraws a
// window over the whole screen every 16 ms of emulated time, at the internal resolution given.
// Reported: the step's p50 and p99, and the share of steps that showed a new frame.
void BM_frame_step_with_an_animating_guest(benchmark::State &state) {
    const auto scale = static_cast<std::int32_t>(state.range(0));
    scratch_folder data("ulmaro_frontend_bench");
    if (test::install_uiq3_device(ULMARO_PYTHON, ULMARO_MAKE_DEVICE, data.path.string(), "ulmaro-uiq", "Synthetic UIQ",
            ULMARO_FRONTEND_ANIMATE_ELF)
            .empty()) {
        state.SkipWithError("the synthetic device could not be made");
        return;
    }
    const auto edge = static_cast<std::int32_t>(max_geometry_edge(static_cast<std::uint32_t>(scale)));
    test::headless_gl gl(test::headless_gl::api::core, vec2(edge, edge));
    drivers::graphics::set_libretro_proc_address(
        reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    const std::uint32_t fbo = gl.screen_framebuffer();
    emulator &emu = frontend_emulator();
    emu.scale = scale;
    emu.setup_system(data.path.string());
    if (!emu.start([fbo] { return fbo; })) {
        state.SkipWithError("the emulator did not start");
        return;
    }
    emu.hand_back_context();
    install_host();
    libretro::state().started = true;
    libretro::state().can_dupe = true;
    // Until the guest draws: the shaders are built and the window is up.
    const auto warm_until = clock_type::now() + std::chrono::seconds(30);
    while (emu.new_frames < 30 && clock_type::now() < warm_until) {
        run_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    emu.frame_calls = emu.new_frames = 0;

    std::vector<double> us;
    auto tick = clock_type::now();
    for (auto _ : state) {
        const auto start = clock_type::now();
        run_frame();
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        tick += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(tick);
    }
    state.counters["new_frames_%"] =
        100.0 * static_cast<double>(emu.new_frames) / static_cast<double>(std::max<std::uint64_t>(emu.frame_calls, 1));
    emu.stop();
    report(state, us);
    libretro::state().started = false;
    drivers::graphics::set_libretro_proc_address(nullptr);
}
BENCHMARK(BM_frame_step_with_an_animating_guest)->Arg(1)->Arg(3)->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The reference: the frame step of a core that has not started.
void BM_frame_step_not_started_reference(benchmark::State &state) {
    install_host();
    libretro::state().started = false;
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = clock_type::now();
        run_frame();
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    report(state, us);
}
BENCHMARK(BM_frame_step_not_started_reference)->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr vec2 wide(640, 360);
// The host's framebuffer at 1x.
const vec2 host_framebuffer(static_cast<std::int32_t>(max_geometry_edge(1)), static_cast<std::int32_t>(max_geometry_edge(1)));

// A screen whose bitmap is a picture of the wide size.
struct bench_screen : presented_screen {
    drivers::handle handle = 0;
    std::int32_t orientation() const override { return 0; }
    vec2 mode_size() const override { return wide; }
    drivers::handle bitmap() const override { return handle; }
    float display_scale() const override { return 1.0f; }
    bool uses_upscale_shader() const override { return false; }
    void set_scale_factor(drivers::graphics_driver *, float, float) override {}
    void set_host_offset(vec2) override {}
};

std::vector<std::uint32_t> wide_picture(int frame) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(wide.x) * wide.y);
    for (std::size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = 0xFF000000u | static_cast<std::uint32_t>((i + static_cast<std::size_t>(frame) * 977) * 2654435761u >> 8);
    }
    return pixels;
}

// One frame of a 640x360 screen as the frontend presents it: the frame's pixels uploaded into
// the screen's bitmap, the present (the host's framebuffer cleared, the bitmap drawn into it),
// the host's GL state handed back, and the GL work finished.
void BM_present_640x360(benchmark::State &state) {
    scratch_folder data("ulmaro_frontend_present_bench");
    fs::copy(fs::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources", data.path / "resources",
        fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    common::set_base_directory(common::host_path(data.path.string()));
    test::headless_gl gl(test::headless_gl::api::core, host_framebuffer);
    drivers::graphics::set_libretro_proc_address(
        reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    const std::uint32_t fbo = gl.screen_framebuffer();
    emulator emu;
    emu.start_graphics([fbo] { return fbo; });
    auto &driver = *static_cast<drivers::ogl_graphics_driver *>(emu.graphics_driver());
    bench_screen screen;
    drivers::graphics_command create;
    create.opcode = drivers::opcode_create_bitmap;
    drivers::write_payload(create, drivers::payload::create_bitmap{wide, 32, &screen.handle, 24});
    driver.dispatch(create);
    const std::vector<std::uint32_t> pictures[2] = {wide_picture(0), wide_picture(1)};
    emu.hand_back_context();
    int frame = 0;
    for (auto _ : state) {
        const std::vector<std::uint32_t> &pixels = pictures[frame++ % 2];
        drivers::graphics_command_builder upload;
        upload.update_bitmap(screen.handle, reinterpret_cast<std::uint8_t *>(const_cast<std::uint32_t *>(pixels.data())),
            pixels.size() * 4, vec2(0, 0), wide, 0, true);
        drivers::graphics_command_list list = upload.retrieve_command_list();
        driver.submit_command_list(list);
        emu.redraw_screen(screen);
        emu.wait_for_frame();
        emu.hand_back_context();
        glFinish();
    }
    emu.stop();
    drivers::graphics::set_libretro_proc_address(nullptr);
    drivers::graphics::set_libretro_framebuffer_getter({});
}
BENCHMARK(BM_present_640x360)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same upload and draw in plain GL, one texture and one textured quad into
// the frame's rectangle of a framebuffer of the same size, that rectangle cleared first, the work
// finished.
void BM_plain_upload_and_draw_640x360_reference(benchmark::State &state) {
    test::headless_gl gl(test::headless_gl::api::core, host_framebuffer);
    drivers::load_gl_entry_points(
        drivers::graphics::gl_api_desktop,
        [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }, nullptr);
    const GLuint program = bench::compile_program(
        "#version 330 core\nlayout(location = 0) in vec2 p; out vec2 uv; void main() { uv = p; gl_Position = "
        "vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n",
        "#version 330 core\nin vec2 uv; uniform sampler2D t; out vec4 o; void main() { o = texture(t, uv); }\n");
    bench::bind_unit_square();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, wide.x, wide.y, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, gl.screen_framebuffer());
    glViewport(0, 0, wide.x, wide.y);
    glScissor(0, 0, wide.x, wide.y);
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(program);
    const std::vector<std::uint32_t> pictures[2] = {wide_picture(0), wide_picture(1)};
    int frame = 0;
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, wide.x, wide.y, GL_BGRA, GL_UNSIGNED_BYTE, pictures[frame++ % 2].data());
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
}
BENCHMARK(BM_plain_upload_and_draw_640x360_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Streams at mixed rates playing long tones.
void BM_mix_735_frames(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    audio_driver_libretro driver(100, 3);
    std::vector<std::unique_ptr<drivers::audio_output_stream>> streams;
    const std::uint32_t rates[] = {8000, 22050, 44100, 48000};
    for (int i = 0; i < count; i++) {
        const std::uint32_t rate = rates[i % 4];
        streams.push_back(driver.new_output_stream(rate, 2, [i](std::int16_t *out, std::size_t frames) {
            for (std::size_t f = 0; f < frames * 2; f++) {
                out[f] = static_cast<std::int16_t>((f * 37 + static_cast<std::size_t>(i) * 101) & 0x0FFF);
            }
            return frames;
        }));
        streams.back()->set_volume(0.5f);
        streams.back()->start();
    }
    std::vector<std::int16_t> out(735 * 2);
    const auto start = clock_type::now();
    for (auto _ : state) {
        driver.mix(out.data(), 735);
        benchmark::DoNotOptimize(out.data());
    }
    report_share(state, start);
}
BENCHMARK(BM_mix_735_frames)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The reference: as many 44,100 Hz stereo buffers added into 32-bit sums and saturated.
void BM_sum_loop_reference(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<std::int16_t>> buffers(count, std::vector<std::int16_t>(735 * 2));
    for (int i = 0; i < count; i++) {
        for (std::size_t f = 0; f < buffers[i].size(); f++) {
            buffers[i][f] = static_cast<std::int16_t>((f * 37 + static_cast<std::size_t>(i) * 101) & 0x0FFF);
        }
    }
    std::vector<std::int32_t> sum(735 * 2);
    std::vector<std::int16_t> out(735 * 2);
    const auto start = clock_type::now();
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0);
        for (const auto &buffer : buffers) {
            for (std::size_t f = 0; f < sum.size(); f++) {
                sum[f] += static_cast<std::int32_t>(static_cast<float>(buffer[f]) * 0.5f);
            }
        }
        for (std::size_t f = 0; f < sum.size(); f++) {
            out[f] = static_cast<std::int16_t>(std::clamp(sum[f], -32768, 32767));
        }
        benchmark::DoNotOptimize(out.data());
    }
    report_share(state, start);
}
BENCHMARK(BM_sum_loop_reference)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace ulmaro::libretro
