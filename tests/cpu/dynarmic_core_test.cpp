#include "cpu/cpu_backend.h"
#include "cpu/dynarmic_core.h"
#include "cpu/dynarmic_exclusive_monitor.h"
#include "cpu/interpreter_factory.h"

#include "test_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace ulmaro::arm;

namespace {

constexpr std::uint32_t code = 0x10000;
constexpr std::uint32_t data = 0x20000;

constexpr std::uint32_t arm_nop = 0xE1A00000;         // mov r0, r0
constexpr std::uint32_t arm_loop = 0xEAFFFFFE;        // b .
constexpr std::uint32_t arm_add_r0_1 = 0xE2800001;    // add r0, r0, #1
constexpr std::uint32_t arm_svc_0x42 = 0xEF000042;    // svc #0x42

struct recorded_exception {
    exception_type kind;
    vaddress address;
};

class dynarmic_core_test : public ::testing::Test {
protected:
    dynarmic_core_test() : monitor(1), cpu(&monitor) {
        memory.map(code, 0x1000, 5);
        memory.map(data, 0x2000, 3);
        memory.install(cpu);
        memory.install(monitor);
        cpu.svc_callback = [this](std::uint32_t n) {
            svcs.push_back(n);
            cpu.stop();
        };
        cpu.exception_callback = [this](exception_type kind, vaddress address) {
            exceptions.push_back({kind, address});
            cpu.stop();
            return false;
        };
    }

    void start(const std::vector<std::uint32_t> &words, std::uint32_t cpsr = 0x10) {
        memory.write_words(code, words);
        cpu.set_pc(code);
        cpu.set_cpsr(cpsr);
    }

    test_support::test_memory memory;
    dynarmic_exclusive_monitor monitor;
    dynarmic_core cpu;
    std::vector<std::uint32_t> svcs;
    std::vector<recorded_exception> exceptions;
};

} // namespace

TEST_F(dynarmic_core_test, thread_id_registers) {
    start({0xEE1D0F50,   // mrc p15, 0, r0, c13, c0, 2
           0xEE1D1F70,   // mrc p15, 0, r1, c13, c0, 3
           0xEE070FBA,   // mcr p15, 0, r0, c7, c10, 5 (data memory barrier)
           arm_svc_0x42});
    register_context ctx;
    cpu.save_context(ctx);
    ctx.user_thread_id = 0xCAFEF00D;
    ctx.gpr[1] = 0x55;
    cpu.load_context(ctx);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 0xCAFEF00Du);
    EXPECT_EQ(cpu.get_reg(1), 0u);
    EXPECT_EQ(svcs, std::vector<std::uint32_t>{0x42});
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(dynarmic_core_test, unserved_coprocessor_accesses_are_undefined_in_both_states) {
    // Left to the library, each of these ends the process (its translator
    // asserts on the Thumb LDC that writes back to the PC); each must reach
    // the kernel as an undefined instruction at its own address.
    struct row {
        std::vector<std::uint32_t> words;  // the access is the second instruction
        bool thumb;
    };
    const row rows[] = {
        {{arm_nop, 0xEE000000, arm_svc_0x42}, false},  // cdp p0, #0, c0, c0, c0, #0
        {{arm_nop, 0xFE000110, arm_svc_0x42}, false},  // mcr2 p1, #0, r0, c0, c0, #0
        {{arm_nop, 0xEC510300, arm_svc_0x42}, false},  // mrrc p3, #0, r0, r1, c0
        {{arm_nop, 0xED900400, arm_svc_0x42}, false},  // ldc p4, c0, [r0]
        {{arm_nop, 0xEE110F10, arm_svc_0x42}, false},  // mrc p15, #0, r0, c1, c0, #0
        {{arm_nop, 0xEC410F02, arm_svc_0x42}, false},  // mcrr p15, #0, r0, r1, c2
        {{0xEE00BF00, 0xDF420000}, true},              // nop; cdp p0 (Thumb-2)
        {{0xED2FBF00, 0xDF420FE8}, true},              // nop; stc p15, c0, [pc, #-0x3a0]!, across words
        {{0xFD6FBF00, 0xDF426B25}, true},              // nop; stc2 p11, c6, [pc, #-0x94]!: not the VFP
    };
    for (const auto &r : rows) {
        exceptions.clear();
        svcs.clear();
        start(r.words, r.thumb ? 0x30 : 0x10);
        cpu.clear_icache();
        const vaddress access = r.thumb ? code + 2 : code + 4;
        cpu.run(100);
        ASSERT_EQ(exceptions.size(), 1u) << std::hex << r.words[1];
        EXPECT_EQ(exceptions[0].kind, exception_type::undefined_instruction) << std::hex << r.words[1];
        EXPECT_EQ(exceptions[0].address, access) << std::hex << r.words[1];
        EXPECT_TRUE(svcs.empty()) << std::hex << r.words[1];
    }
    // An access whose condition fails is no access; a served one runs.
    exceptions.clear();
    start({0xE1500000, 0x1E000000, 0x1EE00710, 0xEE070F9A, arm_svc_0x42});  // cmp r0, r0; cdpne; mcrne p7; dsb
    cpu.clear_icache();
    cpu.run(100);
    EXPECT_TRUE(exceptions.empty());
    EXPECT_EQ(svcs, std::vector<std::uint32_t>{0x42});
}

TEST_F(dynarmic_core_test, long_straight_runs_are_translated_in_bounded_blocks) {
    // 16,384 Thumb zeros (movs r0, r0) as one block take the library about a
    // minute to translate and run whatever the budget; cut short, a run of
    // 100 ends after one block of at most 128 instructions.
    memory.map(code, 0x8000, 5);
    memory.write_halves(code + 0x7FFC, {0xDF42, 0xDF42});
    cpu.set_pc(code);
    cpu.set_cpsr(0x30);
    cpu.run(100);
    EXPECT_GE(cpu.executed_count(), 100u);
    EXPECT_LE(cpu.executed_count(), 228u);
    EXPECT_TRUE(exceptions.empty());
    cpu.run(0x8000);
    EXPECT_EQ(svcs, std::vector<std::uint32_t>{0x42});
    EXPECT_EQ(cpu.get_pc(), code + 0x7FFE);
}

TEST_F(dynarmic_core_test, code_fetch_fault_is_reported_when_reached) {
    // A branch to an unmapped page: one read fault, with its address, when
    // the jump gets there; a fault the kernel repairs runs the code.
    start({0xE12FFF10, arm_svc_0x42});  // bx r0
    cpu.set_reg(0, 0x40000);
    cpu.run(100);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].kind, exception_type::read_fault);
    EXPECT_EQ(exceptions[0].address, 0x40000u);
    exceptions.clear();
    cpu.exception_callback = [this](exception_type kind, vaddress address) {
        exceptions.push_back({kind, address});
        memory.map(0x40000, 0x1000, 5);
        memory.write_words(0x40000, {arm_svc_0x42});
        return true;
    };
    cpu.clear_icache();
    cpu.set_pc(0x40000);
    memory.pages.erase(0x40000);
    cpu.run(100);
    EXPECT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(svcs, std::vector<std::uint32_t>{0x42});
}

TEST_F(dynarmic_core_test, budget_counts_and_never_goes_negative) {
    // One block much longer than the budget, then a loop: a budget that went
    // below zero would read as a huge remaining count and never return.
    std::vector<std::uint32_t> words(40, arm_add_r0_1);
    words.push_back(arm_loop);
    start(words);
    cpu.set_reg(0, 0);
    cpu.run(1);
    EXPECT_GE(cpu.executed_count(), 1u);
    EXPECT_LE(cpu.executed_count(), 41u);
    const std::uint32_t after_run = cpu.executed_count();

    // step runs one instruction and keeps the count of the run.
    cpu.set_pc(code);
    const std::uint32_t r0 = cpu.get_reg(0);
    cpu.step();
    EXPECT_EQ(cpu.get_reg(0), r0 + 1);
    EXPECT_EQ(cpu.get_pc(), code + 4);
    EXPECT_GE(cpu.executed_count(), after_run);

    cpu.set_pc(code + 40 * 4);
    cpu.run(1000);
    EXPECT_GE(cpu.executed_count(), 1000u);
    EXPECT_LT(cpu.executed_count(), 1100u);
    EXPECT_EQ(cpu.get_pc(), code + 40 * 4);
}

TEST_F(dynarmic_core_test, context_round_trip_across_backends_of_the_interface) {
    register_context in;
    for (int i = 0; i < 16; i++) {
        in.gpr[i] = 0x01010101u * static_cast<std::uint32_t>(i + 1);
    }
    in.gpr[15] = 0x00400002;
    in.cpsr = 0xF0000030;  // NZCV, Thumb, user mode
    for (int i = 0; i < 64; i++) {
        in.vfp[i] = 0xA5000000u + static_cast<std::uint32_t>(i);
    }
    in.fpscr = 0x03C00000;  // round towards zero, flush to zero, default NaN
    in.user_thread_id = 0x1234;
    cpu.load_context(in);
    EXPECT_TRUE(cpu.is_thumb());

    // Through the interpreter and back into another recompiler core.
    auto interpreter = make_dyncom_core(&monitor, 12);
    ASSERT_NE(interpreter, nullptr);
    dynarmic_core other(&monitor);
    register_context moved;
    cpu.save_context(moved);
    interpreter->load_context(moved);
    interpreter->save_context(moved);
    other.load_context(moved);
    register_context out;
    other.save_context(out);
    EXPECT_EQ(out.gpr, in.gpr);
    EXPECT_EQ(out.cpsr, in.cpsr);
    EXPECT_EQ(out.vfp, in.vfp);
    EXPECT_EQ(out.fpscr, in.fpscr);
    EXPECT_EQ(out.user_thread_id, in.user_thread_id);
}

TEST_F(dynarmic_core_test, tlb_permissions_decide_what_skips_the_callbacks) {
    memory.teach_pages = false;
    start({0xE5921000,   // ldr r1, [r2]
           0xE2811001,   // add r1, r1, #1
           0xE5821000,   // str r1, [r2]
           arm_svc_0x42});
    cpu.set_reg(2, data);
    memory.write_words(data, {41});

    // Read-only mapping: the load is served from the TLB, the store is not.
    cpu.map_page(data, memory.host(data), 1);
    memory.reads = memory.writes = 0;
    cpu.run(100);
    EXPECT_EQ(memory.word(data), 42u);
    EXPECT_EQ(memory.reads, 0);
    EXPECT_EQ(memory.writes, 1);

    // Another page in the same slot stays when this page is unmapped...
    cpu.map_page(data, memory.host(data), 3);
    cpu.unmap_page(data + 512 * 4096);
    cpu.set_pc(code);
    memory.reads = memory.writes = 0;
    cpu.run(100);
    EXPECT_EQ(memory.word(data), 43u);
    EXPECT_EQ(memory.reads + memory.writes, 0);

    // ...and goes when its own page is.
    cpu.unmap_page(data + 8);
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(memory.word(data), 44u);
    EXPECT_EQ(memory.reads, 1);
    EXPECT_EQ(memory.writes, 1);
}

TEST_F(dynarmic_core_test, unhandled_fault_in_precise_mode_stops_at_the_faulting_instruction) {
    cpu.set_precise_memory_faults(true);
    start({arm_nop,
           0xE5921000,   // ldr r1, [r2]
           arm_add_r0_1, arm_add_r0_1, arm_svc_0x42});
    cpu.set_reg(0, 0);
    cpu.set_reg(1, 7);
    cpu.set_reg(2, 0x90000);
    cpu.run(100);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].kind, exception_type::read_fault);
    EXPECT_EQ(exceptions[0].address, 0x90000u);
    EXPECT_EQ(cpu.get_pc(), code + 4);
    EXPECT_EQ(cpu.get_reg(0), 0u);
    EXPECT_EQ(cpu.get_reg(1), 7u);
    EXPECT_TRUE(svcs.empty());
}

TEST_F(dynarmic_core_test, unhandled_fault_in_fast_mode_reads_zero_and_stops_by_the_block_end) {
    // The block ends at the SVC, where the JIT looks at the halt request.
    start({0xE5921000,   // ldr r1, [r2]
           arm_add_r0_1, arm_add_r0_1, arm_svc_0x42,
           arm_add_r0_1, arm_loop});
    cpu.set_reg(0, 0);
    cpu.set_reg(1, 7);
    cpu.set_reg(2, 0x90000);
    cpu.run(100000);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].kind, exception_type::read_fault);
    EXPECT_EQ(exceptions[0].address, 0x90000u);
    EXPECT_EQ(cpu.get_reg(1), 0u);
    EXPECT_EQ(cpu.get_reg(0), 2u);
    EXPECT_EQ(cpu.get_pc(), code + 16);
}

TEST_F(dynarmic_core_test, switching_fault_mode_keeps_registers_and_retranslates) {
    start({arm_add_r0_1, arm_svc_0x42});
    cpu.set_reg(0, 5);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 6u);
    cpu.set_precise_memory_faults(true);
    EXPECT_TRUE(cpu.precise_memory_faults_enabled());
    EXPECT_EQ(cpu.get_reg(0), 6u);
    EXPECT_EQ(cpu.get_pc(), code + 8);
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 7u);
    EXPECT_EQ(svcs.size(), 2u);
}

TEST_F(dynarmic_core_test, handled_fault_retries_the_access) {
    cpu.exception_callback = [this](exception_type kind, vaddress address) {
        exceptions.push_back({kind, address});
        memory.map(address, 4);
        memory.write_words(address & ~0xFFFu, {77});
        return true;
    };
    start({0xE5921000,   // ldr r1, [r2]
           arm_svc_0x42});
    cpu.set_reg(2, 0x90000);
    cpu.run(100);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].kind, exception_type::read_fault);
    EXPECT_EQ(cpu.get_reg(1), 77u);
    EXPECT_EQ(svcs.size(), 1u);
}

TEST_F(dynarmic_core_test, exceptions_reach_the_kernel_with_their_kind) {
    struct row {
        std::uint32_t word;
        bool thumb;
        exception_type kind;
    };
    // dynarmic 6.4.5 itself reports the ARM-state BKPT as undefined and the
    // Thumb UDF as a breakpoint, so each kind is shown with the encoding it
    // classifies as such.
    const row rows[] = {
        {0xE7F000F0, false, exception_type::undefined_instruction},  // udf #0
        {0xBE00BE00, true, exception_type::breakpoint},              // bkpt #0 (Thumb)
    };
    for (const auto &r : rows) {
        exceptions.clear();
        start({arm_nop, r.word, arm_svc_0x42}, r.thumb ? 0x30 : 0x10);
        cpu.set_pc(code + 4);
        cpu.run(100);
        ASSERT_EQ(exceptions.size(), 1u) << std::hex << r.word;
        EXPECT_EQ(exceptions[0].kind, r.kind) << std::hex << r.word;
        EXPECT_EQ(exceptions[0].address, code + 4);
    }
}

TEST_F(dynarmic_core_test, exclusive_pair_goes_through_the_monitor) {
    start({0xE1921F9F,   // ldrex r1, [r2]
           0xE2811001,   // add r1, r1, #1
           0xE1823F91,   // strex r3, r1, [r2]
           arm_svc_0x42});
    memory.write_words(data, {10});
    cpu.set_reg(2, data);
    cpu.run(100);
    EXPECT_EQ(memory.word(data), 11u);
    EXPECT_EQ(cpu.get_reg(3), 0u);

    // A reservation taken from the host side is the JIT's own: clearing it
    // makes the guest's store-exclusive fail.
    cpu.set_pc(code);
    monitor.exclusive_read_32(&cpu, data);
    cpu.set_pc(code + 8);
    monitor.clear_exclusive();
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(3), 1u);
    EXPECT_EQ(memory.word(data), 11u);
}

TEST_F(dynarmic_core_test, thumb_code_runs) {
    memory.write_halves(code, {0x3001, 0x3001, 0xDF07});  // adds r0, #1; adds r0, #1; svc #7
    cpu.set_pc(code);
    cpu.set_cpsr(0x30);
    cpu.set_reg(0, 5);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 7u);
    EXPECT_EQ(svcs, std::vector<std::uint32_t>{7});
}

TEST_F(dynarmic_core_test, address_spaces_keep_their_translations_and_page_tables) {
    // Two spaces map different pages at the same data address.
    auto table_a = std::make_unique<host_page_table>();
    auto table_b = std::make_unique<host_page_table>();
    memory.teach_pages = false;
    test_support::test_memory other;
    other.map(data, 0x1000);
    (*table_a)[data >> 12] = memory.host(data);
    (*table_b)[data >> 12] = other.host(data);
    cpu.page_table_callback = [&](std::int32_t asid) { return asid == 1 ? table_a.get() : table_b.get(); };
    start({0xE5921000,   // ldr r1, [r2]
           0xE2811001,   // add r1, r1, #1
           0xE5821000,   // str r1, [r2]
           arm_svc_0x42});

    auto run_in = [&](std::uint32_t asid) {
        cpu.set_asid(asid);
        cpu.set_pc(code);
        cpu.set_reg(2, data);
        cpu.run(100);
    };
    run_in(1);
    run_in(2);
    run_in(2);
    EXPECT_EQ(memory.word(data), 1u);
    EXPECT_EQ(other.word(data), 2u);
    const int fetches = memory.code_reads;
    memory.reads = memory.writes = 0;
    run_in(1);
    run_in(2);
    EXPECT_EQ(memory.code_reads, fetches) << "a switch recompiled";
    EXPECT_EQ(memory.reads, 0) << "data went through the callbacks";
    EXPECT_EQ(memory.writes, 0);
    EXPECT_EQ(memory.word(data), 2u);
    EXPECT_EQ(other.word(data), 3u);
    EXPECT_EQ(cpu.address_space_count(), 3u);
}

TEST_F(dynarmic_core_test, rewritten_code_runs_after_invalidation) {
    const std::uint32_t mov_r0_5 = 0xE3A00005, mov_r0_7 = 0xE3A00007;
    start({mov_r0_5, arm_svc_0x42});
    cpu.step();
    EXPECT_EQ(cpu.get_reg(0), 5u);

    memory.write_words(code, {mov_r0_7});
    cpu.clear_icache_range(code, 4);
    cpu.set_pc(code);
    cpu.step();
    EXPECT_EQ(cpu.get_reg(0), 7u);
    EXPECT_EQ(cpu.get_pc(), code + 4);

    memory.write_words(code, {mov_r0_5});
    cpu.clear_icache();
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 5u);
    EXPECT_EQ(svcs.size(), 1u);
}


TEST_F(dynarmic_core_test, unprivileged_loads_and_stores_act_as_user_accesses) {
    start({0xE4B21004,   // ldrt r1, [r2], #4
           0xE4F23001,   // ldrbt r3, [r2], #1
           0xE6A24105,   // strt r4, [r2], r5, lsl #2
           0x04E26001,   // strbteq r6, [r2], #1 (not taken: Z clear)
           arm_svc_0x42});
    memory.write_words(data, {0x11223344, 0x000000AA, 0});
    cpu.set_reg(2, data);
    cpu.set_reg(4, 0xCAFEBABE);
    cpu.set_reg(5, 2);
    cpu.set_reg(6, 0x77);
    cpu.run(100);
    EXPECT_TRUE(exceptions.empty());
    EXPECT_EQ(cpu.get_reg(1), 0x11223344u);
    EXPECT_EQ(cpu.get_reg(3), 0xAAu);
    EXPECT_EQ(memory.word(data + 5), 0xCAFEBABEu);
    EXPECT_EQ(cpu.get_reg(2), data + 5 + 8);
    EXPECT_EQ(svcs.size(), 1u);

    // A fault in one is reported like any other access fault.
    start({0xE4B21004, arm_svc_0x42});
    cpu.set_reg(2, 0x90000);
    cpu.run(100);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].kind, exception_type::read_fault);
    EXPECT_EQ(exceptions[0].address, 0x90000u);
}

TEST_F(dynarmic_core_test, stop_from_another_thread_ends_a_run) {
    start({arm_add_r0_1, arm_loop - 1});  // add r0, r0, #1; b to the add
    std::atomic<bool> running{false};
    std::thread stopper([&] {
        while (!running) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cpu.stop();
    });
    running = true;
    cpu.run(0xFFFFFFFF);
    stopper.join();
    EXPECT_GT(cpu.get_reg(0), 0u);
    EXPECT_LT(cpu.executed_count(), 0xFFFFFFFFu);
}

TEST_F(dynarmic_core_test, interpreter_fallback_uses_the_current_callbacks_and_state) {
    // What the JIT hands to the interpreter runs there with the JIT's state,
    // through the callbacks installed last (the memory system is rebuilt on
    // every OS version change).
    start({0xE5921000,   // ldr r1, [r2]
           0xEE300A01,   // vadd.f32 s0, s0, s2
           arm_svc_0x42});
    test_support::test_memory replacement;
    replacement.map(code, 0x1000, 5);
    replacement.map(data, 0x1000, 3);
    replacement.write_words(code, {0xE5921000, 0xEE300A01, arm_svc_0x42});
    replacement.write_words(data, {0x600DF00D});
    memory.write_words(data, {0xBAD});
    register_context ctx;
    cpu.save_context(ctx);
    ctx.gpr[2] = data;
    ctx.vfp[0] = 0x3F800000;  // 1.0
    ctx.vfp[2] = 0x40000000;  // 2.0
    ctx.user_thread_id = 0x77;
    cpu.load_context(ctx);

    auto &fallback = cpu.library_callbacks();
    fallback.InterpreterFallback(code, 1);
    EXPECT_EQ(cpu.get_reg(1), 0xBADu);
    replacement.install(cpu);
    fallback.InterpreterFallback(code + 4, 1);
    cpu.set_pc(code);
    fallback.InterpreterFallback(code, 1);
    EXPECT_EQ(cpu.get_reg(1), 0x600DF00Du);
    EXPECT_EQ(cpu.get_vfp(0), 0x40400000u);  // 3.0, computed by the interpreter
    EXPECT_EQ(cpu.get_pc(), code + 4);
    cpu.save_context(ctx);
    EXPECT_EQ(ctx.user_thread_id, 0x77u);
    EXPECT_EQ(ctx.cpsr & 0x20, 0u);
}

TEST_F(dynarmic_core_test, constants_in_read_only_pages_fold_until_invalidated) {
    start({0xE59F0000,   // ldr r0, [pc, #0]: the word after the svc
           arm_svc_0x42,
           0x11111111});
    cpu.run(100);
    ASSERT_EQ(cpu.get_reg(0), 0x11111111u);

    // The load became a constant of the translation: a change the memory
    // system did not announce is not seen...
    memory.write_words(code + 8, {0x22222222});
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 0x11111111u);

    // ...and one announced by invalidating the range is.
    cpu.clear_icache_range(code, 0x1000);
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 0x22222222u);

    // A writable page holds no constants.
    memory.map(code, 0x1000, 7);
    cpu.map_page(code, memory.host(code), 7);
    cpu.clear_icache();
    cpu.set_pc(code);
    cpu.run(100);
    memory.write_words(code + 8, {0x33333333});
    cpu.set_pc(code);
    cpu.run(100);
    EXPECT_EQ(cpu.get_reg(0), 0x33333333u);
}
