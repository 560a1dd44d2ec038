// A synthetic device: the time from set_device to the first slice of the first user process,
// and whole runs of ulmaro-exe-run beside ulmaro-guest-run in the same iteration: the hello
// program on the device beside the bare-machine hello ELF, and the device's access-fault program
// beside the bare-machine fault_access one.

#include <benchmark/benchmark.h>

#include <string>

#include "exe_runner.h"
#include "support/command_timer.h"

namespace {

using namespace ulmaro;

// Measures two things about the guest runners. One benchmark drives an exe_runner in this process
// and reports the span between two time points the runner records. The other starts both runners
// as separate commands, so its figures include process start and exit. Both pass their own
// durations to the library through SetIterationTime, and both stop with an error as soon as a step
// fails.
const std::string device_hello = std::string(ULMARO_E32_DIR) + "/device_hello_arm.exe.elf";
const std::string device_fault = std::string(ULMARO_E32_DIR) + "/device_access_fault_arm.exe.elf";

void set_device_to_first_slice(benchmark::State &state, const char *cpu) {
    for (auto _ : state) {
        guest::exe_run_options options;
        options.cpu = cpu;
        options.elfs = {device_hello};
        guest::exe_runner runner(options);
        std::string error;
        // The steps run in order and the first failure skips the rest. first_slice is tested last
        // because it is dereferenced below and a run may end without setting it.
        if (!runner.prepare(error) || !runner.boot(error) || !runner.run(error) || !runner.first_slice) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Whatever run does after the first slice is left out of the reported time.
        state.SetIterationTime(std::chrono::duration<double>(*runner.first_slice - runner.device_set_at).count());
    }
}

void whole_runs(benchmark::State &state, const char *cpu) {
    double device_hello_s = 0;
    double bare_hello_s = 0;
    double device_fault_s = 0;
    double bare_fault_s = 0;
    for (auto _ : state) {
        const double dh = ulmaro::bench::command_seconds({ULMARO_EXE_RUN, "--cpu", cpu, device_hello});
        const double bh = ulmaro::bench::command_seconds(
            {ULMARO_GUEST_RUN, "--cpu", cpu, std::string(ULMARO_GUEST_DIR) + "/hello_arm.elf"});
        const double df = ulmaro::bench::command_seconds({ULMARO_EXE_RUN, "--cpu", cpu, device_fault}, 101);
        const double bf = ulmaro::bench::command_seconds(
            {ULMARO_GUEST_RUN, "--cpu", cpu, std::string(ULMARO_GUEST_DIR) + "/fault_access.elf"}, 139);
        // A negative time marks a failed command. Leaving before the totals are touched keeps them
        // free of a half-measured iteration.
        if (dh < 0 || bh < 0 || df < 0 || bf < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        device_hello_s += dh;
        bare_hello_s += bh;
        device_fault_s += df;
        bare_fault_s += bf;
        // Just the device's hello run becomes the benchmark's own time; the other three commands
        // show up in the counters alone.
        state.SetIterationTime(dh);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["exe_run_hello_s"] = device_hello_s / n;
    state.counters["guest_run_hello_s"] = bare_hello_s / n;
    // A ratio of totals, not a mean of ratios: 5 s against 2 s over ten iterations gives 0.5, 0.2
    // and a ratio of 2.5.
    state.counters["hello_ratio"] = device_hello_s / bare_hello_s;
    state.counters["exe_run_fault_s"] = device_fault_s / n;
    state.counters["guest_run_fault_s"] = bare_fault_s / n;
}

}  // namespace

BENCHMARK_CAPTURE(set_device_to_first_slice, dynarmic, "dynarmic")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(set_device_to_first_slice, dyncom, "dyncom")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(set_device_to_first_slice, soravel, "soravel")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(whole_runs, dynarmic, "dynarmic")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(whole_runs, dyncom, "dyncom")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(whole_runs, soravel, "soravel")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
