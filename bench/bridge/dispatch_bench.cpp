// Guest calls through the dispatcher on a synthetic device, beside the plain executive call of
// the tick count in the same guest program and run: the SysUtil constant (0x1000) and the
// 17-argument VGU warp (0x1455), both through trampolines, on the recompiler and the
// interpreter. The program marks each loop with a print; the times between the prints are the
// loops' times. "ratio" is the time of a dispatcher call over that of the executive call (the
// aim is at most 1.5).

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "common/log.h"
#include "exe_runner.h"

namespace {

using namespace ulmaro;
using clock_type = std::chrono::steady_clock;

constexpr double calls = 200000;

void dispatch_calls(benchmark::State &state, const char *cpu) {
    double constant_s = 0;
    double warp_s = 0;
    double tick_s = 0;
    for (auto _ : state) {
        std::map<std::string, clock_type::time_point> marks;
        guest::exe_run_options options;
        options.cpu = cpu;
        options.elfs = {std::string(ULMARO_E32_DIR) + "/bench_dispatch_rate.exe.elf"};
        options.on_print = [&marks](const std::string &text) { marks[text] = clock_type::now(); };
        guest::exe_runner runner(options);
        // The warp's row is not built yet: its stand-in's warning would be the cost measured.
        log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::hle_dispatcher), log::level_error);
        std::string error;
        std::optional<guest::exe_run_end> end;
        if (!runner.prepare(error) || !runner.boot(error) || !(end = runner.run(error)) || end->exit_type != 0 ||
            end->reason != 0 || marks.size() != 4) {
            state.SkipWithError(error.empty() ? "the program failed" : error.c_str());
            return;
        }
        const auto seconds = [&](const char *from, const char *to) {
            return std::chrono::duration<double>(marks[to] - marks[from]).count();
        };
        constant_s += seconds("constant", "warp");
        warp_s += seconds("warp", "tick");
        tick_s += seconds("tick", "end");
        state.SetIterationTime(seconds("constant", "end"));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["constant_calls_per_s"] = calls * n / constant_s;
    state.counters["warp_calls_per_s"] = calls * n / warp_s;
    state.counters["tick_calls_per_s"] = calls * n / tick_s;
    state.counters["constant_ratio"] = constant_s / tick_s;
    state.counters["warp_ratio"] = warp_s / tick_s;
}

}  // namespace

BENCHMARK_CAPTURE(dispatch_calls, dynarmic, "dynarmic")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(dispatch_calls, dyncom, "dyncom")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
