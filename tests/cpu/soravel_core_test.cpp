// The soravel core on small guest programs: run loop and budget, TLB, page
// cache, the general path's departures and exits, the ARM page engine with its
// loop accelerator and the Thumb page engine.

#include "cpu/soravel/soravel_interpreter.h"
#include "cpu/tovrik_exclusive_monitor.h"

#include "support/thumb_words.h"
#include "test_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ulmaro::arm;
using soravel::interpreter;
using soravel::loop_record;
using soravel::page_record;
using ulmaro::test::halves_to_words;

namespace {

constexpr std::uint32_t code = 0x10000;
constexpr std::uint32_t data = 0x40000;
constexpr std::uint32_t arm_svc = 0xEF000000;  // svc #0
constexpr std::uint32_t flag_n = 1u << 31, flag_z = 1u << 30, flag_c = 1u << 29;

struct raised {
    exception_type type;
    vaddress address;
};

class soravel_fixture : public ::testing::Test {
protected:
    soravel_fixture() : monitor(1), cpu(&monitor) {
        memory.map(code, 0x3000, 7);
        memory.map(data, 0x3000, 3);
        memory.install(cpu);
        memory.install(monitor);
        // As the kernel's exit call does, an SVC ends the run.
        cpu.svc_callback = [this](std::uint32_t number) {
            svcs.push_back(number);
            svc_pc.push_back(cpu.get_pc());
            cpu.stop();
        };
        cpu.exception_callback = [this](exception_type type, vaddress address) {
            exceptions.push_back({type, address});
            cpu.stop();
            return false;
        };
    }

    void load_arm(std::uint32_t address, const std::vector<std::uint32_t> &words) {
        memory.write_words(address, words);
        cpu.set_pc(address);
        cpu.set_cpsr(0x10);
    }

    void load_thumb(std::uint32_t address, const std::vector<std::uint16_t> &halves) {
        memory.write_halves(address, halves);
        cpu.set_pc(address);
        cpu.set_cpsr(0x30);
    }

    // Teaches the TLB the code and data pages up front, as earlier accesses would.
    void map_all() {
        for (std::uint32_t p = code; p < code + 0x3000; p += 0x1000) {
            cpu.map_page(p, memory.host(p), 7);
        }
        for (std::uint32_t p = data; p < data + 0x3000; p += 0x1000) {
            cpu.map_page(p, memory.host(p), 3);
        }
    }

public:
    test_support::test_memory memory;
    tovrik::exclusive_monitor monitor;
    interpreter cpu;
    std::vector<std::uint32_t> svcs;
    std::vector<std::uint32_t> svc_pc;
    std::vector<raised> exceptions;
};

}  // namespace

TEST_F(soravel_fixture, initial_state_and_context_round_trip) {
    EXPECT_EQ(cpu.get_cpsr(), 0x10u);
    EXPECT_EQ(cpu.get_sp(), 0x10000000u);
    EXPECT_FALSE(cpu.reserved_query());
    register_context ctx;
    auto *words = reinterpret_cast<std::uint32_t *>(&ctx);
    for (std::uint32_t i = 0; i < 83; i++) {
        words[i] = 0x1000 + i * 7;
    }
    cpu.load_context(ctx);
    EXPECT_EQ(cpu.get_vfp(63), 0x1000u + 80 * 7);
    register_context back;
    cpu.save_context(back);
    EXPECT_EQ(std::memcmp(&ctx, &back, sizeof ctx), 0);
}

TEST_F(soravel_fixture, budget_step_and_stop) {
    load_arm(code, {0xE2800001, 0x03A01001, 0xE2800001, arm_svc, 0xE2800001});  // add; moveq; add; svc; add
    cpu.run(0);
    EXPECT_EQ(cpu.executed_count(), 0u);
    EXPECT_EQ(cpu.get_pc(), code);

    cpu.stop();  // forgotten by the next run
    cpu.step();
    EXPECT_EQ(cpu.executed_count(), 1u);
    EXPECT_EQ(cpu.get_reg(0), 1u);
    cpu.step();  // the failing MOVEQ still counts
    EXPECT_EQ(cpu.executed_count(), 1u);
    EXPECT_EQ(cpu.get_reg(1), 0u);
    EXPECT_EQ(cpu.get_pc(), code + 8);

    cpu.run(100);  // the SVC handler stops the core right after the SVC
    EXPECT_EQ(cpu.executed_count(), 2u);
    EXPECT_EQ(cpu.get_pc(), code + 16);
    EXPECT_EQ(svc_pc, std::vector<std::uint32_t>{code + 16});
    EXPECT_EQ(cpu.get_reg(0), 2u);
}

TEST_F(soravel_fixture, pc_is_aligned_to_the_instruction_set) {
    load_arm(code, {0xE2800001});
    cpu.set_pc(code + 3);
    cpu.step();
    EXPECT_EQ(cpu.get_reg(0), 1u);
    EXPECT_EQ(cpu.get_pc(), code + 4);

    load_thumb(code + 0x100, {0x2005, 0x2107});  // movs r0, #5; movs r1, #7
    cpu.set_pc(code + 0x103);
    cpu.step();
    EXPECT_EQ(cpu.get_reg(1), 7u);
    EXPECT_EQ(cpu.get_pc(), code + 0x104);
}

TEST_F(soravel_fixture, tlb_slots_follow_their_permissions) {
    std::uint8_t *host = memory.host(data);
    cpu.map_page(data, host, 5);
    EXPECT_EQ(cpu.read_host(data + 0x10), host + 0x10);
    EXPECT_EQ(cpu.exec_host(data + 0x10), host + 0x10);
    EXPECT_EQ(cpu.write_host(data + 0x10), nullptr);
    cpu.unmap_page(data + 0x200000);  // same slot, another page
    EXPECT_NE(cpu.read_host(data), nullptr);
    cpu.unmap_page(data + 0x800);
    EXPECT_EQ(cpu.read_host(data), nullptr);
    EXPECT_EQ(cpu.exec_host(data), nullptr);
    cpu.map_page(data, host, 3);
    cpu.flush_tlb();
    EXPECT_EQ(cpu.read_host(data), nullptr);
}

TEST_F(soravel_fixture, page_cache_bound_and_keys) {
    for (std::uint32_t p = 0; p < 512; p++) {
        cpu.find_page_record(p, 0);
    }
    EXPECT_EQ(cpu.page_record_count(), 512u);
    cpu.find_page_record(7, 0);  // present: no growth
    EXPECT_EQ(cpu.page_record_count(), 512u);
    cpu.find_page_record(600, 0);  // the 513th empties the cache first
    EXPECT_EQ(cpu.page_record_count(), 1u);

    // One page run as ARM and as Thumb takes two records.
    cpu.clear_icache();
    load_arm(code, {0xE2800001});
    cpu.run(1);
    load_thumb(code + 8, {0x3001});  // adds r0, #1
    cpu.run(1);
    EXPECT_EQ(cpu.get_reg(0), 2u);
    EXPECT_EQ(cpu.page_record_count(), 2u);
}

TEST_F(soravel_fixture, load_context_keeps_code_only_once_address_spaces_are_known) {
    load_arm(code, {0xE2800001});
    cpu.run(1);
    EXPECT_EQ(cpu.page_record_count(), 1u);
    register_context ctx;
    cpu.save_context(ctx);
    cpu.load_context(ctx);
    EXPECT_EQ(cpu.page_record_count(), 0u);

    cpu.set_asid(0);
    cpu.run(1);
    cpu.load_context(ctx);
    EXPECT_EQ(cpu.page_record_count(), 1u);
    cpu.set_asid(3);  // another address space decodes the page afresh
    cpu.set_pc(code);
    cpu.run(1);
    EXPECT_EQ(cpu.page_record_count(), 2u);
    cpu.clear_icache_range(code, 4);
    EXPECT_EQ(cpu.page_record_count(), 0u);
}

TEST_F(soravel_fixture, failed_fetch_leaves_nothing_to_run_later) {
    // The page is mapped only after the fetch faulted: what runs then is its
    // code, not a word remembered from the failed fetch.
    constexpr std::uint32_t late = 0x80000;
    cpu.set_asid(1);
    cpu.set_pc(late);
    cpu.set_cpsr(0x10);
    cpu.run(10);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].type, exception_type::read_fault);
    EXPECT_EQ(cpu.executed_count(), 0u);
    EXPECT_EQ(cpu.get_pc(), late);
    memory.map(late, 0x1000, 5);
    memory.write_words(late, {0xE3A00005, arm_svc});  // mov r0, #5
    cpu.run(10);
    EXPECT_EQ(cpu.get_reg(0), 5u);
    EXPECT_EQ(svcs.size(), 1u);
}

TEST_F(soravel_fixture, released_address_space_loses_only_its_own_pages) {
    load_arm(code, {0xE2800001});
    cpu.set_asid(1);
    cpu.run(1);
    cpu.set_asid(2);
    cpu.set_pc(code);
    cpu.run(1);
    EXPECT_EQ(cpu.page_record_count(), 2u);
    cpu.address_space_released(1);
    EXPECT_EQ(cpu.page_record_count(), 1u);
    // The switch sequence between set_asid and the next step keeps the rest.
    cpu.set_asid(2);
    cpu.flush_tlb();
    cpu.clear_icache();
    EXPECT_EQ(cpu.page_record_count(), 1u);
    cpu.run(1);
    cpu.clear_icache();
    EXPECT_EQ(cpu.page_record_count(), 0u);
}

namespace {

struct semantics_case {
    std::string name;
    std::vector<std::uint32_t> words;
    std::function<void(soravel_fixture &, interpreter &, test_support::test_memory &)> setup;
    std::function<void(interpreter &, test_support::test_memory &, const std::vector<raised> &,
                       const std::vector<std::uint32_t> &)>
        check;
};

}  // namespace

// Each program runs to its final SVC (or its exception) once with the page
// engines and once on the general path alone: both must agree with the case.
TEST_F(soravel_fixture, instruction_semantics_and_exits) {
    using mem = test_support::test_memory;
    auto nothing = [](soravel_fixture &, interpreter &, mem &) {};
    const std::vector<semantics_case> cases = {
        {"undefined encoding stops at itself", {0xE2800001, 0xE7F000F0, arm_svc}, nothing,
         [](interpreter &c, mem &, const std::vector<raised> &ex, const std::vector<std::uint32_t> &) {
             ASSERT_EQ(ex.size(), 1u);
             EXPECT_EQ(ex[0].type, exception_type::undefined_instruction);
             EXPECT_EQ(ex[0].address, code + 4);
             EXPECT_EQ(c.get_pc(), code + 4);
             EXPECT_EQ(c.executed_count(), 2u);
         }},
        {"movs pc, lr is undefined", {0xE1B0F00E}, nothing,
         [](interpreter &c, mem &, const std::vector<raised> &ex, const std::vector<std::uint32_t> &) {
             ASSERT_EQ(ex.size(), 1u);
             EXPECT_EQ(ex[0].type, exception_type::undefined_instruction);
             EXPECT_EQ(c.get_pc(), code);
         }},
        {"mov pc, lr stays in ARM state", {0xE1A0F00E}, [](soravel_fixture &, interpreter &c, mem &m) {
             m.write_words(code + 0x100, {arm_svc});
             c.set_lr(code + 0x101);
         },
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc.size(), 1u);
             EXPECT_FALSE(c.is_thumb());
             EXPECT_EQ(c.get_pc(), code + 0x104);
         }},
        {"mov pc, r0 with bit 0 set stays in ARM state", {0xE1A0F000}, [](soravel_fixture &, interpreter &c, mem &m) {
             m.write_words(code + 0x100, {arm_svc});
             c.set_reg(0, code + 0x101);
         },
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc.size(), 1u);
             EXPECT_FALSE(c.is_thumb());
         }},
        {"bx lr with bit 0 enters Thumb", {0xE12FFF1E}, [](soravel_fixture &, interpreter &c, mem &m) {
             m.write_halves(code + 0x100, {0xDF07});  // svc #7
             c.set_lr(code + 0x101);
         },
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc, std::vector<std::uint32_t>{7});
             EXPECT_TRUE(c.is_thumb());
             EXPECT_EQ(c.get_pc(), code + 0x102);
         }},
        {"ldr pc, [sp], #4 of an odd value enters Thumb", {0xE49DF004}, [](soravel_fixture &, interpreter &c, mem &m) {
             m.write_halves(code + 0x200, {0xDF01});
             m.write_words(data + 0x100, {code + 0x201});
             c.set_sp(data + 0x100);
         },
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc, std::vector<std::uint32_t>{1});
             EXPECT_TRUE(c.is_thumb());
             EXPECT_EQ(c.get_sp(), data + 0x104);
         }},
        {"swi clears reservations",
         {0xE1910F9F, 0xE1812F90, 0xE1910F9F, 0xEF123456, 0xE1813F90, 0xF57FF01F, 0xE1910F9F, 0xF57FF01F,
          0xE1814F90, arm_svc},  // ldrex; strex r2; ldrex; swi; strex r3; clrex; ldrex; clrex; strex r4; svc
         [](soravel_fixture &f, interpreter &c, mem &) {
             c.set_reg(1, data);
             // Continue after the first SWI instead of stopping.
             c.svc_callback = [&f, &c](std::uint32_t n) {
                 f.svcs.push_back(n);
                 f.svc_pc.push_back(c.get_pc());
                 if (n == 0) c.stop();
             };
         },
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc, (std::vector<std::uint32_t>{0x123456, 0}));
             EXPECT_EQ(c.get_reg(2), 0u);
             EXPECT_EQ(c.get_reg(3), 1u);
             EXPECT_EQ(c.get_reg(4), 1u);
         }},
        {"big-endian data leaves bytes and fetches alone",
         {0xF1010200, 0xE1D100B0, 0xE5D13000, 0xE1C100B2, 0xF1010000, arm_svc},  // setend be; ldrh; ldrb; strh [r1,#2]; setend le
         [](soravel_fixture &, interpreter &c, mem &m) {
             m.write_words(data, {0x00003412});
             c.set_reg(1, data);
         },
         [](interpreter &c, mem &m, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc.size(), 1u);
             EXPECT_EQ(c.get_reg(0), 0x1234u);
             EXPECT_EQ(c.get_reg(3), 0x12u);
             EXPECT_EQ(m.word(data), 0x34123412u);
             EXPECT_EQ(c.get_cpsr() & (1u << 9), 0u);
         }},
        {"msr never changes the mode", {0xE329F01F, 0xE128F000, arm_svc},  // msr cpsr_fc, #0x1f; msr cpsr_f, r0
         [](soravel_fixture &, interpreter &c, mem &) { c.set_reg(0, 0xFFFFFFFF); },
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &) {
             EXPECT_EQ(c.get_cpsr(), 0xF8000010u);
         }},
        {"constant system registers", {0xEEF00A10, 0xEEF71A10, 0xEE1D2F70, arm_svc}, nothing,
         [](interpreter &c, mem &, const std::vector<raised> &, const std::vector<std::uint32_t> &) {
             EXPECT_EQ(c.get_reg(0), 0x410120B4u);
             EXPECT_EQ(c.get_reg(1), 0x11111111u);
             EXPECT_EQ(c.get_reg(2), 0u);
         }},
        {"swp of a misaligned word faults and stops", {0xE1020091, arm_svc},
         [](soravel_fixture &, interpreter &c, mem &) { c.set_reg(2, data + 2); },
         [](interpreter &c, mem &, const std::vector<raised> &ex, const std::vector<std::uint32_t> &svc) {
             ASSERT_EQ(ex.size(), 1u);
             EXPECT_EQ(ex[0].type, exception_type::read_fault);
             EXPECT_EQ(ex[0].address, data + 2);
             EXPECT_TRUE(svc.empty());
             EXPECT_EQ(c.get_pc(), code);
         }},
        {"swp exchanges through the callbacks", {0xE1020091, arm_svc},
         [](soravel_fixture &, interpreter &c, mem &m) {
             m.write_words(data, {0x1111});
             c.set_reg(1, 0x2222);
             c.set_reg(2, data);
         },
         [](interpreter &c, mem &m, const std::vector<raised> &, const std::vector<std::uint32_t> &svc) {
             EXPECT_EQ(svc.size(), 1u);
             EXPECT_EQ(c.get_reg(0), 0x1111u);
             EXPECT_EQ(m.word(data), 0x2222u);
         }},
        {"a load fault that stops the core leaves pc on the load", {0xE5910000, arm_svc},
         [](soravel_fixture &, interpreter &c, mem &) { c.set_reg(1, 0x900000); },
         [](interpreter &c, mem &, const std::vector<raised> &ex, const std::vector<std::uint32_t> &svc) {
             ASSERT_EQ(ex.size(), 1u);
             EXPECT_EQ(ex[0].type, exception_type::read_fault);
             EXPECT_EQ(ex[0].address, 0x900000u);
             EXPECT_TRUE(svc.empty());
             EXPECT_EQ(c.get_pc(), code);
         }},
    };
    for (const semantics_case &test : cases) {
        for (const bool engines : {true, false}) {
            SCOPED_TRACE(test.name + (engines ? " (page engines)" : " (general path)"));
            soravel_fixture &f = *this;
            cpu.clear_icache();
            cpu.flush_tlb();
            cpu.set_page_engines(engines);
            monitor.clear_exclusive();
            for (int i = 0; i < 15; i++) cpu.set_reg(i, 0);
            svcs.clear();
            svc_pc.clear();
            exceptions.clear();
            cpu.svc_callback = [this](std::uint32_t number) {
                svcs.push_back(number);
                svc_pc.push_back(cpu.get_pc());
                cpu.stop();
            };
            load_arm(code, test.words);
            test.setup(f, cpu, memory);
            cpu.run(1000);
            test.check(cpu, memory, exceptions, svcs);
        }
    }
}

TEST_F(soravel_fixture, arm_engine_leaves_pages_without_execute_permission_to_the_general_path) {
    memory.map(code, 0x1000, 3);  // readable, not executable
    load_arm(code, {0xE2800001, 0xE2800001, 0xE2800001, arm_svc});
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 3u);
    EXPECT_EQ(memory.code_reads, 4);
    EXPECT_EQ(cpu.find_page_record(code >> 12, 0).arm_code, nullptr);
}

TEST_F(soravel_fixture, arm_loop_accelerator_runs_whole_iterations_per_chunk) {
    // str r2, [r0, r1, lsl #2]; add r1, r1, #1; cmp r1, r3; blt back; svc
    load_arm(code, {0xE7802101, 0xE2811001, 0xE1510003, 0xBAFFFFFB, arm_svc});
    map_all();
    cpu.set_reg(0, data);
    cpu.set_reg(2, 0xABCD);
    cpu.set_reg(3, 100);
    cpu.run(256);
    EXPECT_EQ(cpu.executed_count(), 256u);
    EXPECT_EQ(cpu.get_reg(1), 64u);
    EXPECT_EQ(cpu.get_pc(), code);
    EXPECT_EQ(memory.word(data + 63 * 4), 0xABCDu);
    EXPECT_EQ(memory.word(data + 64 * 4), 0u);
    EXPECT_EQ(memory.writes, 0);

    page_record &record = cpu.find_page_record(code >> 12, 0);
    ASSERT_EQ(record.loops.size(), 1u);
    const loop_record loop = record.loops[0];
    EXPECT_EQ(loop.count, 4u);
    EXPECT_EQ(loop.counter, 1u);
    EXPECT_EQ(loop.limit, 3u);
    EXPECT_FALSE(loop.greater_form);

    cpu.run(256);  // the remaining 36 iterations, then the SVC
    EXPECT_EQ(cpu.executed_count(), 36u * 4 + 1);
    EXPECT_EQ(cpu.get_reg(1), 100u);
    EXPECT_EQ(memory.word(data + 99 * 4), 0xABCDu);
    EXPECT_EQ(memory.word(data + 100 * 4), 0u);
    EXPECT_EQ(svcs.size(), 1u);

    // The store range stops at the last word inside the page.
    std::array<std::uint32_t, 83> regs{};
    regs[0] = data + 0xF80;
    regs[2] = 7;
    regs[3] = 100;
    EXPECT_EQ(soravel::accelerate_loop(loop, regs.data(), 256, cpu), 32u);
    EXPECT_EQ(regs[1], 32u);
    EXPECT_EQ(memory.word(data + 0xFFC), 7u);
    EXPECT_EQ(memory.word(data + 0x1000), 0u);

    // A negative counter, or a budget of fewer than four iterations, is never accelerated.
    regs[1] = 0xFFFFFFFF;
    EXPECT_EQ(soravel::accelerate_loop(loop, regs.data(), 256, cpu), 0u);
    regs[1] = 0;
    EXPECT_EQ(soravel::accelerate_loop(loop, regs.data(), 15, cpu), 0u);
}

TEST_F(soravel_fixture, arm_engine_fused_pairs_count_each_instruction) {
    // cmp r0, r1; beq +8; add r2, r2, #1; svc
    load_arm(code, {0xE1500001, 0x0A000000, 0xE2822001, arm_svc});
    map_all();
    cpu.run(1);
    EXPECT_EQ(cpu.executed_count(), 1u);
    EXPECT_EQ(cpu.get_pc(), code + 4);
    EXPECT_TRUE(cpu.get_cpsr() & flag_z);
    cpu.set_pc(code);
    cpu.run(2);
    EXPECT_EQ(cpu.executed_count(), 2u);
    EXPECT_EQ(cpu.get_pc(), code + 12);
    EXPECT_EQ(cpu.get_reg(2), 0u);

    // ldr r0, [r1]; ldr r2, [r3] where the second misses the TLB.
    cpu.clear_icache();
    load_arm(code + 0x100, {0xE5910000, 0xE5932000, arm_svc});
    memory.write_words(data, {0x11});
    memory.write_words(data + 0x2000, {0x22});
    cpu.unmap_page(data + 0x2000);
    cpu.set_reg(1, data);
    cpu.set_reg(3, data + 0x2000);
    cpu.executed = 0;
    soravel::run_arm_page(cpu, 2);
    EXPECT_EQ(cpu.executed, 1u);
    EXPECT_EQ(cpu.get_reg(0), 0x11u);
    EXPECT_EQ(cpu.get_pc(), code + 0x104);
    cpu.run(10);  // the general path takes the second load through its callback
    EXPECT_EQ(cpu.get_reg(2), 0x22u);
    EXPECT_EQ(memory.reads, 1);
}

TEST_F(soravel_fixture, thumb_push_and_pop_return_to_arm) {
    // push {r4-r7, lr}; pop {r4-r7, pc}
    load_thumb(code, {0xB5F0, 0xBDF0});
    memory.write_words(code + 0x400, {arm_svc});
    map_all();
    for (int r = 4; r <= 7; r++) cpu.set_reg(r, 0x40 + r);
    cpu.set_sp(data + 0x800);
    cpu.set_lr(code + 0x400);
    cpu.run(1);
    EXPECT_EQ(cpu.get_sp(), data + 0x800 - 20);
    EXPECT_EQ(memory.word(data + 0x800 - 20), 0x44u);
    EXPECT_EQ(memory.word(data + 0x800 - 4), code + 0x400);
    for (int r = 4; r <= 7; r++) cpu.set_reg(r, 0);
    cpu.run(10);
    EXPECT_EQ(cpu.get_reg(7), 0x47u);
    EXPECT_EQ(cpu.get_sp(), data + 0x800);
    EXPECT_FALSE(cpu.is_thumb());
    EXPECT_EQ(cpu.executed_count(), 2u);  // the POP and the SVC
    EXPECT_EQ(svcs.size(), 1u);
}

TEST_F(soravel_fixture, thumb_bl_halves_across_a_page_boundary_and_budget) {
    // bl +0x100 with its first half in the last halfword of the page.
    memory.write_halves(code + 0xFFE, {0xF000});
    memory.write_halves(code + 0x1000, {0xF87E});
    memory.write_halves(code + 0x10FE, {0xDF02});
    map_all();
    cpu.set_pc(code + 0xFFE);
    cpu.set_cpsr(0x30);
    cpu.run(10);
    EXPECT_EQ(svcs, std::vector<std::uint32_t>{2});
    EXPECT_EQ(cpu.get_lr(), (code + 0x1002) | 1);
    EXPECT_EQ(cpu.executed_count(), 3u);
    EXPECT_EQ(cpu.find_page_record(code >> 12, 1).thumb_code->ops[2047].op, 49);
    EXPECT_EQ(cpu.find_page_record((code >> 12) + 1, 1).thumb_code->ops[0].op, 50);

    // With a budget of 1 a BL pair inside a page runs only its first half.
    cpu.clear_icache();
    load_thumb(code + 0x7C, {0xF000, 0xF87E});
    cpu.set_lr(0);
    cpu.run(1);
    EXPECT_EQ(cpu.get_pc(), code + 0x7E);
    EXPECT_EQ(cpu.get_lr(), code + 0x80);
}

TEST_F(soravel_fixture, thumb_lazy_flags_and_misses) {
    // cmp r0, r1; bgt +4; bhi +4; movs r2, #1; movs r3, #1; svc
    load_thumb(code, {0x4288, 0xDC00, 0xD800, 0x2201, 0x2301, 0xDF00});
    map_all();
    cpu.set_reg(0, 0xFFFFFFFF);
    cpu.set_reg(1, 0);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(2), 0u);  // BHI taken over movs r2
    EXPECT_EQ(cpu.get_reg(3), 1u);
    EXPECT_EQ(cpu.executed_count(), 5u);

    // lsls r0, r0, #0 sets N and Z and keeps the carry.
    cpu.clear_icache();
    load_thumb(code + 0x100, {0x0000, 0xDF00});
    cpu.set_reg(0, 0x80000000);
    cpu.set_cpsr(0x30 | flag_c | flag_z);
    cpu.run(100);
    EXPECT_EQ(cpu.get_cpsr() & (flag_n | flag_z | flag_c), flag_n | flag_c);

    // A halfword load at page offset 0xFFF misses and leaves the chunk before it.
    cpu.clear_icache();
    load_thumb(code + 0x200, {0x8808, 0xDF00});  // ldrh r0, [r1, #0]
    cpu.set_reg(1, data + 0xFFF);
    cpu.executed = 0;
    soravel::run_thumb_page(cpu, 10);
    EXPECT_EQ(cpu.executed, 0u);
    EXPECT_EQ(cpu.get_pc(), code + 0x200);
}

namespace {

struct cut_state {
    std::uint32_t regs[16];
    std::uint32_t cpsr;
    std::uint32_t executed;
};

// The state after one run of the budget from the program's start, on the page
// engines or on the general path alone, which runs one instruction at a time.
// The code and the first two data pages are in the TLB; the third is reached
// only through the memory callbacks the first time.
cut_state run_cut(const std::vector<std::uint32_t> &words, bool thumb, std::uint32_t budget, bool engines) {
    test_support::test_memory memory;
    tovrik::exclusive_monitor monitor(1);
    interpreter cpu(&monitor);
    memory.map(code, 0x1000, 7);
    memory.map(data, 0x3000, 3);
    memory.write_words(data, {3, 0x80000001, 7, 0xFFFFFFFF, 12, 9, 0x7FFFFFFF, 1});
    memory.write_words(data + 0x2000, {0x55});
    memory.install(cpu);
    memory.install(monitor);
    cpu.map_page(code, memory.host(code), 7);
    cpu.map_page(data, memory.host(data), 3);
    cpu.map_page(data + 0x1000, memory.host(data + 0x1000), 3);
    cpu.set_page_engines(engines);
    cpu.svc_callback = [&](std::uint32_t) { cpu.stop(); };
    cpu.exception_callback = [](exception_type, vaddress) { return false; };
    memory.write_words(code, words);
    cpu.set_reg(0, 6);
    cpu.set_reg(4, data);
    cpu.set_reg(5, data);
    cpu.set_reg(7, data + 0x2000);
    cpu.set_reg(8, data + 0x2000);
    cpu.set_sp(data + 0x800);
    cpu.set_pc(code);
    cpu.set_cpsr(thumb ? 0x30 : 0x10);
    cpu.run(budget);
    cut_state r{};
    for (int i = 0; i < 16; i++) {
        r.regs[i] = cpu.get_reg(i);
    }
    r.cpsr = cpu.get_cpsr();
    r.executed = cpu.executed_count();
    return r;
}

}  // namespace

// The engines take a block's instructions from the budget when they enter it:
// a budget that ends anywhere inside a block (between the members of a fused
// pair, inside a loop the accelerator runs, before an access that leaves for
// the general path) stops where the general path does, with its state and count.
TEST(soravel_budget, a_budget_ending_inside_a_block_stops_where_the_general_path_does) {
    const struct {
        const char *name;
        bool thumb;
        std::vector<std::uint32_t> words;
    } cases[] = {
        // mov r1, #5; mov r9, #0; loop: ldr r2, [r4], #4; ldr r3, [r4]; ldr r6, [r8] (not in the TLB);
        // adds r0, r0, r2; moveq r7, #1; str r0, [r4, #0x100]; bl sub; subs r1, r1, #1; cmp r1, r9;
        // bne loop; svc 0; sub: tst r1, #1; bxeq lr; add r10, r10, r1; bx lr
        {"arm",
         false,
         {0xE3A01005, 0xE3A09000, 0xE4942004, 0xE5943000, 0xE5986000, 0xE0900002, 0x03A07001, 0xE5840100,
          0xEB000003, 0xE2511001, 0xE1510009, 0x1AFFFFF5, 0xEF000000, 0xE3110001, 0x012FFF1E, 0xE08AA001,
          0xE12FFF1E}},
        // mov r0, r4; mov r1, #0; mov r3, #40; loop: str r2, [r0, r1, lsl #2]; add r1, r1, #1;
        // cmp r1, r3; blt loop; svc 0 (a loop the accelerator runs)
        {"arm counted loop",
         false,
         {0xE1A00004, 0xE3A01000, 0xE3A03028, 0xE7802101, 0xE2811001, 0xE1510003, 0xBAFFFFFB, 0xEF000000}},
        // movs r1, #5; loop: ldr r2, [r4]; ldr r3, [r7] (not in the TLB); adds r0, r0, r2; cmp r0, #9;
        // bhi over; adds r6, #1; over: bl sub; subs r1, #1; cmp r1, r9; bne loop; svc 0; nop;
        // sub: push {r4, lr}; lsls r4, r1, #31; beq skip; adds r6, r6, r1; skip: pop {r4, pc}
        {"thumb",
         true,
         halves_to_words({0x2105, 0x6822, 0x683B, 0x1880, 0x2809, 0xD800, 0x3601, 0xF000, 0xF805, 0x3901, 0x4549,
                          0xD1F4, 0xDF00, 0x46C0, 0xB510, 0x07CC, 0xD000, 0x1876, 0xBD10})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const cut_state whole = run_cut(c.words, c.thumb, 1000, false);
        ASSERT_LT(whole.executed, 1000u);
        for (std::uint32_t budget = 1; budget <= whole.executed; budget++) {
            SCOPED_TRACE(budget);
            const cut_state engines = run_cut(c.words, c.thumb, budget, true);
            const cut_state general = run_cut(c.words, c.thumb, budget, false);
            EXPECT_EQ(engines.executed, budget);
            EXPECT_EQ(general.executed, budget);
            for (int i = 0; i < 16; i++) {
                EXPECT_EQ(engines.regs[i], general.regs[i]) << "r" << i;
            }
            EXPECT_EQ(engines.cpsr, general.cpsr);
        }
        const cut_state engines = run_cut(c.words, c.thumb, 1000, true);
        EXPECT_EQ(engines.executed, whole.executed);
        EXPECT_EQ(engines.regs[15], whole.regs[15]);
    }
}
