// An OpenGL ES context's flush beside submitting the same commands as a prebuilt list, in one
// run. Each frame records 2,000 state changes and draws (a typical guest frame's worth) and
// flushes: the context sends the pools' uploads, its pending state and its list, and begins the
// next list with the target and the whole state. The reference builds the same 2,000 commands in
// a builder and submits it. The driver drops the lists, so only the emulator's side is timed.

#include <benchmark/benchmark.h>

#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "drivers/graphics/command_builder.h"
#include "support/recording_graphics_driver.h"

namespace {

using namespace ulmaro;

constexpr int commands_per_frame = 2000;

struct dropping_driver final : test::recording_graphics_driver {
    void submit_command_list(drivers::graphics_command_list &list) override {
        benchmark::DoNotOptimize(list.size);
        list.release();
    }
};

class bench_context final : public dispatch::egl_context_es_shared {
public:
    std::uint32_t context_type() const override { return dispatch::egl_context_type_es1; }
    void unbind_buffer(const dispatch::gles_driver_buffer *) override {}
    bool prepare_draw(drivers::graphics_driver *, egl_controller *, kernel::process *, std::int32_t, std::int32_t,
        std::uint32_t) override {
        return true;
    }
    std::uint32_t bind_texture(std::uint32_t, std::uint32_t) override { return 0; }
};

// Half draws, half the texture binds and feature switches between them.
void record_frame(drivers::graphics_command_builder &builder) {
    for (int i = 0; i < commands_per_frame / 2; i++) {
        builder.bind_texture(static_cast<drivers::handle>(1 + (i & 7)), 0);
        builder.draw_arrays(4, 0, 6, 1);
    }
}

void BM_gles_flush_commands(benchmark::State &state) {
    dropping_driver driver;
    dispatch::egl_surface surface(nullptr, nullptr, vec2(240, 320), 0x77, 6);
    bench_context context;
    context.draw_surface = &surface;
    context.read_surface = &surface;
    context.begin_command_list();
    for (auto _ : state) {
        record_frame(context.builder);
        context.dirty |= dispatch::gles_dirty_viewport | dispatch::gles_dirty_blend;
        context.flush_commands(nullptr, &driver, true);
    }
    context.draw_surface = nullptr;
    context.read_surface = nullptr;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_gles_flush_commands)->Unit(benchmark::kMicrosecond);

void BM_prebuilt_list_reference(benchmark::State &state) {
    dropping_driver driver;
    drivers::graphics_command_builder builder;
    for (auto _ : state) {
        record_frame(builder);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver.submit_command_list(list);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_prebuilt_list_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
