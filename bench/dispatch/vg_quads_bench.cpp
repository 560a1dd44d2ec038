// Textured quads recorded by the OpenVG context (an image drawn through its matrix: corners
// mapped, program chosen from the cache, uniforms, texture, vertex and index uploads, the draw)
// beside a hand-written loop that records the same commands straight into a command builder and
// copies the same vertices and indices into a host block, in one run. The driver answers the
// creations and drops the lists, so only the emulator's side is timed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "drivers/graphics/shader_metadata.h"
#include "support/answering_driver.h"

namespace {

using namespace ulmaro;

constexpr int quads_per_frame = 2000;

void BM_vg_textured_quads(benchmark::State &state) {
    bench::answering_driver driver;
    gnuVG::ShaderCache cache;
    gnuVG::Context ctx(&cache);
    dispatch::egl_surface surface(nullptr, nullptr, vec2(320, 240), 0x80000001, 6);
    ctx.draw_surface = &surface;
    ctx.read_surface = &surface;
    ctx.on_surface_changed(&driver, nullptr, nullptr);
    gnuVG::GraphicState env{&driver, &cache};
    gnuVG::FrameBuffer image;
    ctx.allocate_texture(env, image, gnuVG::VG_sRGBA_8888, 32, 32, gnuVG::VG_IMAGE_QUALITY_BETTER, true);
    ctx.user_matrix[1].translate(10, 20);
    for (auto _ : state) {
        for (int i = 0; i < quads_per_frame; i++) {
            // As every OpenVG call's context lookup does.
            if (ctx.builder.size() >= gnuVG::Context::auto_flush_commands) {
                ctx.flush(env, false);
            }
            ctx.render_texture(env, image, 1, 1, nullptr, false, false);
        }
        ctx.flush(env, true);
    }
    state.SetItemsProcessed(state.iterations() * quads_per_frame);
}
BENCHMARK(BM_vg_textured_quads)->Unit(benchmark::kMicrosecond);

void BM_hand_recorded_quads_reference(benchmark::State &state) {
    bench::answering_driver driver;
    drivers::graphics_command_builder builder;
    std::unique_ptr<std::uint8_t[]> vertices(new std::uint8_t[0x400000]);
    std::unique_ptr<std::uint8_t[]> indices(new std::uint8_t[0x200000]);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float corners[8] = {-0.9f, -0.8f, -0.9f, -0.5f, -0.7f, -0.5f, -0.7f, -0.8f};
    const std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    const float pixel[4] = {1 / 32.0f, 1 / 32.0f, 0.5f / 32, 0.5f / 32};
    const drivers::handle buffers[1] = {7};
    for (auto _ : state) {
        std::size_t vertex_fill = 0, index_fill = 0;
        for (int i = 0; i < quads_per_frame; i++) {
            builder.use_program(3);
            builder.set_uniform(0, drivers::shader_var_mat4, identity, 64);
            builder.set_texture_wrap(5, drivers::addressing_s, drivers::addressing_clamp);
            builder.set_texture_wrap(5, drivers::addressing_t, drivers::addressing_clamp);
            builder.bind_texture(5, 2);
            builder.set_texture_for_shader(2, 1, 1);
            builder.set_uniform(2, drivers::shader_var_mat4, identity, 64);
            builder.set_uniform(3, drivers::shader_var_vec4, pixel, 16);
            std::memcpy(vertices.get() + vertex_fill, corners, sizeof(corners));
            const drivers::input_descriptor layout{0, static_cast<std::int32_t>(vertex_fill), 0x42, 0, 0};
            vertex_fill += sizeof(corners);
            builder.create_input_descriptors(9, &layout, 1);
            builder.bind_vertex_buffers(buffers, 0, 1);
            builder.bind_input_descriptors(9);
            std::memcpy(indices.get() + index_fill, quad, sizeof(quad));
            builder.set_index_buffer(8);
            builder.draw_indexed(4, 6, drivers::data_format_uint, static_cast<std::int32_t>(index_fill), 0);
            index_fill += sizeof(quad);
            if (builder.size() >= 12000) {
                drivers::graphics_command_list list = builder.retrieve_command_list();
                driver.submit_command_list(list);
            }
        }
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver.submit_command_list(list);
        benchmark::DoNotOptimize(vertices.get());
    }
    state.SetItemsProcessed(state.iterations() * quads_per_frame);
}
BENCHMARK(BM_hand_recorded_quads_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
