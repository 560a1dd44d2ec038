// The frontend's per-frame paths beside references in the same run: retro_run's frame step with
// a producer presenting a screen at 60 Hz beside the step of a core that has not started (input
// poll, a repeated frame and silence), and the 735-frame mix of 1, 8 and 32 streams beside a
// plain loop that adds as many 44,100 Hz stereo buffers and saturates the sum. Times are also
// given as a share of a 16.7 ms frame.

#include "libretro/audio_driver_libretro.h"
#include "libretro/emulator.h"
#include "libretro/frame_step.h"
#include "libretro/frontend_state.h"
#include "libretro/host_window.h"
#include "support/headless_gl.h"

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

// A screen whose bitmap is a 176 x 208 picture.
struct bench_screen : presented_screen {
    drivers::handle handle = 0;
    std::int32_t orientation() const override { return 0; }
    vec2 mode_size() const override { return vec2(176, 208); }
    drivers::handle bitmap() const override { return handle; }
    float display_scale() const override { return 1.0f; }
    bool uses_upscale_shader() const override { return false; }
    void set_scale_factor(drivers::graphics_driver *, float, float) override {}
    void set_host_offset(vec2) override {}
};

// The frame step of a running core: the host calls it once per 60 Hz tick; the producer thread
// redraws as soon as its previous present has run, so it presents at the host's 60 Hz and each
// frame step finds its frame queued, as with an emulator that keeps up.
void BM_frame_step_with_a_60_hz_producer(benchmark::State &state) {
    const fs::path data = fs::temp_directory_path() / ("ulmaro_frontend_bench_" + std::to_string(getpid()));
    fs::create_directories(data);
    fs::copy(fs::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources", data / "resources",
        fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    common::set_base_directory(common::host_path(data.string()));
    test::headless_gl gl(test::headless_gl::api::core, vec2(176, 208));
    drivers::graphics::set_libretro_proc_address(
        reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    const std::uint32_t fbo = gl.screen_framebuffer();
    emulator &emu = frontend_emulator();
    emu.start_graphics([fbo] { return fbo; });
    install_host();
    libretro::state().started = true;

    bench_screen screen;
    {
        std::thread maker([&] { screen.handle = drivers::create_bitmap(emu.graphics_driver(), vec2(176, 208), 32, 24); });
        while (!screen.handle) {
            emu.graphics_driver()->process_pending_list(1000);
        }
        maker.join();
    }
    std::atomic<bool> done = false;
    std::thread producer([&] {
        while (!done.load()) {
            emu.redraw_screen(screen);
        }
    });
    std::vector<double> us;
    auto tick = clock_type::now();
    for (auto _ : state) {
        const auto start = clock_type::now();
        run_frame();
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        tick += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(tick);
    }
    done = true;
    emu.stop();
    producer.join();
    report(state, us);
    libretro::state().started = false;
    common::set_base_directory(common::host_path());
    fs::remove_all(data);
}
BENCHMARK(BM_frame_step_with_a_60_hz_producer)->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
