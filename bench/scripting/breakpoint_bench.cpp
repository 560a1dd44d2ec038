// Script breakpoint hits in a tight guest loop, beside the same loop without a breakpoint and
// beside one that makes a plain executive call per pass, on the recompiler and the interpreter.
// Each pass of the breakpoint loop runs the function, steps over the replaced instruction and
// arms the breakpoint again, within the run that hit it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "common/test_support.h"
#include "scripting_fixture.h"

using namespace ulmaro;

namespace {

// Enough passes that the machine's fixed costs (the first translations, the slices around the
// run, some 20 ms on the recompiler) do not hide what one pass costs.
constexpr std::uint32_t loop_passes = 4000000;
constexpr std::uint32_t hit_passes = 400000;

void nothing() {}

std::uint32_t symbol_address(const std::string &elf, const std::string &symbol) {
    int status = 0;
    std::istringstream lines(test::run_command(std::string(ULMARO_NM) + " " + elf, &status));
    std::string address;
    std::string kind;
    std::string name;
    while (lines >> address >> kind >> name) {
        if (name == symbol) {
            return static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    return 0;
}

void run_loop(benchmark::State &state, arm::cpu_backend backend, std::uint32_t kind) {
    const std::string elf = std::string(ULMARO_BENCH_GUEST) + "/breakpoint_loops.elf";
    const std::uint32_t site = symbol_address(elf, "bench_site");
    const std::uint32_t passes_word = symbol_address(elf, "bench_passes");
    const std::uint32_t passes = kind == 2 ? hit_passes : loop_passes;
    for (auto _ : state) {
        test::script_machine s("bench_breakpoints", static_cast<std::int32_t>(backend));
        s.m->register_kernel_hooks();
        kernel::process *pr = s.make_process("loop", 0x123);
        std::string error;
        const std::uint32_t entry = test::load_guest_program(s.kern(), pr, elf, error);
        kernel::thread *thr = test::make_guest_thread(s.kern(), pr, "loop", entry, kind);
        if (!entry || !site || !pr->get_memory().write_value(passes_word, passes)) {
            state.SkipWithError("the loop program did not load");
            break;
        }
        if (kind == 2) {
            s.m->register_breakpoint("constantaddr", site, 0, 0, 0, nothing);
        }
        // Only the run counts, not the machine's set-up and teardown.
        const auto start = std::chrono::steady_clock::now();
        while (thr->get_exit_type() == kernel::entity_exit_type::pending) {
            s.sys().loop();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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

BENCHMARK(plain_dynarmic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(call_dynarmic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hit_dynarmic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(plain_interpreter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(call_interpreter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hit_interpreter)->UseManualTime()->Unit(benchmark::kMillisecond);
