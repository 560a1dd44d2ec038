// The dyncom core on small guest programs: decode table, translation cache,
// TLB, exits to the kernel, the mended faults and the loop records.

#include "cpu/dyncom/arm_dyncom_dec.h"
#include "cpu/dyncom/arm_dyncom_trans.h"
#include "cpu/dyncom/dyncom_core.h"
#include "cpu/tovrik_exclusive_monitor.h"

#include "support/thumb_words.h"
#include "test_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ulmaro::arm;
using ulmaro::test::halves_to_words;

namespace {

constexpr std::uint32_t code = 0x10000;
constexpr std::uint32_t data = 0x40000;

struct raised {
    exception_type type;
    vaddress address;
};

class dyncom_fixture : public ::testing::Test {
protected:
    dyncom_fixture() : monitor(1), cpu(&monitor, 12) {
        memory.map(code, 0x4000, 7);
        memory.map(data, 0x4000, 3);
        memory.install(cpu);
        memory.install(monitor);
        // As the kernel's exit call does, an SVC ends the run.
        cpu.svc_callback = [this](std::uint32_t number) {
            svcs.push_back(number);
            cpu.stop();
        };
        cpu.exception_callback = [this](exception_type type, vaddress address) {
            exceptions.push_back({type, address});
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

    test_support::test_memory memory;
    tovrik::exclusive_monitor monitor;
    dyncom_core cpu;
    std::vector<std::uint32_t> svcs;
    std::vector<raised> exceptions;
};

} // namespace

TEST(dyncom_decode, sample_encodings_decode_to_their_index) {
    const struct {
        std::uint32_t word;
        int index;
    } cases[] = {
        {0xF57FF01F, 39},  // clrex
        {0xE1A00001, 48},  // mov register without shift: cpy
        {0xE3A00001, 156}, // mov immediate
        {0xE0000091, 138}, // mul, not a data-processing word
        {0xEEB00A40, 12},  // single copy takes the vneg entry
        {0xE5912000, 180}, // ldr with condition AL
        {0x05912000, 181}, // ldrcond
        {0xEEB00A00, 183}, // VFPv3 immediate move: no VFP entry, cdp
        {0xE12FFF1E, 98},  // bx lr
        {0xE120003E, 100}, // blx register
        {0xEA000000, 196}, // b
        {0xEF000000, 195}, // swi
        {0xE320F000, 190}, // nop
        {0xE320F001, 191}, // yield
        {0xE1500001, 130}, // cmp
        {0xE6BF0F30, 99},  // rev
        {0xE1900F9F, 105}, // ldrex
        {0xE1B00F9F, 186}, // ldrexd
        {0xEE300A01, 6},   // vadd.f32
        {0xEEB40AC0, 14},  // vcmpe.f32
        {0xEEF1FA10, 22},  // vmrs APSR_nzcv, fpscr
        {0xED930A00, 30},  // vldr
        {0xE92D4000, 160}, // push {lr}
        {0xE8BD8000, 161}, // pop {pc}
        {0xE8FD8000, 158}, // ldm with the S bit and pc: exception return
    };
    for (const auto &c : cases) {
        int index = -1;
        EXPECT_EQ(find_instruction_kind(c.word, index), 0) << std::hex << c.word;
        EXPECT_EQ(index, c.index) << std::hex << c.word;
    }
}

namespace {

// Words of the condition AL in a cube: the bits of fixed hold value, the other low 28 bits are free.
struct word_cube {
    std::uint32_t fixed;
    std::uint32_t value;
};

enum class cube_verdict { none, all, some };

// Whether every word of the cube meets the entry's conditions, none does or some do; for some, a
// free bit a condition tests.
cube_verdict conditions_on(const decode_entry &entry, const word_cube &cube, std::uint32_t &free_bit) {
    cube_verdict verdict = cube_verdict::all;
    for (int i = 0; i < entry.count; i++) {
        const decode_condition &c = entry.conditions[i];
        const std::uint32_t width = c.high - c.low + 1u;
        const std::uint32_t field = (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << c.low;
        const std::uint32_t wanted = (c.value << c.low) & field;
        if ((field & cube.fixed & (cube.value ^ wanted)) != 0) {
            return cube_verdict::none;
        }
        if ((field & ~cube.fixed) != 0) {
            free_bit = field & ~cube.fixed & (0u - (field & ~cube.fixed));
            verdict = cube_verdict::some;
        }
    }
    return verdict;
}

// The table's answer for the cube's words, read from the table in its order: the first entry
// (VFPv3 ones left out) whose conditions hold and whose exclusion's do not. Every word of the
// cube gets the index answered (-1: none takes it), or the cube must be split on free_bit.
cube_verdict table_answer(const word_cube &cube, int &index, std::uint32_t &free_bit) {
    for (int i = 0; i < decode_table_size; i++) {
        if (decode_table[i].version == skipped_decode_version) {
            continue;
        }
        std::uint32_t bit = 0;
        const cube_verdict entry = conditions_on(decode_table[i], cube, bit);
        if (entry == cube_verdict::none) {
            continue;
        }
        std::uint32_t excluded_bit = 0;
        const cube_verdict exclusion = decode_exclusions[i].count == 0
                                           ? cube_verdict::none
                                           : conditions_on(decode_exclusions[i], cube, excluded_bit);
        if (exclusion == cube_verdict::all) {
            continue;
        }
        if (entry == cube_verdict::all && exclusion == cube_verdict::none) {
            index = i;
            return cube_verdict::all;
        }
        free_bit = entry == cube_verdict::some ? bit : excluded_bit;
        return cube_verdict::some;
    }
    index = -1;
    return cube_verdict::all;
}

} // namespace

// Every word of one condition value is classified or refused, never more, and classified as the
// table in its order says. Words agreeing on the bits that the table's conditions still test fall
// into one cube with one answer, so the sweep goes over the cubes: it checks the decoder on the
// lowest, the highest and a mixed word of each, and that the cubes hold all 2^28 words.
TEST(dyncom_decode, sweep_of_one_condition_terminates) {
    std::uint64_t words = 0;
    std::uint64_t decoded = 0;
    std::uint64_t cubes = 0;
    std::vector<word_cube> pending = {{0xF0000000u, 0xE0000000u}};
    while (!pending.empty()) {
        const word_cube cube = pending.back();
        pending.pop_back();
        int expected = -1;
        std::uint32_t free_bit = 0;
        if (table_answer(cube, expected, free_bit) == cube_verdict::some) {
            pending.push_back({cube.fixed | free_bit, cube.value});
            pending.push_back({cube.fixed | free_bit, cube.value | free_bit});
            continue;
        }
        const std::uint32_t free = ~cube.fixed;
        const std::uint64_t size = std::uint64_t{1} << __builtin_popcount(free);
        cubes++;
        words += size;
        decoded += expected >= 0 ? size : 0;
        const std::uint32_t mixed = static_cast<std::uint32_t>(cubes * 0x9E3779B9u) & free;
        for (const std::uint32_t word : {cube.value, cube.value | free, cube.value | mixed}) {
            int index = -1;
            const int refused = find_instruction_kind(word, index);
            ASSERT_EQ(refused, expected < 0 ? 1 : 0) << std::hex << word;
            if (!refused) {
                ASSERT_EQ(index, expected) << std::hex << word;
            }
        }
    }
    EXPECT_EQ(words, std::uint64_t{1} << 28);
    EXPECT_GT(decoded, (1ull << 27));
}

// A core that never runs (the recompiler's embedded fallback, mostly) holds no
// translation buffer.
TEST(dyncom_memory, translation_buffer_is_allocated_at_first_translation) {
    tovrik::exclusive_monitor monitor(1);
    dyncom_core cpu(&monitor, 12);
    EXPECT_EQ(cpu.cpu_state().code_buffer, nullptr);
    cpu.clear_icache();
    cpu.run(0);
    EXPECT_EQ(cpu.cpu_state().code_buffer, nullptr);
}

TEST_F(dyncom_fixture, arm_program_runs_and_counts_instructions) {
    // r0 = sum of 1..10 with a conditional branch back.
    load_arm(code, {0xE3A00000, 0xE3A0100A, 0xE0800001, 0xE2511001, 0x1AFFFFFC, 0xEF000001});
    cpu.run(1000);
    EXPECT_EQ(cpu.get_reg(0), 55u);
    ASSERT_EQ(svcs.size(), 1u);
    EXPECT_EQ(svcs[0], 1u);
    EXPECT_EQ(cpu.executed_count(), 2u + 3u * 10u + 1u);
    EXPECT_EQ(cpu.get_pc(), code + 24);
}

TEST_F(dyncom_fixture, thumb_program_with_bl_and_bx) {
    // bl to a leaf that doubles r0, then svc.
    load_thumb(code, {0x2005, 0xF000, 0xF802, 0xDF07, 0x0000, 0x0040, 0x4770});
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 10u);
    ASSERT_EQ(svcs.size(), 1u);
    EXPECT_EQ(svcs[0], 7u);
    EXPECT_TRUE(cpu.is_thumb());
}

TEST_F(dyncom_fixture, budget_counts_failed_conditions_and_step_runs_one) {
    load_arm(code, {0x13A00001, 0x13A00002, 0xE3A00003});
    cpu.set_cpsr(0x10 | 0x40000000); // Z set: both NE moves fail
    cpu.run(2);
    EXPECT_EQ(cpu.executed_count(), 2u);
    EXPECT_EQ(cpu.get_pc(), code + 8);
    cpu.step();
    EXPECT_EQ(cpu.executed_count(), 1u);
    EXPECT_EQ(cpu.get_reg(0), 3u);
    cpu.run(0);
    EXPECT_EQ(cpu.executed_count(), 0u);
}

TEST_F(dyncom_fixture, block_ends_at_page_boundary) {
    const std::uint32_t start = code + 0x1000 - 8;
    load_arm(start, {0xE3A00001, 0xE3A01002, 0xE3A02003, 0xEF000000});
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(2), 3u);
    auto &s = cpu.cpu_state();
    const auto it = s.block_map.find(start);
    ASSERT_NE(it, s.block_map.end());
    auto *first = reinterpret_cast<inst_base *>(s.code_buffer.get() + it->second);
    auto *second = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(first) + first->size);
    EXPECT_EQ(first->exit, non_branch);
    EXPECT_EQ(second->exit, end_of_page);
    EXPECT_NE(s.block_map.find(code + 0x1000), s.block_map.end());
}

// A store into translated code is seen only after clear_icache_range, also
// through the link slot of the branch that reaches the block.
TEST_F(dyncom_fixture, clear_icache_range_invalidates_linked_blocks) {
    load_arm(code, {0xEA000000, 0x00000000, 0xE3A00001, 0xEF000000});
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 1u);
    memory.write_words(code + 8, {0xE3A00002});
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 1u); // stale translation, by design
    cpu.clear_icache_range(code + 8, 4);
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 2u);
}

// clear_icache_range drops only the blocks with an instruction in the range: a BL whose halves
// lie on both sides of a page's start runs to its new target once the second half is said to
// have changed, and the blocks of the page before, and the one after it on its own page, stay.
TEST_F(dyncom_fixture, clear_icache_range_drops_only_the_blocks_over_the_range) {
    load_arm(code, {0xE3A03007, 0xEF000000}); // mov r3, #7; svc 0
    cpu.run(10);
    // From 0xFFA: movs r0, #5; movs r1, #0; the BL's halves at 0xFFE and 0x1000, to 0x1004
    // (movs r2, #1; svc 7); 0x1008 holds movs r2, #2; svc 7.
    const std::uint32_t start = code + 0xFFA;
    memory.write_halves(code + 0x1000, {0xF801, 0x0000, 0x2201, 0xDF07, 0x2202, 0xDF07});
    load_thumb(start, {0x2005, 0x2100, 0xF000});
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(2), 1u);
    const auto &blocks = cpu.cpu_state().block_map;
    ASSERT_NE(blocks.find(code + 0x1000), blocks.end());
    // The BL's second half now reaches 0x1008: only that halfword is said to have changed.
    memory.write_halves(code + 0x1000, {0xF803});
    cpu.clear_icache_range(code + 0x1000, 2);
    EXPECT_EQ(blocks.find(code + 0x1000), blocks.end());
    EXPECT_NE(blocks.find(start), blocks.end());
    EXPECT_NE(blocks.find(code), blocks.end());
    EXPECT_NE(blocks.find(code + 0x1004), blocks.end());
    cpu.set_pc(start);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(2), 2u);
}

TEST_F(dyncom_fixture, same_address_in_two_address_spaces_gives_two_blocks) {
    load_arm(code, {0xE3A00001, 0xEF000000});
    cpu.set_asid(1);
    cpu.run(10);
    memory.write_words(code, {0xE3A00002});
    cpu.set_asid(2);
    cpu.set_pc(code);
    cpu.run(10);
    EXPECT_EQ(cpu.get_reg(0), 2u);
    cpu.set_asid(1);
    cpu.set_pc(code);
    cpu.run(10);
    EXPECT_EQ(cpu.get_reg(0), 1u);
}

// A released address space loses its blocks, and only those; the switch
// sequence (set_asid, flush_tlb, clear_icache) keeps every block.
TEST_F(dyncom_fixture, released_address_space_loses_only_its_own_blocks) {
    load_arm(code, {0xE3A00001, 0xEF000000});
    cpu.set_asid(1);
    cpu.run(10);
    memory.write_words(code, {0xE3A00002});
    cpu.set_asid(2);
    cpu.set_pc(code);
    cpu.run(10);
    memory.write_words(code, {0xE3A00003});
    cpu.address_space_released(1);
    for (const auto &[asid, r0] : {std::pair{1u, 3u}, std::pair{2u, 2u}}) {
        cpu.set_asid(asid);
        cpu.flush_tlb();
        cpu.clear_icache();
        cpu.set_pc(code);
        cpu.run(10);
        EXPECT_EQ(cpu.get_reg(0), r0) << "address space " << asid;
    }
}

TEST_F(dyncom_fixture, load_context_clears_translations_until_an_asid_is_set) {
    load_arm(code, {0xE3A00001, 0xEF000000});
    cpu.run(10);
    register_context ctx;
    cpu.save_context(ctx);
    ctx.gpr[15] = code;
    cpu.load_context(ctx);
    EXPECT_TRUE(cpu.cpu_state().block_map.empty());
    cpu.set_asid(0);
    cpu.run(10);
    cpu.load_context(ctx);
    EXPECT_FALSE(cpu.cpu_state().block_map.empty());
}

// Writes through the TLB need a write tag: a store to a read-only page is a
// guest access fault and leaves the page unchanged.
TEST_F(dyncom_fixture, store_to_read_only_page_raises_write_fault) {
    memory.map(data, 0x1000, 1);
    std::uint8_t *page = memory.host(data);
    cpu.map_page(data, page, 5);
    cpu.set_reg(1, data);
    cpu.set_reg(2, 0x12345678);
    load_arm(code, {0xE5912000, 0xE5812000, 0xEF000000}); // ldr r2, [r1]; str r2, [r1]
    const std::uint32_t before = memory.word(data);
    const int reads_before = memory.reads;
    cpu.run(10);
    EXPECT_EQ(memory.reads, reads_before); // the read used the TLB
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].type, exception_type::write_fault);
    EXPECT_EQ(exceptions[0].address, data);
    EXPECT_EQ(memory.word(data), before);
}

TEST_F(dyncom_fixture, failed_read_retries_once_when_kernel_handles_it) {
    cpu.exception_callback = [this](exception_type type, vaddress address) {
        exceptions.push_back({type, address});
        memory.map(0x80000, 0x1000, 3);
        memory.write_words(0x80000, {0xCAFEF00D});
        return true;
    };
    cpu.set_reg(1, 0x80000);
    load_arm(code, {0xE5910000, 0xEF000000});
    cpu.run(10);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].type, exception_type::read_fault);
    EXPECT_EQ(cpu.get_reg(0), 0xCAFEF00Du);
}

// A CDP that no coprocessor takes (a VFPv3 immediate move here) is undefined;
// the run ends on it instead of spinning.
TEST_F(dyncom_fixture, unhandled_cdp_raises_undefined_instruction) {
    load_arm(code, {0xE3A00001, 0xEEB00A00, 0xE3A00002});
    cpu.run(1000);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].type, exception_type::undefined_instruction);
    EXPECT_EQ(exceptions[0].address, code + 4);
    EXPECT_EQ(cpu.get_pc(), code + 4);
    EXPECT_EQ(cpu.get_reg(0), 1u);
    EXPECT_EQ(cpu.executed_count(), 2u);
}

// An undecodable word is undefined when execution reaches it, not when the
// block before it is translated: an SVC that ends the program comes first.
TEST_F(dyncom_fixture, undecodable_word_is_undefined_when_reached) {
    load_arm(code, {0xE3A00001, 0xE3A00002, 0xEF000000, 0xE1100090});
    cpu.run(1000);
    EXPECT_TRUE(exceptions.empty());
    ASSERT_EQ(svcs.size(), 1u);
    EXPECT_EQ(cpu.get_reg(0), 2u);
    EXPECT_EQ(cpu.executed_count(), 3u);
    cpu.run(1000);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].type, exception_type::undefined_instruction);
    EXPECT_EQ(exceptions[0].address, code + 12);
    EXPECT_EQ(cpu.executed_count(), 0u);
}

TEST_F(dyncom_fixture, stop_from_another_thread_ends_a_run) {
    load_arm(code, {0xEAFFFFFE}); // b .
    std::atomic<bool> started{false};
    std::thread stopper([&] {
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cpu.stop();
    });
    started = true;
    cpu.run(0xFFFFFFFF);
    stopper.join();
    EXPECT_LT(cpu.executed_count(), 0xFFFFFFFFu);
    EXPECT_EQ(cpu.get_pc(), code);
}

TEST_F(dyncom_fixture, svc_lowers_budget_to_its_remainder) {
    // 60 instructions before the SVC, then more: the run ends after the SVC.
    std::vector<std::uint32_t> words(59, 0xE2800001);
    words.push_back(0xEF000000);
    words.insert(words.end(), 10, 0xE2811001);
    words.push_back(0xEAFFFFFE);
    load_arm(code, words);
    cpu.set_reg(0, 0);
    cpu.set_reg(1, 0);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 59u);
    EXPECT_EQ(cpu.get_reg(1), 0u);
    EXPECT_EQ(cpu.executed_count(), 60u);
}

TEST_F(dyncom_fixture, breakpoint_that_stops_ends_the_run) {
    cpu.exception_callback = [this](exception_type type, vaddress address) {
        exceptions.push_back({type, address});
        cpu.stop();
        return true;
    };
    load_arm(code, {0xE3A00001, 0xE1200070, 0xE3A00002});
    cpu.run(100);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].type, exception_type::breakpoint);
    EXPECT_EQ(exceptions[0].address, code + 4);
    EXPECT_EQ(cpu.get_reg(0), 1u);
}

TEST_F(dyncom_fixture, big_endian_data_but_not_code_or_exclusives) {
    memory.write_words(data, {0x34120000 | 0x7856});
    cpu.set_reg(1, data);
    // setend be; ldrh r0, [r1]; ldrex r2, [r1]; svc
    load_arm(code, {0xF1010200, 0xE1D100B0, 0xE1912F9F, 0xEF000000});
    cpu.run(10);
    EXPECT_EQ(cpu.get_reg(0), 0x5678u);
    EXPECT_EQ(cpu.get_reg(2), 0x34127856u);
    EXPECT_TRUE(cpu.get_cpsr() & 0x200);
}

TEST_F(dyncom_fixture, stm_stores_base_from_before_writeback) {
    cpu.set_reg(0, data);
    cpu.set_reg(1, 7);
    load_arm(code, {0xE8A00003, 0xEF000000}); // stmia r0!, {r0, r1}
    cpu.run(10);
    EXPECT_EQ(memory.word(data), data);
    EXPECT_EQ(memory.word(data + 4), 7u);
    EXPECT_EQ(cpu.get_reg(0), data + 8);
}

TEST_F(dyncom_fixture, cp15_thread_id_and_privilege) {
    auto &s = cpu.cpu_state();
    EXPECT_FALSE(s.read_cp15(0, 0, 0, 0)); // main ID refused in User mode
    EXPECT_FALSE(s.write_cp15(0, 13, 0, 0, 3)); // the read-only thread id
    s.change_mode(supervisor_mode);
    EXPECT_EQ(s.read_cp15(0, 0, 0, 0), 0x410FB024u);
    s.change_mode(user_mode);
    cpu.set_reg(3, 0xABCD);
    load_arm(code, {0xEE0D3F50, 0xEE1D4F50, 0xEF000000}); // mcr/mrc c13, c0, 2
    cpu.run(10);
    EXPECT_EQ(cpu.get_reg(4), 0xABCDu);
    register_context ctx;
    cpu.save_context(ctx);
    EXPECT_EQ(ctx.user_thread_id, 0xABCDu);
}

TEST_F(dyncom_fixture, change_mode_banks_sp_and_lr) {
    auto &s = cpu.cpu_state();
    s.reg[13] = 0x1000;
    s.reg[14] = 0x2000;
    s.change_mode(supervisor_mode);
    EXPECT_EQ(s.reg[13], 0x10000000u);
    s.change_mode(user_mode);
    EXPECT_EQ(s.reg[13], 0x1000u);
    EXPECT_EQ(s.reg[14], 0x2000u);
    EXPECT_EQ(s.cpsr & 0x1F, 0x10u);
    const std::uint32_t cpsr = s.cpsr;
    s.change_mode(0);
    EXPECT_EQ(s.cpsr, cpsr);
}

namespace {

// Runs the same program with loop records and fused pairs on and off; the
// guest state and the executed count must not tell them apart.
struct loop_run {
    std::uint32_t regs[16];
    std::uint32_t cpsr;
    std::uint32_t executed;
    std::vector<std::uint8_t> bytes;
    bool had_loop_record;
};

loop_run run_thumb(const std::vector<std::uint16_t> &program, const std::vector<std::uint32_t> &regs, bool fast,
                   std::uint32_t budget, bool map_pages = true) {
    test_support::test_memory memory;
    tovrik::exclusive_monitor monitor(1);
    dyncom_core cpu(&monitor, 12);
    memory.map(code, 0x1000, 7);
    memory.map(data, 0x4000, 3);
    for (std::uint32_t i = 0; i < 0x2000; i++)
        *memory.host(data + i) = static_cast<std::uint8_t>(i * 7 + 3);
    memory.install(cpu);
    memory.install(monitor);
    memory.teach_pages = map_pages;
    bool finished = false;
    cpu.svc_callback = [&](std::uint32_t) {
        finished = true;
        cpu.stop();
    };
    cpu.exception_callback = [](exception_type, vaddress) { return false; };
    cpu.cpu_state().loop_acceleration = fast;
    cpu.cpu_state().fused_pairs = fast;
    memory.write_halves(code, program);
    for (std::size_t i = 0; i < regs.size(); i++)
        cpu.set_reg(static_cast<int>(i), regs[i]);
    cpu.set_pc(code);
    cpu.set_cpsr(0x30);
    std::uint32_t executed = 0;
    while (!finished) {
        cpu.run(budget);
        executed += cpu.executed_count();
        if (cpu.executed_count() == 0)
            break;
    }
    loop_run r{};
    for (int i = 0; i < 16; i++)
        r.regs[i] = cpu.get_reg(i);
    r.cpsr = cpu.get_cpsr();
    r.executed = executed;
    for (std::uint32_t i = 0; i < 0x2000; i++)
        r.bytes.push_back(*memory.host(data + i));
    r.had_loop_record = false;
    auto &s = cpu.cpu_state();
    for (auto &[key, offset] : s.block_map) {
        auto *rec = reinterpret_cast<inst_base *>(s.code_buffer.get() + offset);
        if (rec->kind == kind_copy_fill_loop || rec->kind == kind_counted_loop)
            r.had_loop_record = true;
    }
    return r;
}

void expect_same(const loop_run &a, const loop_run &b) {
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(a.regs[i], b.regs[i]) << "r" << i;
    EXPECT_EQ(a.cpsr, b.cpsr);
    EXPECT_EQ(a.executed, b.executed);
    for (std::size_t i = 0; i < a.bytes.size(); i++) {
        if (a.bytes[i] != b.bytes[i]) {
            ADD_FAILURE() << "first differing byte at data + 0x" << std::hex << i;
            break;
        }
    }
}

} // namespace

TEST(dyncom_loops, copy_and_fill_loops_match_plain_execution) {
    const std::uint16_t end = 0xDF00; // svc 0
    const struct {
        const char *name;
        std::vector<std::uint16_t> program;
        std::vector<std::uint32_t> regs;
        bool recognised;
    } cases[] = {
        // ldrb r3, [r1]; strb r3, [r0]; adds r0, #1; adds r1, #1; subs r2, #1; bne
        {"byte copy", {0x780B, 0x7003, 0x3001, 0x3101, 0x3A01, 0xD1F9, end}, {data, data + 0x1000, 300}, true},
        // ldr r3, [r1]; lsls r3, r3, #8 (op); str r3, [r0]; str r3, [r0, #4]; adds r0, #8; adds r1, #4; subs r2, #1; bne
        {"word widen", {0x680B, 0x021B, 0x6003, 0x6043, 0x3008, 0x3104, 0x3A01, 0xD1F7, end},
         {data, data + 0x1800, 200}, true},
        // fill: str r4, [r0]; adds r0, #4; subs r2, #1; bne (across a page end)
        {"word fill", {0x6004, 0x3004, 0x3A01, 0xD1FB, end}, {data + 0x0F00, 0, 600, 0, 0xDEADBEEF}, true},
        // movs r5, #0; ldrsb r3, [r1, r5]; strh r3, [r0]; adds r0, #2; adds r1, #1; subs r2, #1; cmp r2, #0; bne
        {"signed widen", {0x2500, 0x574B, 0x8003, 0x3002, 0x3101, 0x3A01, 0x2A00, 0xD1F7, end},
         {data, data + 0x1000, 100, 0, 0, 0}, true},
        // a decrement by 2 is no counter
        {"not a counter", {0x780B, 0x7003, 0x3001, 0x3101, 0x3A02, 0xD1F9, end}, {data, data + 0x1000, 100}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t budget : {1000000u, 37u}) {
            const loop_run slow = run_thumb(c.program, c.regs, false, budget);
            const loop_run fast = run_thumb(c.program, c.regs, true, budget);
            expect_same(slow, fast);
            EXPECT_EQ(fast.had_loop_record, c.recognised && budget != 1);
        }
    }
}

TEST(dyncom_loops, counted_loop_matches_plain_execution) {
    const std::uint16_t end = 0xDF00;
    // ldr r3, [r1]; str r3, [r0]; adds r0, #4; adds r1, #4; adds r2, #1; cmp r2, r4; blt
    const std::vector<std::uint16_t> program = {0x680B, 0x6003, 0x3004, 0x3104, 0x3201, 0x42A2, 0xDBF8, end};
    for (std::uint32_t budget : {1000000u, 50u}) {
        const loop_run slow = run_thumb(program, {data, data + 0x1000, 0, 0, 700}, false, budget);
        const loop_run fast = run_thumb(program, {data, data + 0x1000, 0, 0, 700}, true, budget);
        expect_same(slow, fast);
        EXPECT_TRUE(fast.had_loop_record);
    }
    // An unaligned stream leaves everything to the ordinary records.
    const loop_run slow = run_thumb(program, {data + 2, data + 0x1000, 0, 0, 50}, false, 1000000);
    const loop_run fast = run_thumb(program, {data + 2, data + 0x1000, 0, 0, 50}, true, 1000000);
    expect_same(slow, fast);
}

TEST(dyncom_loops, loops_on_pages_the_tlb_does_not_serve_run_normally) {
    const std::vector<std::uint16_t> program = {0x780B, 0x7003, 0x3001, 0x3101, 0x3A01, 0xD1F9, 0xDF00};
    const loop_run slow = run_thumb(program, {data, data + 0x1000, 300}, false, 1000000, false);
    const loop_run fast = run_thumb(program, {data, data + 0x1000, 300}, true, 1000000, false);
    expect_same(slow, fast);
}

TEST(dyncom_fused, fused_pairs_keep_counts_and_flags) {
    const std::uint16_t end = 0xDF00;
    // lsls r1, r0, #3; lsrs r2, r1, #5; cmp r2, #9; bne over; movs r3, #1; over: subs r0, #1; bne start
    const std::vector<std::uint16_t> program = {0x00C1, 0x094A, 0x2A09, 0xD100, 0x2301, 0x3801, 0xD1F8, end};
    for (std::uint32_t budget : {1000000u, 3u, 2u}) {
        const loop_run slow = run_thumb(program, {200}, false, budget);
        const loop_run fast = run_thumb(program, {200}, true, budget);
        expect_same(slow, fast);
    }
}

namespace {

struct cut_state {
    std::uint32_t regs[16];
    std::uint32_t cpsr;
    std::uint64_t executed;
};

// The state after a run of the budget from the program's start, or after as
// many single steps: each step is a block of its own, so the steps show where
// a budget that ends inside a block must leave the guest.
cut_state run_cut(const std::vector<std::uint32_t> &words, bool thumb, std::uint32_t budget, bool stepping) {
    test_support::test_memory memory;
    tovrik::exclusive_monitor monitor(1);
    dyncom_core cpu(&monitor, 12);
    memory.map(code, 0x1000, 7);
    memory.map(data, 0x1000, 3);
    memory.write_words(data, {3, 0x80000001, 7, 0xFFFFFFFF, 12});
    memory.install(cpu);
    memory.install(monitor);
    bool finished = false;
    cpu.svc_callback = [&](std::uint32_t) {
        finished = true;
        cpu.stop();
    };
    cpu.exception_callback = [](exception_type, vaddress) { return false; };
    memory.write_words(code, words);
    cpu.set_reg(0, 6);
    cpu.set_reg(4, data);
    cpu.set_reg(5, data);
    cpu.set_pc(code);
    cpu.set_cpsr(thumb ? 0x30 : 0x10);
    cut_state r{};
    if (stepping) {
        for (std::uint32_t i = 0; i < budget && !finished; i++) {
            cpu.step();
            r.executed += cpu.executed_count();
        }
    } else {
        cpu.run(budget);
        r.executed = cpu.executed_count();
    }
    for (int i = 0; i < 16; i++)
        r.regs[i] = cpu.get_reg(i);
    r.cpsr = cpu.get_cpsr();
    return r;
}

} // namespace

// The loop counts a block when it enters it: a budget that ends anywhere
// inside a block, also between the halves of a fused pair or within the
// iterations a loop record runs, stops on the same instruction, with the same
// state and count, as single steps.
TEST(dyncom_budget, a_budget_ending_inside_a_block_stops_where_single_steps_do) {
    const struct {
        const char *name;
        bool thumb;
        std::vector<std::uint32_t> words;
    } cases[] = {
        // mov r1, #5; loop: ldr r2, [r4], #4; umlal r5, r6, r2, r2; adds r0, r0, r2; moveq r7, #1;
        // str r0, [r4, #0x100]; subs r1, r1, #1; cmp r1, #0; bne loop; svc 0
        {"arm",
         false,
         {0xE3A01005, 0xE4942004, 0xE0A65292, 0xE0900002, 0x03A07001, 0xE5840100, 0xE2511001, 0xE3510000,
          0x1AFFFFF7, 0xEF000000}},
        // loop: ldr r4, [r5]; lsls r1, r0, #3; lsrs r2, r1, #5; cmp r2, #9; bne over; movs r3, #1;
        // over: subs r0, #1; bne loop; svc 0
        {"thumb", true, halves_to_words({0x682C, 0x00C1, 0x094A, 0x2A09, 0xD100, 0x2301, 0x3801, 0xD1F7, 0xDF00})},
        // A loop record: loop: str r4, [r5]; adds r5, #4; subs r0, #1; bne loop; svc 0
        {"thumb fill loop", true, halves_to_words({0x602C, 0x3504, 0x3801, 0xD1FB, 0xDF00})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const cut_state whole = run_cut(c.words, c.thumb, 1000, false);
        ASSERT_LT(whole.executed, 1000u);
        for (std::uint32_t budget = 1; budget <= whole.executed; budget++) {
            SCOPED_TRACE(budget);
            const cut_state run = run_cut(c.words, c.thumb, budget, false);
            const cut_state steps = run_cut(c.words, c.thumb, budget, true);
            EXPECT_EQ(run.executed, budget);
            EXPECT_EQ(run.executed, steps.executed);
            for (int i = 0; i < 16; i++)
                EXPECT_EQ(run.regs[i], steps.regs[i]) << "r" << i;
            EXPECT_EQ(run.cpsr, steps.cpsr);
        }
    }
}

// A fault whose callback stops the core ends the block after the faulting
// instruction: the instructions after it in the block do not run or count.
TEST_F(dyncom_fixture, a_fault_that_stops_ends_the_block_after_the_access) {
    cpu.exception_callback = [this](exception_type type, vaddress address) {
        exceptions.push_back({type, address});
        cpu.stop();
        return false;
    };
    for (const std::uint32_t access : {0xE5912000u, 0xE5812000u, 0xE8910004u}) { // ldr, str, ldm of r2 at [r1]
        SCOPED_TRACE(access);
        exceptions.clear();
        cpu.set_reg(1, 0x80000);
        // mov r0, #1; the access; mov r0, #2; mov r3, #3; svc
        load_arm(code, {0xE3A00001, access, 0xE3A00002, 0xE3A03003, 0xEF000000});
        cpu.set_reg(3, 0);
        cpu.run(100);
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_EQ(exceptions[0].address, 0x80000u);
        EXPECT_EQ(cpu.executed_count(), 2u);
        EXPECT_EQ(cpu.get_pc(), code + 4);
        EXPECT_EQ(cpu.get_reg(0), 1u);
        EXPECT_EQ(cpu.get_reg(3), 0u);
        EXPECT_TRUE(svcs.empty());
        cpu.clear_icache();
    }
}
