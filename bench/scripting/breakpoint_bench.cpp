// Script breakpoint hits in a tight guest loop, beside the same loop without a breakpoint and
// beside one that makes a plain executive call per pass, on the recompiler and the interpreter.
// Each pass of the breakpoint loop stops the core, runs the function, steps the replaced
// instruction in a slice of its own and arms the breakpoint again.

#include <benchmark/benchmark.h>

#include <sstream>

#include "common/test_support.h"
#include "scripting_fixture.h"

using namespace ulmaro;

namespace {

constexpr std::uint32_t passes = 20000;

void nothing() {}

std::uint32_t site_address(const std::string &elf) {
    int status = 0;
    std::istringstream lines(test::run_command(std::string(ULMARO_NM) + " " + elf, &status));
    std::string address;
    std::string kind;
    std::string name;
    while (lines >> address >> kind >> name) {
        if (name == "bench_site") {
            return static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    return 0;
}

void run_loop(benchmark::State &state, arm::cpu_backend backend, std::uint32_t kind) {
    const std::string elf = std::string(ULMARO_BENCH_GUEST) + "/breakpoint_loops.elf";
    const std::uint32_t site = site_address(elf);
    for (auto _ : state) {
        state.PauseTiming();
        test::script_machine s("bench_breakpoints", static_cast<std::int32_t>(backend));
        s.m->register_kernel_hooks();
        kernel::process *pr = s.make_process("loop", 0x123);
        std::string error;
        const std::uint32_t entry = test::load_guest_program(s.kern(), pr, elf, error);
        kernel::thread *thr = test::make_guest_thread(s.kern(), pr, "loop", entry, kind);
        if (!entry || !site) {
            state.SkipWithError("the loop program did not load");
            break;
        }
        if (kind == 2) {
            s.m->register_breakpoint("constantaddr", site, 0, 0, 0, nothing);
        }
        state.ResumeTiming();
        while (thr->get_exit_type() == kernel::entity_exit_type::pending) {
            s.sys().loop();
        }
        state.PauseTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * passes);
}

void plain_dynarmic(benchmark::State &state) { run_loop(state, arm::cpu_backend::dynarmic, 0); }
void call_dynarmic(benchmark::State &state) { run_loop(state, arm::cpu_backend::dynarmic, 1); }
void hit_dynarmic(benchmark::State &state) { run_loop(state, arm::cpu_backend::dynarmic, 2); }
void plain_interpreter(benchmark::State &state) { run_loop(state, arm::cpu_backend::dyncom, 0); }
void call_interpreter(benchmark::State &state) { run_loop(state, arm::cpu_backend::dyncom, 1); }
void hit_interpreter(benchmark::State &state) { run_loop(state, arm::cpu_backend::dyncom, 2); }

}  // namespace

BENCHMARK(plain_dynarmic)->Unit(benchmark::kMillisecond);
BENCHMARK(call_dynarmic)->Unit(benchmark::kMillisecond);
BENCHMARK(hit_dynarmic)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_interpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(call_interpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(hit_interpreter)->Unit(benchmark::kMillisecond);
