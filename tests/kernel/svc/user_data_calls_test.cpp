// The per-thread words of the user library, leaves, EKA1 trap frames and
// exception state, exception handlers and exception descriptors, through the bridge.

#include <gtest/gtest.h>

#include "kernel/svc/user_data_calls.h"
#include "kernel/thread.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Exercises the words and handlers that the user library keeps for each thread, by making the
// calls on the current thread and then looking at the thread object or at guest memory. Setters
// give back the value they replace, which lets a test follow a chain of changes. Every test starts
// from a new machine, so the first reads show the state of an untouched thread.
struct user_data_calls_test : ::testing::Test {
    // Handlers differ in their signatures, so the type is left open; registers a test does not
    // name are passed as 0.
    std::uint32_t call(auto handler, std::uint32_t r0 = 0, std::uint32_t r1 = 0, std::uint32_t r2 = 0) {
        return guest.call(handler, r0, r1, r2);
    }

    test::svc_machine guest;
};

}  // namespace

TEST_F(user_data_calls_test, each_thread_keeps_its_own_heap_scheduler_and_trap_handler) {
    EXPECT_EQ(call(epoc::active_scheduler), 0u);
    EXPECT_EQ(call(epoc::trap_handler), 0u);
    EXPECT_EQ(call(epoc::heap_switch, 0xA000), 0u);
    EXPECT_EQ(call(epoc::heap_switch, 0xB000), 0xA000u);
    EXPECT_EQ(call(epoc::heap), 0xB000u);
    EXPECT_EQ(call(epoc::set_trap_handler, 0xC000), 0u);
    EXPECT_EQ(call(epoc::set_trap_handler, 0xD000), 0xC000u);
    call(epoc::set_active_scheduler, 0xE000);
    EXPECT_EQ(call(epoc::active_scheduler), 0xE000u);
    // The words are the guest's own block: word 3 is the thread's id.
    const auto *block = reinterpret_cast<const thread_local_data *>(guest.thr->get_local_data());
    EXPECT_EQ(block->scheduler, 0xE000u);
    EXPECT_EQ(block->thread_id, static_cast<std::uint32_t>(guest.thr->unique_id()));

    thread *other = guest.machine.make_thread(guest.pr, "other");
    ASSERT_TRUE(guest.machine.become(other));
    // The values set above belong to the first thread, so the new one starts from 0. Asking for a
    // heap before one is set also logs a message.
    EXPECT_EQ(call(epoc::active_scheduler), 0u);
    test::captured_log log;
    EXPECT_EQ(call(epoc::heap), 0u);
    EXPECT_EQ(log.count("Allocator is not available."), 1);
}

TEST_F(user_data_calls_test, leaves_count_their_depth_and_report_the_trap_handler) {
    call(epoc::set_trap_handler, 0x7000);
    EXPECT_EQ(guest.thr->get_leave_depth(), -1);
    // The depth starts at -1, so 0 means one leave under way. The return value is the trap
    // handler, whatever the leave code is.
    EXPECT_EQ(call(epoc::leave_start, static_cast<std::uint32_t>(-4)), 0x7000u);
    EXPECT_EQ(guest.thr->get_leave_depth(), 0);
    test::captured_log log;
    call(epoc::leave_end);
    EXPECT_EQ(guest.thr->get_leave_depth(), -1);
    EXPECT_EQ(log.count("Invalid leave, leave depth is negative!"), 0);
    // This end has no start to match, and taking the depth below -1 is what gets logged.
    call(epoc::leave_end);
    EXPECT_EQ(log.count("Invalid leave, leave depth is negative!"), 1);
}

TEST_F(user_data_calls_test, trap_frames_link_to_the_one_before) {
    call(epoc::set_trap_handler, 0x7000);
    const std::uint32_t f1 = guest.alloc(76);
    const std::uint32_t f2 = guest.alloc(76);
    EXPECT_EQ(call(epoc::push_trap_frame, f1), 0x7000u);
    // The handler changes between the two pushes so that each frame can be seen to keep the one in
    // force when it was pushed, at offset 72. Offset 64 links to the frame before, with 0 for the
    // first.
    call(epoc::set_trap_handler, 0x7100);
    EXPECT_EQ(call(epoc::push_trap_frame, f2), 0x7100u);
    EXPECT_EQ(guest.get<std::uint32_t>(f2 + 64), f1);
    EXPECT_EQ(guest.get<std::uint32_t>(f1 + 64), 0u);
    EXPECT_EQ(guest.get<std::uint32_t>(f1 + 72), 0x7000u);
    EXPECT_EQ(guest.get<std::uint32_t>(f2 + 72), 0x7100u);
    // A frame at an unreadable address is refused and not linked in, so the next pop still returns
    // f2.
    EXPECT_EQ(call(epoc::push_trap_frame, 0x10), 0u);
    EXPECT_EQ(call(epoc::pop_trap_frame), f2);
    EXPECT_EQ(call(epoc::pop_trap_frame), f1);
    test::captured_log log;
    EXPECT_EQ(call(epoc::pop_trap_frame), 0u);
    EXPECT_EQ(log.count("Trap frame popped from already empty stack!"), 1);
}

TEST_F(user_data_calls_test, exception_handlers_belong_to_threads) {
    const std::uint32_t self = current_thread_handle;
    EXPECT_EQ(static_cast<std::int32_t>(call(epoc::set_exception_handler, current_process_handle, 0x100, 1)), -8);
    EXPECT_EQ(call(epoc::set_exception_handler, self, 0x100, 7), 0u);
    EXPECT_EQ(call(epoc::exception_handler, self), 0x100u);
    EXPECT_EQ(guest.thr->get_exception_mask(), 7u);
    // Type 99 has no bit in the mask of 7 and still counts as handled, so the type is not matched
    // against the mask.
    EXPECT_EQ(call(epoc::is_exception_handled, self, 99, 0), 1u);
    EXPECT_EQ(call(epoc::is_exception_handled_eka1, 3, self), 1u);
    // The EKA1 forms take the handle last. Clearing the handler and mask this way is seen by the
    // newer call too, as both share the thread's state.
    EXPECT_EQ(call(epoc::set_exception_handler_eka1, 0, 0, self), 0u);
    EXPECT_EQ(call(epoc::is_exception_handled, self, 0, 0), 0u);
    // A process handle gives 0 here, not the -8 that the other calls return for it.
    EXPECT_EQ(call(epoc::exception_handler, current_process_handle), 0u);
    EXPECT_EQ(static_cast<std::int32_t>(call(epoc::is_exception_handled_eka1, 3, current_process_handle)), -8);
    // Restoring without an exception under way only sets the state again.
    call(epoc::restore_thread_exception_state);
    EXPECT_FALSE(guest.thr->in_exception());
    EXPECT_EQ(guest.thr->current_state(), thread_state::running);
}
