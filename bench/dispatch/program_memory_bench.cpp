// What the host really holds for the programs the caches generate, once each has drawn: the
// heap in use (glibc's count of allocated bytes, mapped blocks included) and the resident set
// grow over many distinct states drawn once each (bench/support/program_cycle.h), per program
// linked and per shader module compiled. The caches' charges (gles1_shaderman::program_bytes and
// module_bytes, ShaderCache::program_bytes) were fitted to such growth over varied states; the
// OpenVG figure here also holds what the first draw of each linear gradient paint makes (some
// 6 MiB a paint, whichever program draws it). Iterations are single measurements; counters are
// in KiB.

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

// The rig's states or combinations 1 to count - 1 drawn once each after the first, on a budget
// that keeps every program: the host's growth per program linked, reported under `what`; the
// programs linked.
template <typename Rig>
double per_program_growth(benchmark::State &state, counted_gl_host &host, Rig &rig, int count, const std::string &what) {
    rig.w.egl().set_graphics_memory_limit(std::uint64_t{8} << 30);
    auto finish = test::headless_gl::call<void (*)()>("glFinish");
    const auto draw = [&](int states, int first) {
        rig.frame(host.driver, states, first);
        host.gl.make_current();
        finish();
    };
    draw(1, 0);
    const std::size_t links = host.driver.links;
    const host_memory before = measure();
    draw(count - 1, 1);
    const host_memory after = measure();
    const double made = static_cast<double>(host.driver.links - links);
    report(state, what, before, after, made);
    state.counters["links"] = made;
    return made;
}

// The ES 1.1 states drawn once each: growth per program linked (with the modules it made), and
// per module compiled by the driver alone for as many distinct texts.
void BM_es1_program_host_memory(benchmark::State &state) {
    counted_gl_host host("program_memory_es1");
    es1_cycle rig(host.driver);
    if (!rig.ok) {
        state.SkipWithError("no ES 1.1 frame");
        return;
    }
    const auto modules = [&] {
        return rig.w.egl().es1_shaders.vertex_module_count() + rig.w.egl().es1_shaders.fragment_module_count();
    };
    for (auto _ : state) {
        const std::size_t modules_before = modules();
        per_program_growth(state, host, rig, es1_states, "state");
        state.counters["modules"] = static_cast<double>(modules() - modules_before);

        // Modules alone: the vertex texts of as many distinct states, compiled and kept.
        std::vector<drivers::handle> compiled;
        const host_memory before = measure();
        for (int i = 0; i < es1_states; i++) {
            const std::uint64_t vertex_flags = 1 | 1ull << 2 | 1ull << 19 | static_cast<std::uint64_t>(i & 0xFF) << 20;
            const std::string text = d::generate_es1_vertex_shader(vertex_flags, 0, false);
            compiled.push_back(drivers::create_shader_module(&host.driver, text.data(), text.size(), 0, nullptr));
        }
        const host_memory after = measure();
        report(state, "module", before, after, static_cast<double>(compiled.size()));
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
    for (auto _ : state) {
        per_program_growth(state, host, rig, 64, "program");
    }
}
BENCHMARK(BM_vg_program_host_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
