// A synthetic device: the time from set_device to the first slice of the first user process,
// and whole runs of ulmaro-exe-run beside ulmaro-guest-run of a bare-machine program in the
// same iteration. The device program is the access-fault one until the executive calls that
// print and exit have handlers: it boots, loads and starts the process in full, and ends by a
// fault, as the bare-machine fault_access program does.

#include <benchmark/benchmark.h>

#include <string>

#include "exe_runner.h"
#include "support/command_timer.h"

namespace {

using namespace ulmaro;

const std::string device_program = std::string(ULMARO_E32_DIR) + "/device_access_fault_arm.exe.elf";

void set_device_to_first_slice(benchmark::State &state, const char *cpu) {
    for (auto _ : state) {
        guest::exe_run_options options;
        options.cpu = cpu;
        options.elfs = {device_program};
        guest::exe_runner runner(options);
        std::string error;
        if (!runner.prepare(error) || !runner.boot(error) || !runner.run(error) || !runner.first_slice) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*runner.first_slice - runner.device_set_at).count());
    }
}

void whole_runs(benchmark::State &state, const char *cpu) {
    double device = 0;
    double bare_fault = 0;
    double bare_hello = 0;
    for (auto _ : state) {
        const double d = ulmaro::bench::command_seconds({ULMARO_EXE_RUN, "--cpu", cpu, device_program}, 101);
        const double f = ulmaro::bench::command_seconds(
            {ULMARO_GUEST_RUN, "--cpu", cpu, std::string(ULMARO_GUEST_DIR) + "/fault_access.elf"}, 139);
        const double h = ulmaro::bench::command_seconds(
            {ULMARO_GUEST_RUN, "--cpu", cpu, std::string(ULMARO_GUEST_DIR) + "/hello_arm.elf"});
        if (d < 0 || f < 0 || h < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        device += d;
        bare_fault += f;
        bare_hello += h;
        state.SetIterationTime(d);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["exe_run_s"] = device / n;
    state.counters["guest_run_fault_s"] = bare_fault / n;
    state.counters["guest_run_hello_s"] = bare_hello / n;
    state.counters["ratio"] = device / bare_fault;
}

}  // namespace

BENCHMARK_CAPTURE(set_device_to_first_slice, dynarmic, "dynarmic")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(set_device_to_first_slice, dyncom, "dyncom")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(whole_runs, dynarmic, "dynarmic")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(whole_runs, dyncom, "dyncom")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
