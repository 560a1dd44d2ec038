// A miss of the OpenGL ES 1.1 program cache: generating the vertex and fragment texts, the
// graphics driver compiling and linking the same texts on llvmpipe, and the whole miss (both)
// beside glslangValidator compiling and linking the same pair, in one run. The keys cycle
// through a fixed sample of states, so every iteration is a different program.

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "drivers/graphics/command_builder.h"
#include "gles1/gles1_test_words.h"
#include "support/immediate_ogl_driver.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
// Compiles and links one pair on the driver, with the program's metadata, then frees all three;
// false when the driver refused any of them.
bool compile_link_and_free(test::immediate_ogl_driver &driver, const std::string &vertex, const std::string &fragment) {
    const drivers::handle vs = drivers::create_shader_module(&driver, vertex.data(), vertex.size(), 0, nullptr);
    const drivers::handle fs = drivers::create_shader_module(&driver, fragment.data(), fragment.size(), 1, nullptr);
    const std::uint8_t *metadata = nullptr;
    const drivers::handle program = drivers::create_shader_program(&driver, vs, fs, &metadata, nullptr);
    drivers::graphics_command_builder builder;
    for (const drivers::handle h : {program, vs, fs}) {
        if (h) {
            builder.destroy_object(h);
        }
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver.submit_command_list(list);
    return vs && fs && program;
}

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
        if (!compile_link_and_free(driver, vertex, fragment)) {
            state.SkipWithError("the driver refused a generated pair");
            break;
        }
    }
}
BENCHMARK(BM_driver_compile_link)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole miss: both texts generated, compiled and linked with their metadata on llvmpipe.
void BM_miss_generate_compile_link(benchmark::State &state) {
    const bool is_gles = state.range(0) != 0;
    test::shader_data_folder data("gles1_bench_miss");
    test::headless_gl gl(is_gles ? test::headless_gl::api::gles3 : test::headless_gl::api::core, vec2(16, 16));
    test::immediate_ogl_driver driver(drivers::window_system_info{}, gl.factory());
    std::size_t i = 0;
    for (auto _ : state) {
        const miss_key &k = keys()[i++ % keys().size()];
        const std::string vertex = generate_es1_vertex_shader(k.vertex_flags, k.texture_mask, is_gles);
        const std::string fragment = generate_es1_fragment_shader(k.fragment_flags, k.texture_mask, k.words, is_gles);
        if (!compile_link_and_free(driver, vertex, fragment)) {
            state.SkipWithError("the driver refused a generated pair");
            break;
        }
    }
}
BENCHMARK(BM_miss_generate_compile_link)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: glslangValidator compiling and linking the same pair (-l), one process per
// pair as the tool runs, its start included. Real time, as the work is the child's.
void BM_glslang_validator_reference(benchmark::State &state) {
    const bool is_gles = state.range(0) != 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("gles1_bench_glslang_" + std::to_string(getpid()) + (is_gles ? "_es" : "_gl"));
    std::filesystem::create_directories(dir);
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t n = 0; n < keys().size(); n++) {
        const miss_key &k = keys()[n];
        const std::string stem = (dir / std::to_string(n)).string();
        std::ofstream(stem + ".vert", std::ios::binary) << generate_es1_vertex_shader(k.vertex_flags, k.texture_mask, is_gles);
        std::ofstream(stem + ".frag", std::ios::binary)
            << generate_es1_fragment_shader(k.fragment_flags, k.texture_mask, k.words, is_gles);
        files.emplace_back(stem + ".vert", stem + ".frag");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::size_t i = 0;
    for (auto _ : state) {
        auto &[vertex, fragment] = files[i++ % files.size()];
        std::string tool = ULMARO_GLSLANG_VALIDATOR;
        std::string link = "-l";
        char *argv[] = {tool.data(), link.data(), vertex.data(), fragment.data(), nullptr};
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("glslangValidator refused a generated pair");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_glslang_validator_reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reference with the tool's start spread out: one process compiles all 64 pairs
// (without linking, which would join them into one program); "s/pair" is the time per pair.
void BM_glslang_validator_batch_reference(benchmark::State &state) {
    const bool is_gles = state.range(0) != 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("gles1_bench_glslang_batch_" + std::to_string(getpid()) + (is_gles ? "_es" : "_gl"));
    std::filesystem::create_directories(dir);
    std::vector<std::string> arguments = {ULMARO_GLSLANG_VALIDATOR};
    for (std::size_t n = 0; n < keys().size(); n++) {
        const miss_key &k = keys()[n];
        const std::string stem = (dir / std::to_string(n)).string();
        std::ofstream(stem + ".vert", std::ios::binary) << generate_es1_vertex_shader(k.vertex_flags, k.texture_mask, is_gles);
        std::ofstream(stem + ".frag", std::ios::binary)
            << generate_es1_fragment_shader(k.fragment_flags, k.texture_mask, k.words, is_gles);
        arguments.push_back(stem + ".vert");
        arguments.push_back(stem + ".frag");
    }
    std::vector<char *> argv;
    for (std::string &a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("glslangValidator refused a generated text");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    std::filesystem::remove_all(dir);
    state.counters["s/pair"] = benchmark::Counter(static_cast<double>(keys().size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_glslang_validator_batch_reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace ulmaro::dispatch
