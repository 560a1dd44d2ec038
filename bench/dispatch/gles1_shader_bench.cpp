// A miss of the OpenGL ES 1.1 program cache: generating the vertex and fragment texts beside
// the graphics driver compiling and linking the same texts on llvmpipe, in one run. The keys
// cycle through a fixed sample of states, so every iteration is a different program.

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "drivers/graphics/command_builder.h"
#include "gles1/gles1_test_words.h"
#include "support/immediate_ogl_driver.h"

#include <benchmark/benchmark.h>

namespace ulmaro::dispatch {
namespace {

struct miss_key {
    std::uint64_t vertex_flags;
    std::uint64_t fragment_flags;
    std::int32_t texture_mask;
    std::array<std::uint64_t, 3> words;
};

const std::vector<miss_key> &keys() {
    static const std::vector<miss_key> sample = [] {
        test::key_sampler sampler(2026);
        std::vector<miss_key> k;
        for (int i = 0; i < 64; i++) {
            const std::uint64_t vf = sampler.vertex_flags() | 1;
            const std::int32_t mask = sampler.texture_mask();
            k.push_back({vf, sampler.fragment_flags(), mask, sampler.tex_env_words()});
        }
        return k;
    }();
    return sample;
}

void BM_generate_pair(benchmark::State &state) {
    const bool is_gles = state.range(0) != 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const miss_key &k = keys()[i++ % keys().size()];
        std::string vertex = generate_es1_vertex_shader(k.vertex_flags, k.texture_mask, is_gles);
        std::string fragment = generate_es1_fragment_shader(k.fragment_flags, k.texture_mask, k.words, is_gles);
        benchmark::DoNotOptimize(vertex.data());
        benchmark::DoNotOptimize(fragment.data());
    }
}
BENCHMARK(BM_generate_pair)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The driver's share of the same miss: both modules compiled, the program linked with its
// metadata, and all three destroyed again.
void BM_driver_compile_link(benchmark::State &state) {
    const bool is_gles = state.range(0) != 0;
    test::shader_data_folder data("gles1_bench");
    test::headless_gl gl(is_gles ? test::headless_gl::api::gles3 : test::headless_gl::api::core, vec2(16, 16));
    test::immediate_ogl_driver driver(drivers::window_system_info{}, gl.factory());
    std::vector<std::pair<std::string, std::string>> texts;
    for (const miss_key &k : keys()) {
        texts.emplace_back(generate_es1_vertex_shader(k.vertex_flags, k.texture_mask, is_gles),
            generate_es1_fragment_shader(k.fragment_flags, k.texture_mask, k.words, is_gles));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto &[vertex, fragment] = texts[i++ % texts.size()];
        const drivers::handle vs = drivers::create_shader_module(&driver, vertex.data(), vertex.size(), 0, nullptr);
        const drivers::handle fs = drivers::create_shader_module(&driver, fragment.data(), fragment.size(), 1, nullptr);
        const std::uint8_t *metadata = nullptr;
        const drivers::handle program = drivers::create_shader_program(&driver, vs, fs, &metadata, nullptr);
        if (!vs || !fs || !program) {
            state.SkipWithError("the driver refused a generated pair");
            break;
        }
        drivers::graphics_command_builder builder;
        builder.destroy_object(program);
        builder.destroy_object(vs);
        builder.destroy_object(fs);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver.submit_command_list(list);
    }
}
BENCHMARK(BM_driver_compile_link)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace ulmaro::dispatch
