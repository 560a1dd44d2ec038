// The soravel interpreter on whole guest programs, with the dyncom
// interpreter, the recompiler and qemu-arm run on the same program in the same
// iteration so that their ratios are measured under the same conditions.

#include "command_timer.h"

#include <benchmark/benchmark.h>


#include <chrono>
#include <string>
#include <vector>


namespace {


// The manual time is soravel's; the counters give every backend's mean time
// and each one's time over soravel's (above 1: soravel is faster).
void soravel_beside_the_others(benchmark::State &state, const char *program) {
    const std::string elf = std::string(ULMARO_GUEST_DIR) + "/" + program + ".elf";
    auto runner = [&](const char *cpu) { return std::vector<std::string>{ULMARO_GUEST_RUN, "--cpu", cpu, elf}; };
    double soravel = 0, dyncom = 0, dynarmic = 0, qemu = 0;
    for (auto _ : state) {
        const double s = ulmaro::bench::command_seconds(runner("soravel"));
        const double d = ulmaro::bench::command_seconds(runner("dyncom"));
        const double r = ulmaro::bench::command_seconds(runner("dynarmic"));
        const double q = ulmaro::bench::command_seconds({ULMARO_QEMU_ARM, "-cpu", "arm1136", elf});
        if (s < 0 || d < 0 || r < 0 || q < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        soravel += s;
        dyncom += d;
        dynarmic += r;
        qemu += q;
        state.SetIterationTime(s);
    }
    using counter = benchmark::Counter;
    state.counters["dyncom_s"] = counter(dyncom, counter::kAvgIterations);
    state.counters["dynarmic_s"] = counter(dynarmic, counter::kAvgIterations);
    state.counters["qemu_s"] = counter(qemu, counter::kAvgIterations);
    if (soravel > 0) {
        state.counters["dyncom_over_soravel"] = dyncom / soravel;
        state.counters["dynarmic_over_soravel"] = dynarmic / soravel;
        state.counters["qemu_over_soravel"] = qemu / soravel;
    }
}

#define SORAVEL_PROGRAM(name, program)                                                                               \
    BENCHMARK_CAPTURE(soravel_beside_the_others, name, program)                                                      \
        ->UseManualTime()                                                                                            \
        ->Iterations(3)                                                                                              \
        ->Unit(benchmark::kMillisecond)

SORAVEL_PROGRAM(crc32_arm, "bench_crc32");
SORAVEL_PROGRAM(sort_arm, "bench_sort");
SORAVEL_PROGRAM(dot_product_arm, "bench_dotprod");
SORAVEL_PROGRAM(crc32_thumb, "crc32_thumb");
SORAVEL_PROGRAM(sort_thumb, "sort_thumb");
SORAVEL_PROGRAM(matrix_thumb, "matrix_thumb");
SORAVEL_PROGRAM(dot_product_thumb, "dotprod_thumb");

}  // namespace
