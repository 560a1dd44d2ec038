// What the host really holds for the programs the caches generate, once each has drawn: the
// heap in use (glibc's count of allocated bytes, mapped blocks included) and the resident set
// grow over many distinct states drawn once each (bench/support/program_cycle.h), per program
// linked and per shader module compiled. These are the figures the caches charge their entries (gles1_shaderman::program_bytes and
// module_bytes, ShaderCache::program_bytes). Iterations are single measurements; counters are in
// KiB.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "support/program_cycle.h"

namespace {

using namespace ulmaro;
using namespace ulmaro::bench;

struct host_memory {
    double heap = 0;
    double resident = 0;
};

host_memory measure() {
    const struct mallinfo2 info = mallinfo2();
    host_memory out;
    out.heap = static_cast<double>(info.uordblks + info.hblkhd);
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double pages = 0;
    statm >> size >> pages;
    out.resident = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
    return out;
}

void report(benchmark::State &state, const std::string &what, const host_memory &from, const host_memory &to,
    double count) {
    state.counters[what + "_heap_KiB"] = (to.heap - from.heap) / count / 1024.0;
    state.counters[what + "_rss_KiB"] = (to.resident - from.resident) / count / 1024.0;
}

constexpr int es1_states = 128;

// The ES 1.1 states drawn once each: growth per program linked, and per module compiled by the
// driver alone for as many distinct texts.
void BM_es1_program_host_memory(benchmark::State &state) {
    counted_gl_host host("program_memory_es1");
    es1_cycle rig(host.driver);
    if (!rig.ok) {
        state.SkipWithError("no ES 1.1 frame");
        return;
    }
    rig.w.egl().set_graphics_memory_limit(std::uint64_t{8} << 30);
    auto finish = test::headless_gl::call<void (*)()>("glFinish");
    for (auto _ : state) {
        rig.frame(host.driver, 1);
        host.gl.make_current();
        finish();
        const std::size_t links = host.driver.links;
        const std::size_t modules =
            rig.w.egl().es1_shaders.vertex_module_count() + rig.w.egl().es1_shaders.fragment_module_count();
        const host_memory before = measure();
        rig.frame(host.driver, es1_states - 1, 1);
        host.gl.make_current();
        finish();
        const host_memory after = measure();
        const double made_links = static_cast<double>(host.driver.links - links);
        const double made_modules = static_cast<double>(
            rig.w.egl().es1_shaders.vertex_module_count() + rig.w.egl().es1_shaders.fragment_module_count() - modules);
        report(state, "state", before, after, made_links);
        state.counters["links"] = made_links;
        state.counters["modules"] = made_modules;

        // Modules alone: the vertex texts of as many distinct states, compiled and kept.
        std::vector<drivers::handle> compiled;
        const host_memory modules_before = measure();
        for (int i = 0; i < es1_states; i++) {
            const std::uint64_t vertex_flags = 1 | 1ull << 2 | 1ull << 19 | static_cast<std::uint64_t>(i & 0xFF) << 20;
            const std::string text = d::generate_es1_vertex_shader(vertex_flags | (i & 0x100 ? 1ull << 28 : 0), 0, false);
            compiled.push_back(drivers::create_shader_module(&host.driver, text.data(), text.size(), 0, nullptr));
        }
        host.gl.make_current();
        finish();
        const host_memory modules_after = measure();
        report(state, "module", modules_before, modules_after, static_cast<double>(compiled.size()));
        drivers::graphics_command_builder builder;
        for (const drivers::handle module : compiled) {
            builder.destroy_object(module);
        }
        drivers::graphics_command_list list = builder.retrieve_command_list();
        host.driver.submit_command_list(list);
    }
}
BENCHMARK(BM_es1_program_host_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The 64 OpenVG combinations drawn once each.
void BM_vg_program_host_memory(benchmark::State &state) {
    counted_gl_host host("program_memory_vg");
    vg_cycle rig(host.driver);
    if (!rig.ok) {
        state.SkipWithError("no OpenVG frame");
        return;
    }
    rig.w.egl().set_graphics_memory_limit(std::uint64_t{8} << 30);
    auto finish = test::headless_gl::call<void (*)()>("glFinish");
    for (auto _ : state) {
        rig.frame(1);
        host.gl.make_current();
        finish();
        const std::size_t links = host.driver.links;
        const host_memory before = measure();
        rig.frame(63, 1);
        host.gl.make_current();
        finish();
        const host_memory after = measure();
        const double made = static_cast<double>(host.driver.links - links);
        report(state, "program", before, after, made);
        state.counters["links"] = made;
    }
}
BENCHMARK(BM_vg_program_host_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
