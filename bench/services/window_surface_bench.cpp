// Window surface frames beside plain copies of the same bytes: the producer's hand-over of a
// 32-bit frame at 176x208 and 640x360 beside one memcpy into a buffer kept between frames, and
// the hand-over plus the redraw's upload into a command list beside two such copies.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "drivers/graphics/command_builder.h"
#include "services/window/tree/window_surface.h"

using namespace ulmaro;

namespace {

std::vector<std::uint8_t> frame_of(std::int64_t w, std::int64_t h) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<std::uint8_t>(i * 131);
    }
    return pixels;
}

void surface_hand_over(benchmark::State &state) {
    const vec2 size(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
    const std::vector<std::uint8_t> pixels = frame_of(size.x, size.y);
    epoc::window_surface surface;
    for (auto _ : state) {
        benchmark::DoNotOptimize(surface.update_data(pixels.data(), pixels.size(), size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

void memcpy_frame(benchmark::State &state) {
    const std::vector<std::uint8_t> pixels = frame_of(state.range(0), state.range(1));
    std::vector<std::uint8_t> copy(pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

void surface_hand_over_and_upload(benchmark::State &state) {
    const vec2 size(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
    const std::vector<std::uint8_t> pixels = frame_of(size.x, size.y);
    epoc::window_surface surface;
    // A texture of the frame's size exists already, as after the first frame; with no driver
    // the surface's destruction sends nothing.
    surface.texture = 1;
    surface.texture_size = size;
    drivers::graphics_command_builder builder;
    for (auto _ : state) {
        surface.update_data(pixels.data(), pixels.size(), size);
        benchmark::DoNotOptimize(surface.get_texture(nullptr, builder));
        drivers::graphics_command_list list = builder.retrieve_command_list();
    }
    surface.texture = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

void memcpy_frame_twice(benchmark::State &state) {
    const std::vector<std::uint8_t> pixels = frame_of(state.range(0), state.range(1));
    std::vector<std::uint8_t> first(pixels.size()), second(pixels.size());
    for (auto _ : state) {
        std::memcpy(first.data(), pixels.data(), pixels.size());
        std::memcpy(second.data(), first.data(), first.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

}  // namespace

BENCHMARK(surface_hand_over)->Args({176, 208})->Args({640, 360});
BENCHMARK(memcpy_frame)->Args({176, 208})->Args({640, 360});
BENCHMARK(surface_hand_over_and_upload)->Args({176, 208})->Args({640, 360});
BENCHMARK(memcpy_frame_twice)->Args({176, 208})->Args({640, 360});
