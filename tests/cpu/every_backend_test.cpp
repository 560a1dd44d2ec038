// What every backend owes the kernel, checked on each of the three: a stop
// from another thread ends a run promptly, an address-space id that the
// memory system gives back and hands out again runs the new process's code,
// through the switch sequence the kernel uses, and a breakpoint's step over
// asked from the exception callback is made within the run.

#include "cpu/cpu_backend.h"
#include "cpu/memory_ports.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"
#include "mem/memory_system.h"
#include "mem/mmu_base.h"
#include "mem/model_factory.h"

#include "test_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::arm;

namespace {

constexpr std::int32_t backends[] = {1, 3, 5};  // dynarmic, dyncom, soravel

std::string backend_name(const ::testing::TestParamInfo<std::int32_t> &info) {
    return std::string(cpu_backend_display_name(static_cast<std::uint32_t>(info.param)));
}

class every_backend : public ::testing::TestWithParam<std::int32_t> {
protected:
    every_backend() : monitor(make_exclusive_monitor(GetParam(), 1)), cpu(make_cpu_core(monitor.get(), GetParam())) {
        cpu->svc_callback = [this](std::uint32_t) { cpu->stop(); };
        cpu->exception_callback = [this](exception_type, vaddress) {
            cpu->stop();
            return false;
        };
    }

    std::unique_ptr<exclusive_monitor> monitor;
    std::unique_ptr<core> cpu;
};

// Loops the JIT may link into itself in different ways: a branch to itself,
// a branch back over an addition, returns through LR and jumps through a
// register (the return stack and the dispatch table, which skip the block
// links), and a return that the return stack predicts every time: once the
// return address's code is translated, sixteen calls from one place fill
// each of its entries with that address, and the code there returns to
// itself.
const std::vector<std::vector<std::uint32_t>> endless_loops = {
    {0xEAFFFFFE},                          // b .
    {0xE2800001, 0xEAFFFFFD},              // add r0, r0, #1; b .-4
    {0xE24FE004, 0xE2800001, 0xE12FFF1E},  // sub lr, pc, #4; add r0, r0, #1; bx lr
    {0xE24F1004, 0xE2800001, 0xE1A0F001},  // sub r1, pc, #4; add r0, r0, #1; mov pc, r1
    {0xE28FE010,   // add lr, pc, #16 (lr: the mov below)
     0xEA000001,   // b to the add below
     0xE2500001,   // subs r0, r0, #1
     0x1BFFFFFD,   // blne the subs (lr: the add below)
     0xE2800001,   // add r0, r0, #1
     0xE12FFF1E,   // bx lr
     0xE3A00010,   // mov r0, #16
     0xEAFFFFF9},  // b the subs
};

TEST_P(every_backend, stop_from_another_thread_returns_within_a_bound) {
    using clock = std::chrono::steady_clock;
    test_support::test_memory memory;
    memory.map(0x10000, 0x1000, 5);
    memory.install(*cpu);
    memory.install(*monitor);
    for (const auto &loop : endless_loops) {
        memory.write_words(0x10000, loop);
        // A stop that comes before the first instruction ends the run with
        // none executed, which says nothing of the stop's delay: a run that
        // had not started then is tried again with a longer wait.
        std::uint64_t executed = 0;
        for (int delay = 20; executed == 0 && delay <= 1280; delay *= 2) {
            cpu->clear_icache();
            cpu->set_reg(0, 0);
            cpu->set_pc(0x10000);
            cpu->set_cpsr(0x10);
            std::atomic<bool> started{false};
            clock::time_point stopped_at;
            std::thread stopper([&] {
                while (!started) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                stopped_at = clock::now();
                cpu->stop();
            });
            started = true;
            cpu->run(0xFFFFFFFF);
            const clock::time_point returned_at = clock::now();
            stopper.join();
            // Running the whole budget of 2^32 instructions takes several seconds
            // even on the recompiler; a stop waits for at most a slice of it. The
            // bound leaves room for a loaded machine and the sanitizers.
            EXPECT_LT(returned_at - stopped_at, std::chrono::seconds(1)) << "loop of " << loop.size();
            executed = cpu->executed_count();
            EXPECT_LT(executed, 0xFFFFFFFFu);
        }
        EXPECT_GT(executed, 0u) << "loop of " << loop.size() << " r0 " << cpu->get_reg(0);
    }
}

// One process of a memory model at a time, each with a code chunk at the same
// fixed address, on one core.
class process_series {
public:
    process_series(core &cpu, exclusive_monitor &monitor, int model)
        : monitor_port(&monitor), core_port(&cpu),
          memory(&monitor_port, &options, model, false), model(model), cpu(cpu) {
        monitor_port.attach(&cpu, &core_port);
        mmu = memory.create_mmu(&core_port);
    }

    ~process_series() { process.reset(); }

    // Replaces the process by a new one whose code is `words`, and enters it
    // as the kernel's thread switch does.
    int start(const std::vector<std::uint32_t> &words) {
        process.reset();
        process = mem::make_memory_process(memory.control.get(), model);
        mem::chunk_creation_info info;
        info.size = 0x100000;
        info.flags = mem::chunk_flag_local | mem::chunk_flag_disconnected;
        info.perm = 7;
        info.address = 0x00400000;
        mem::mem_model_chunk *chunk = nullptr;
        if (process->create_chunk(chunk, info) != 0 || chunk->commit(0, 0x1000, false) <= 0) {
            return -1;
        }
        std::memcpy(chunk->host_base(), words.data(), words.size() * 4);
        const int id = process->address_space_id();
        register_context ctx;
        ctx.gpr[15] = 0x00400000;
        ctx.cpsr = 0x10;
        mmu->set_current_address_space(id);
        cpu.set_asid(static_cast<std::uint32_t>(id));
        cpu.flush_tlb();
        cpu.clear_icache();
        cpu.load_context(ctx);
        return id;
    }

    arm::monitor_memory_port monitor_port;
    arm::core_memory_port core_port;
    mem::memory_options options;
    mem::memory_system memory;
    mem::mmu_base *mmu = nullptr;
    std::unique_ptr<mem::mem_model_process> process;
    int model;
    core &cpu;
};

TEST_P(every_backend, a_reused_address_space_runs_the_new_process_code) {
    for (const int model : {mem::memory_model_multiple, mem::memory_model_flexible}) {
        process_series series(*cpu, *monitor, model);
        const int first = series.start({0xE3A00011, 0xEF000000});  // mov r0, #0x11; svc #0
        ASSERT_GT(first, 0) << "model " << model;
        cpu->run(100);
        EXPECT_EQ(cpu->get_reg(0), 0x11u) << "model " << model;
        ASSERT_EQ(series.start({0xE3A00022, 0xEF000000}), first) << "model " << model;  // mov r0, #0x22
        cpu->run(100);
        EXPECT_EQ(cpu->get_reg(0), 0x22u) << "model " << model;
    }
}

// A run's budget holds what its SVCs charge as well as its instructions: a loop whose SVC
// charges 1000 ticks ends after ten of them in a budget of 10,000 (three instructions and 1000
// ticks a turn), and its count holds both; without charges the same loop runs the whole budget
// in instructions, its SVCs not cutting the run short.
TEST_P(every_backend, a_charge_from_an_svc_comes_off_the_run_budget) {
    test_support::test_memory memory;
    memory.map(0x10000, 0x1000, 5);
    memory.install(*cpu);
    memory.install(*monitor);
    // add r0, r0, #1; svc #1; b the add
    memory.write_words(0x10000, {0xE2800001, 0xEF000001, 0xEAFFFFFC});
    for (const std::uint32_t charge : {1000u, 0u}) {
        std::uint32_t calls = 0;
        cpu->svc_callback = [&](std::uint32_t) {
            calls++;
            cpu->charge(charge);
        };
        cpu->clear_icache();
        cpu->set_reg(0, 0);
        cpu->set_pc(0x10000);
        cpu->set_cpsr(0x10);
        cpu->run(10000);
        if (charge != 0) {
            EXPECT_EQ(calls, 10u);
            EXPECT_EQ(cpu->get_reg(0), 10u);
            EXPECT_GE(cpu->executed_count(), 10000u);
            EXPECT_LE(cpu->executed_count(), 10030u);
        } else {
            EXPECT_GE(calls, 3333u - 1);
            EXPECT_GE(cpu->executed_count(), 9998u);
            EXPECT_LE(cpu->executed_count(), 10002u);
        }
    }

    // Seeded random charges and budgets: the count is the instructions run (three a turn, the
    // last turn cut short at most by its branch) plus every charge made, and the run ends at the
    // first check after the budget is spent.
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        for (int i = 0; i < 20; i++) {
            const std::uint32_t budget = 1000 + random() % 50000;
            std::uint64_t charged = 0;
            std::uint32_t last = 0;
            cpu->svc_callback = [&](std::uint32_t) {
                last = random() % 3000;
                charged += last;
                cpu->charge(last);
            };
            cpu->clear_icache();
            cpu->set_reg(0, 0);
            cpu->set_pc(0x10000);
            cpu->set_cpsr(0x10);
            cpu->run(budget);
            const std::uint64_t count = cpu->executed_count();
            const std::uint64_t turns = cpu->get_reg(0);
            EXPECT_GE(count, charged + 3 * turns - 2) << "seed " << seed << " run " << i;
            EXPECT_LE(count, charged + 3 * turns) << "seed " << seed << " run " << i;
            EXPECT_GE(count, budget) << "seed " << seed << " run " << i;
            EXPECT_LT(count, std::uint64_t{budget} + last + 3) << "seed " << seed << " run " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cpu, every_backend, ::testing::ValuesIn(backends), backend_name);

}  // namespace

namespace {

// A breakpoint's exception callback as the script manager's: it asks for a step over, puts the
// instruction back for the step, and the hook writes the breakpoint again, with no translation
// cleared in between (every backend's steps decode the code for themselves).
struct step_over_site {
    static constexpr vaddress at = 0x10000;
    static constexpr std::uint32_t breakpoint = 0xE1200070;  // bkpt
    static constexpr std::uint32_t original = 0xE2800001;    // add r0, r0, #1

    static void rearm(void *context) {
        auto *site = static_cast<step_over_site *>(context);
        site->hooks++;
        site->memory->write_words(at, {breakpoint});
    }

    test_support::test_memory *memory = nullptr;
    int hits = 0;
    int hooks = 0;
    bool accepted = false;
    bool stop_after_request = false;
};

}  // namespace

TEST_P(every_backend, a_breakpoint_stepped_over_within_a_run_runs_on_and_is_met_again) {
    test_support::test_memory memory;
    memory.map(0x10000, 0x1000, 7);
    memory.install(*cpu);
    memory.install(*monitor);
    step_over_site site;
    site.memory = &memory;
    cpu->exception_callback = [&](exception_type type, vaddress pc) {
        if (type != exception_type::breakpoint) {
            cpu->stop();
            return false;
        }
        site.hits++;
        site.accepted = cpu->request_step_over(&step_over_site::rearm, &site);
        if (!site.accepted || site.stop_after_request) {
            cpu->stop();
        }
        memory.write_words(step_over_site::at, {step_over_site::original});
        // Met by a step, the breakpoint came from a step's translation, which goes.
        if (!site.accepted) {
            cpu->clear_icache_range(step_over_site::at, 4);
        }
        cpu->set_pc(pc & ~1u);
        return true;
    };
    // bkpt (add r0, r0, #1 underneath); add r1, r1, #1; b to the start.
    memory.write_words(0x10000, {step_over_site::breakpoint, 0xE2811001, 0xEAFFFFFC});
    cpu->set_pc(0x10000);
    cpu->set_cpsr(0x10);
    cpu->run(400);
    // Every pass met the breakpoint, stepped the instruction under it once and ran on: four
    // instructions counted a pass, the breakpoint and the step included.
    ASSERT_TRUE(site.accepted);
    EXPECT_GT(site.hits, 50);
    EXPECT_EQ(site.hooks, site.hits);
    EXPECT_EQ(cpu->get_reg(0), static_cast<std::uint32_t>(site.hits));
    EXPECT_NEAR(static_cast<double>(cpu->executed_count()), 4.0 * site.hits, 8.0);
    memory.write_words(0x10000, {step_over_site::breakpoint});

    // A stop after the request ends the run on the breakpoint, with neither the step nor the hook.
    site = {&memory, 0, 0, false, true};
    cpu->set_reg(0, 0);
    cpu->set_pc(0x10000);
    cpu->run(400);
    EXPECT_EQ(site.hits, 1);
    EXPECT_EQ(site.hooks, 0);
    EXPECT_EQ(cpu->get_pc(), 0x10000u);
    EXPECT_EQ(cpu->get_reg(0), 0u);

    // A step is no run: the request is refused, and the next step runs the instruction put back.
    // The breakpoint written for good reaches the steps' translations only through a clearing.
    memory.write_words(0x10000, {step_over_site::breakpoint});
    cpu->clear_icache_range(0x10000, 4);
    site = {&memory, 0, 0, true, false};
    cpu->set_pc(0x10000);
    cpu->step();
    EXPECT_EQ(site.hits, 1);
    EXPECT_FALSE(site.accepted);
    EXPECT_EQ(site.hooks, 0);
    cpu->step();
    EXPECT_EQ(cpu->get_reg(0), 1u);
    EXPECT_EQ(cpu->get_pc(), 0x10004u);
}
