// Threads: the records a new thread writes into guest memory, its registers,
// the priority tables, sleeping and polling.

#include <gtest/gtest.h>

#include <cstring>

#include "support/kernel_machine.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Creates threads straight from the kernel classes, without system calls, and checks what they
// leave in guest memory, in their registers and in the event list. The creation test reads the
// guest side through read_word and follows addresses found there or in the thread's context. The
// sleep and poll tests must first make a thread the running one with start, since a thread that is
// not running cannot go to sleep.
std::uint32_t read_word(process *pr, std::uint32_t address) {
    // A failed read is reported but does not stop the test, so the start value is one that cannot
    // pass for an expected 0.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(pr->get_memory().read_value(address, value)) << std::hex << address;
    return value;
}

}  // namespace

TEST(thread_creation, records_in_guest_memory) {
    for (epocver version : {epoc94, epoc100}) {
        test::kernel_machine machine(version);
        kernel_system &kern = *machine.kern;
        process *pr = machine.make_process();
        const std::string name = "caf\xE9";
        // The stack size of 0x1001 is deliberately just over one page: it is rounded up to 0x2000,
        // and the checks below use the rounded size.
        thread *thr = kern.create<thread>(machine.memory.get(), &machine.timing, pr, local_access, name, 0x401235,
            0x1001, 0x3000, 0x40000, false, 0xABCD0000, 0x5550000, 10);

        const auto [info_address, stack_base] = thr->stack_info();
        EXPECT_EQ(thr->stack_chunk()->max_size() >= 0x2000, true);
        // The 64-byte record sits at the very top of the stack, so it starts at base + 0x2000 -
        // 64.
        EXPECT_EQ(info_address, stack_base + 0x2000 - 64);
        const struct {
            std::uint32_t offset;
            // Most values are the constructor's arguments in a fixed layout. Offset 24 holds the
            // record's own address, 28 the rounded stack size, 36 the name's length of 4 and 44
            // the record's size of 64.
            std::uint32_t value;
        } fields[] = {
            {0, 0}, {8, 0x401235}, {12, 0xABCD0000}, {16, 0}, {20, 0}, {24, info_address}, {28, 0x2000},
            {32, 10}, {36, 4}, {44, 64}, {48, 0x5550000}, {52, 0x3000}, {56, 0x40000}, {60, 0},
        };
        for (const auto &field : fields) {
            EXPECT_EQ(read_word(pr, info_address + field.offset), field.value) << "offset " << field.offset;
        }
        // The name in 16-bit units, each byte zero-extended.
        const std::uint32_t name_address = read_word(pr, info_address + 40);
        std::uint16_t units[4] = {};
        ASSERT_TRUE(pr->get_memory().read(name_address, units, sizeof(units)));
        EXPECT_EQ(units[0], 'c');
        // The byte 0xE9 must become 0x00E9; widening it as a signed char would give 0xFFE9.
        EXPECT_EQ(units[3], 0x00E9);

        // The stack below the record is filled with 0xCC.
        std::vector<std::uint8_t> stack(0x2000 - 64);
        ASSERT_TRUE(pr->get_memory().read(stack_base, stack.data(), static_cast<std::uint32_t>(stack.size())));
        EXPECT_TRUE(std::all_of(stack.begin(), stack.end(), [](std::uint8_t b) { return b == 0xCC; }));

        // The local data block and the area the thread-id register points at.
        const thread_context &ctx = thr->get_context();
        const std::uint32_t area = ctx.user_thread_id;
        ASSERT_NE(area, 0u);
        // The register points into the middle of the block, so the offset is subtracted to get
        // back to its start.
        const std::uint32_t block = area - thread_id_area_offset;
        EXPECT_EQ(read_word(pr, block + 12), static_cast<std::uint32_t>(thr->unique_id()));
        // This word holds the thread's id only from epoc100 on and stays 0 before that, which is
        // why the test runs on both sides of that version.
        EXPECT_EQ(read_word(pr, area + 12), version < epoc100 ? 0u : static_cast<std::uint32_t>(thr->unique_id()));

        // A thread that is not the process's first starts at the process's
        // entry point (0 without an image), with r4 = 1.
        EXPECT_EQ(ctx.gpr[13], info_address);
        EXPECT_EQ(ctx.gpr[1], info_address);
        EXPECT_EQ(ctx.gpr[4], 1u);
        EXPECT_EQ(ctx.gpr[15], 0u);
        EXPECT_EQ(thr->current_state(), thread_state::created);

        thread *initial = machine.make_thread(pr, "init", 0, 0x400001);
        // Bit 0 of the entry address selects Thumb: 0x400001 gives a program counter of 0x400000
        // and sets bit 0x20 in the status register.
        EXPECT_EQ(initial->get_context().gpr[15], 0x400000u);
        EXPECT_EQ(initial->get_context().cpsr & 0x20, 0x20u);
        EXPECT_EQ(initial->get_context().gpr[4], 0u);
        EXPECT_TRUE(thr->set_initial_parameter(0x77));
        // The parameter replaces the 0xABCD0000 given at creation, in the record as well.
        EXPECT_EQ(read_word(pr, info_address + 12), 0x77u);
    }
}

TEST(thread_priority, real_priorities_from_the_tables) {
    test::captured_log log;
    test::kernel_machine machine;
    process *pr = machine.make_process();
    const struct {
        std::int32_t process_priority;
        std::int32_t thread_priority;
        std::int32_t real;
    } cases[] = {
        {350, 0, 12}, {850, 0, 28}, {950, 0, 21}, {150, -30, 0}, {950, -30, 0}, {350, 500, 23},
        {150, -20, 1}, {450, 30, 23}, {650, -10, 16}, {250, 20, 9}, {350, 100, 1}, {350, 400, 15},
    };
    for (const auto &c : cases) {
        pr->set_priority(c.process_priority);
        EXPECT_EQ(calculate_thread_priority(pr, c.thread_priority), c.real)
            << c.process_priority << "/" << c.thread_priority;
    }
    EXPECT_EQ(log.count("Undefined priority."), 0);
    // A thread priority missing from the tables falls back to 1 with a message. An unknown process
    // priority is logged as well and still gives a usable value, here 3.
    EXPECT_EQ(calculate_thread_priority(pr, 600), 1);
    EXPECT_EQ(log.count("Undefined priority."), 1);
    pr->set_priority(123);
    EXPECT_EQ(calculate_thread_priority(pr, 0), 3);
    EXPECT_EQ(log.count("Undefined process priority"), 1);
}

TEST(thread_sleep, one_sleep_at_a_time) {
    test::kernel_machine machine;
    process *pr = machine.make_process();
    thread *thr = machine.make_thread(pr);
    thread *other = machine.make_thread(pr, "other");
    machine.start(thr);
    const auto scheduled = [&]() { return machine.timing.scheduled_events().size(); };
    // This thread was never started, so its sleep is refused and nothing is scheduled.
    EXPECT_FALSE(other->sleep(1000));
    EXPECT_EQ(scheduled(), 0u);
    EXPECT_TRUE(thr->sleep(1000));
    EXPECT_EQ(scheduled(), 1u);
    // The first sleep left the thread waiting, so a second is refused and must not add another
    // wake-up event.
    EXPECT_FALSE(thr->sleep(1000));
    EXPECT_EQ(scheduled(), 1u);
    EXPECT_EQ(thr->current_state(), thread_state::waiting);
}

TEST(thread_poll, a_counter_read_257_times_sleeps_to_its_next_step) {
    test::kernel_machine machine;
    process *pr = machine.make_process();
    thread *thr = machine.make_thread(pr);
    machine.start(thr);
    // 100 units into step 40, so the distance to the next step differs from a full step and can be
    // checked.
    const std::uint64_t value = 15625 * 40 + 100;
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(thr->throttle_repeated_poll(3, value, 15625), 40u) << i;
    }
    EXPECT_EQ(machine.timing.scheduled_events().size(), 0u);
    // Read 257 returns 41, the step the thread will wake in, and schedules the wake-up.
    EXPECT_EQ(thr->throttle_repeated_poll(3, value, 15625), 41u);
    const auto events = machine.timing.scheduled_events();
    ASSERT_EQ(events.size(), 1u);
    // The clock is still at 0, so the due time equals the delay: 15625 - 100 = 15525.
    EXPECT_EQ(events[0].time, 15625u - 100);
    // Another counter starts afresh.
    EXPECT_EQ(thr->throttle_repeated_poll(2, 5000, 1000), 5u);
}
