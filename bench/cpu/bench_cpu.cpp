// Whole-program speed of every backend beside qemu-arm, and the cost of the
// kernel's switch between two address spaces on each backend.

#include "support/command_timer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/arm_interface.h"
#include "cpu/cpu_backend.h"
#include "cpu/memory_ports.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"
#include "mem/memory_system.h"
#include "mem/mmu_base.h"
#include "mem/model_factory.h"


namespace {

using namespace ulmaro;


// One program under qemu-arm and on every backend of our runner (the recompiler
// also through the page table alone), interleaved in each iteration so that all
// run under the same load; the counters are each one's fastest run in seconds,
// the recompiler's over qemu-arm's with fast memory and without it, dyncom's
// over qemu-arm's and soravel's over dyncom's (the interpreters' targets: at
// most 8, and below 1). The manual time is dyncom's. Pin the whole benchmark
// to one core (taskset) for steady figures.
void guest_program(benchmark::State &state, const char *program) {
    const std::string elf = std::string(ULMARO_GUEST_DIR) + "/" + program + ".elf";
    struct runner {
        const char *name;
        std::vector<std::string> command;
        double fastest = 1e30;
    };
    runner runners[] = {
        {"qemu_s", {ULMARO_QEMU_ARM, "-cpu", "arm1136", elf}},
        {"dynarmic_s", {ULMARO_GUEST_RUN, "--cpu", "dynarmic", elf}},
        {"dynarmic_table_s", {ULMARO_GUEST_RUN, "--cpu", "dynarmic", "--no-fastmem", elf}},
        {"dyncom_s", {ULMARO_GUEST_RUN, "--cpu", "dyncom", elf}},
        {"soravel_s", {ULMARO_GUEST_RUN, "--cpu", "soravel", elf}},
    };
    for (auto _ : state) {
        for (auto &r : runners) {
            const double seconds = ulmaro::bench::command_seconds(r.command);
            if (seconds < 0) {
                state.SkipWithError("a run failed");
                return;
            }
            r.fastest = std::min(r.fastest, seconds);
            if (&r == &runners[3]) {
                state.SetIterationTime(seconds);
            }
        }
    }
    for (const auto &r : runners) {
        state.counters[r.name] = r.fastest;
    }
    state.counters["dynarmic_x_qemu"] = runners[1].fastest / runners[0].fastest;
    state.counters["dynarmic_table_x_qemu"] = runners[2].fastest / runners[0].fastest;
    state.counters["dyncom_x_qemu"] = runners[3].fastest / runners[0].fastest;
    state.counters["soravel_x_dyncom"] = runners[4].fastest / runners[3].fastest;
}

#define GUEST_PROGRAM(name, program) \
    BENCHMARK_CAPTURE(guest_program, name, program)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)

GUEST_PROGRAM(crc32_1MiB, "bench_crc32");
GUEST_PROGRAM(sort_100000, "bench_sort");
GUEST_PROGRAM(vfp_dot_product, "bench_dotprod");
GUEST_PROGRAM(bignum_multiply, "bench_bignum");
GUEST_PROGRAM(mandelbrot_fixed_point, "bench_mandel_fixed");
GUEST_PROGRAM(mandelbrot_double, "bench_mandel_double");
GUEST_PROGRAM(string16_thumb, "bench_string16");
GUEST_PROGRAM(compute_mix, "bench_mix");
GUEST_PROGRAM(compute_mix_thumb, "bench_mix_thumb");

// Two processes of the multiple memory model on one core of a backend, each
// running an endless loop of ten instructions, two of them a load and a store
// on its stack page.
struct two_spaces {
    explicit two_spaces(std::int32_t backend)
        : monitor(arm::make_exclusive_monitor(backend, 1)), core(arm::make_cpu_core(monitor.get(), backend)),
          monitor_port(monitor.get()), core_port(core.get()),
          memory(&monitor_port, &options, mem::memory_model_multiple, false) {
        monitor_port.attach(core.get(), &core_port);
        mmu = memory.create_mmu(&core_port);
        core->svc_callback = [](std::uint32_t) {};
        core->exception_callback = [](arm::exception_type, arm::vaddress) { return false; };
        for (int i = 0; i < 2; i++) {
            process[i] = mem::make_memory_process(memory.control.get(), mem::memory_model_multiple);
            mem::chunk_creation_info info;
            info.size = 0x100000;
            info.flags = mem::chunk_flag_local | mem::chunk_flag_disconnected;
            info.perm = 7;
            mem::mem_model_chunk *chunk = nullptr;
            process[i]->create_chunk(chunk, info);
            chunk->commit(0, 0x2000, false);
            std::uint32_t words[10];
            for (int w = 0; w < 7; w++) {
                words[w] = 0xE2800001 + (static_cast<std::uint32_t>(w % 4) << 12) + (static_cast<std::uint32_t>(w % 4) << 16);
            }
            words[7] = 0xE59D4000;  // ldr r4, [sp]
            words[8] = 0xE58D4004;  // str r4, [sp, #4]
            words[9] = 0xEAFFFFF5;  // b back to the first word
            std::memcpy(chunk->host_base(), words, sizeof(words));
            ids[i] = process[i]->address_space_id();
            ctx[i].gpr[13] = chunk->base(process[i].get()) + 0x1800;
            ctx[i].gpr[15] = chunk->base(process[i].get());
            ctx[i].cpsr = 0x10;
        }
        enter(0);
        core->run(1000);
    }

    // The kernel's thread switch into process i.
    void enter(int i) {
        mmu->set_current_address_space(ids[i]);
        core->set_asid(static_cast<std::uint32_t>(ids[i]));
        core->flush_tlb();
        core->clear_icache();
        core->load_context(ctx[i]);
    }

    std::unique_ptr<arm::exclusive_monitor> monitor;
    std::unique_ptr<arm::core> core;
    arm::monitor_memory_port monitor_port;
    arm::core_memory_port core_port;
    mem::memory_options options;
    mem::memory_system memory;
    mem::mmu_base *mmu = nullptr;
    std::unique_ptr<mem::mem_model_process> process[2];
    int ids[2] = {};
    arm::register_context ctx[2];
};

// Save the context, the kernel's switch to the other process, 1,000 instructions
// there; "sequence_ns" is the switch sequence alone, timed on its own.
void address_space_switch(benchmark::State &state, std::int32_t backend) {
    two_spaces s(backend);
    int at = 0;
    double sequence = 0;
    for (auto _ : state) {
        s.core->save_context(s.ctx[at]);
        at ^= 1;
        const auto start = std::chrono::steady_clock::now();
        s.enter(at);
        sequence += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        s.core->run(1000);
    }
    state.counters["sequence_ns"] = benchmark::Counter(sequence, benchmark::Counter::kAvgIterations);
}

// The same thread going on without a switch: the switch costs the difference.
void same_address_space(benchmark::State &state, std::int32_t backend) {
    two_spaces s(backend);
    for (auto _ : state) {
        s.core->save_context(s.ctx[0]);
        s.core->load_context(s.ctx[0]);
        s.core->run(1000);
    }
}

// What a switch would cost if it discarded translated code.
void address_space_switch_recompiling(benchmark::State &state, std::int32_t backend) {
    two_spaces s(backend);
    int at = 0;
    for (auto _ : state) {
        s.core->save_context(s.ctx[at]);
        at ^= 1;
        s.enter(at);
        s.core->run(0);
        s.core->clear_icache();
        s.core->run(1000);
    }
}

#define SWITCH_BENCHMARKS(name, backend)                                                          \
    BENCHMARK_CAPTURE(address_space_switch, name, backend);                                     \
    BENCHMARK_CAPTURE(same_address_space, name, backend);                                       \
    BENCHMARK_CAPTURE(address_space_switch_recompiling, name, backend)

SWITCH_BENCHMARKS(dynarmic, 1);
SWITCH_BENCHMARKS(dyncom, 3);
SWITCH_BENCHMARKS(soravel, 5);

}  // namespace
