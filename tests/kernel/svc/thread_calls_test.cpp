// Thread calls through the bridge: creation from the guest's record, the
// information calls and their answers for wrong handles, logons, renaming
// and killing, and raising an exception on a thread.

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/svc/thread_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The machine is shared by the helpers and the test body, and handles are resolved as its thread
// guest.thr sees them.
struct thread_calls_test : ::testing::Test {
    // Returns the guest address of a creation record whose unnamed fields are zero. 0xA5A5 and
    // 0x1230 are recognisable values which the stack test looks for again in the record on the new
    // thread's stack.
    std::uint32_t create_record(std::uint32_t entry, std::uint32_t stack_size, std::uint32_t priority = 0) {
        epoc::thread_create_info_expand info{};
        info.func_ptr = entry;
        info.ptr = 0xA5A5;
        info.user_stack_size = stack_size;
        info.init_thread_priority = priority;
        info.allocator = 0x1230;
        info.heap_min = 0x1000;
        info.heap_max = 0x100000;
        return guest.put(&info, sizeof(info));
    }
    // The cast is unchecked, so the handle has to be one of a thread.
    thread *thread_of(std::int32_t handle) {
        return static_cast<thread *>(guest.kern()->resolve_handle(static_cast<std::uint32_t>(handle), guest.thr));
    }
    // The calls take handles and not pointers, so a thread made directly through the machine needs
    // one first. Each use adds another handle.
    std::uint32_t open(kernel_obj *object) { return guest.kern()->add_handle(object, owner_process); }

    test::svc_machine guest;
};

}  // namespace

// The owner argument picks the handle table: 0 sets neither table bit, 1 the thread bit and 2 the
// kernel bit. Any other number, tried here with 3, is refused with -2. A null name or a null
// record answers -6.
TEST_F(thread_calls_test, create_names_the_thread_and_opens_it_where_asked) {
    // The name is cut at its first zero, so "abcdef\0g" becomes "abcdef". Its std::string is built
    // with an explicit length of 8, as the constructor from a literal alone would already stop at
    // that zero and the call would never see it.
    const struct {
        std::string name;
        std::int32_t owner;
        std::string expected_name;
        std::uint32_t table_bits;
    } cases[] = {
        {"", 0, "AnonymousThread", 0},
        {std::string("abcdef\0g", 8), 1, "abcdef", handle_thread_bit},
        {"worker", 2, "worker", handle_kernel_bit},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.expected_name);
        const std::int32_t handle = guest.result(epoc::thread_create, guest.put_desc8(k.name), k.owner,
            create_record(0x10000, 0x1001, 400));
        // Errors are negative, so a positive result is a handle. It is checked before thread_of
        // resolves it.
        ASSERT_GT(handle, 0);
        // Both bits are masked in, so the row for owner 0 also proves that neither is set.
        EXPECT_EQ(static_cast<std::uint32_t>(handle) & (handle_thread_bit | handle_kernel_bit), k.table_bits);
        thread *thr = thread_of(handle);
        ASSERT_NE(thr, nullptr);
        EXPECT_EQ(thr->object_name(), k.expected_name);
        EXPECT_EQ(thr->full_name(), guest.pr->full_name() + "::" + k.expected_name);
        EXPECT_EQ(thr->owning_process(), guest.pr);
        EXPECT_EQ(thr->current_state(), thread_state::created);
        // The record's priority word is not read.
        EXPECT_EQ(guest.result(epoc::thread_priority, handle), 0);
    }
    EXPECT_EQ(guest.result(epoc::thread_create, guest.put_desc8("x"), 3, create_record(0x10000, 0x1000)), -2);
    EXPECT_EQ(guest.result(epoc::thread_create, 0, 0, create_record(0x10000, 0x1000)), -6);
    EXPECT_EQ(guest.result(epoc::thread_create, guest.put_desc8("x"), 0, 0), -6);
}

TEST_F(thread_calls_test, create_rounds_the_stack_to_pages_and_gives_at_least_one) {
    const struct {
        std::uint32_t asked;
        std::uint32_t made;
    } cases[] = {{0x1001, 0x2000}, {0x1000, 0x1000}, {0, 0x1000}, {1, 0x1000}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.asked);
        // The log has to be capturing before the call is made, and a new one per row keeps the
        // messages of earlier rows out of the count.
        test::captured_log log;
        const std::int32_t handle = guest.result(epoc::thread_create, guest.put_desc8("s"), 0, create_record(0x10000, k.asked));
        ASSERT_GT(handle, 0);
        thread *thr = thread_of(handle);
        EXPECT_EQ(thr->stack_chunk()->committed(), k.made);
        // The stack pointer starts 64 bytes below the end of the stack. For 0x1001 asked, two
        // pages are made and top is base + 0x2000 - 64 = base + 0x1FC0, which is also where the
        // creation record is read from.
        const auto [top, base] = thr->stack_info();
        EXPECT_EQ(top, base + k.made - 64);
        // The creation record at the top carries what the guest gave.
        const auto record = guest.get<thread_create_info>(top);
        EXPECT_EQ(record.func_ptr, 0x10000u);
        EXPECT_EQ(record.ptr, 0xA5A5u);
        EXPECT_EQ(record.allocator, 0x1230u);
        // The record holds the rounded size while the log line keeps the asked one: 0x2000 against
        // 0x1001.
        EXPECT_EQ(record.user_stack_size, k.made);
        EXPECT_EQ(log.count(fmt::format("Thread s created with start pc = 0x10000, stack size = 0x{:x}", k.asked)), 1);
    }
    // Rounding this size up in 32 bits would wrap to 0, and a size of 0 is given one page, as the
    // table shows. The call has to answer -4 instead of making such a small stack.
    EXPECT_EQ(guest.result(epoc::thread_create, guest.put_desc8("huge"), 0, create_record(0x10000, 0xFFFFFFFF)), -4);
}

TEST_F(thread_calls_test, create_past_the_process_limit_is_refused_and_makes_nothing) {
    // The process has its main thread; the limit lets two more be made.
    guest.machine.conf.max_threads_per_process = 3;
    test::captured_log log;
    for (int i = 0; i < 2; i++) {
        EXPECT_GT(guest.result(epoc::thread_create, guest.put_desc8("w"), 0, create_record(0x10000, 0x1000)), 0);
    }
    // Counted just before the refused call, so that an equal count afterwards shows that no thread
    // object was left behind.
    const std::size_t threads = guest.kern()->objects_of(object_type::thread).size();
    EXPECT_EQ(guest.result(epoc::thread_create, guest.put_desc8("w"), 0, create_record(0x10000, 0x1000)), -4);
    EXPECT_EQ(guest.kern()->objects_of(object_type::thread).size(), threads);
    EXPECT_EQ(guest.pr->get_thread_count(), 3u);
    EXPECT_EQ(log.count("Thread w refused: its process has 3 threads already"), 1);
}

// The process handle is valid but names the wrong kind of object. Most calls here answer -8 to it,
// the exit calls -1, and the flags and request count 0, which a guest cannot tell from a real
// zero.
TEST_F(thread_calls_test, information_calls_answer_wrong_handles_each_their_way) {
    const std::uint32_t process = current_process_handle;
    EXPECT_EQ(guest.result(epoc::thread_id, current_thread_handle), static_cast<std::int32_t>(guest.thr->unique_id()));
    EXPECT_EQ(guest.result(epoc::thread_id, process), -8);
    EXPECT_EQ(guest.result(epoc::thread_priority, process), -8);
    EXPECT_EQ(guest.result(epoc::thread_exit_type, process), -1);
    EXPECT_EQ(guest.result(epoc::thread_exit_reason, process), -1);
    EXPECT_EQ(guest.result(epoc::thread_process, process), -8);
    EXPECT_EQ(guest.result(epoc::thread_flags, process), 0);
    EXPECT_EQ(guest.result(epoc::thread_request_count, process), 0);
    EXPECT_EQ(guest.result(epoc::thread_stack_info, process, guest.alloc(12)), -8);
    // With a good handle, a null address for the result is what gets refused, and the code is -6.
    EXPECT_EQ(guest.result(epoc::thread_stack_info, current_thread_handle, 0), -6);
    EXPECT_EQ(guest.result(epoc::thread_get_cpu_time, process, guest.alloc(8)), -8);
    EXPECT_EQ(guest.result(epoc::thread_get_cpu_time, current_thread_handle, 0), -6);

    thread *other = guest.machine.make_thread(guest.pr, "other");
    const std::uint32_t handle = open(other);
    guest.result(epoc::thread_set_priority, handle, 400);
    EXPECT_EQ(guest.result(epoc::thread_priority, handle), 400);
    // The EKA1 forms take the handle last, the others first. Swapping the two would pass a
    // priority as a handle.
    guest.result(epoc::thread_set_priority_eka1, 300, handle);
    EXPECT_EQ(other->get_priority(), 300);
    guest.result(epoc::thread_set_flags, handle, 0, 0);
    // The second argument is the mask to clear and the third the bits to set: everything is
    // cleared and 4 remains. The EKA1 call below clears 4 and sets 3, which leaves 3.
    guest.result(epoc::thread_set_flags, handle, 0xFFFFFFFF, 4);
    EXPECT_EQ(guest.result(epoc::thread_flags, handle), 4);
    guest.result(epoc::thread_set_flags_eka1, 4, 3, handle);
    EXPECT_EQ(other->get_flags(), 3u);
    // 3 is the answer for a thread that has not ended; after a kill the same call answers 0.
    EXPECT_EQ(guest.result(epoc::thread_exit_type, handle), 3);

    // Two calls, two handles to the one process.
    const std::int32_t first = guest.result(epoc::thread_process, handle);
    const std::int32_t second = guest.result(epoc::thread_process, handle);
    EXPECT_NE(first, second);
    // The handles are opened in the calling thread's own table, so they are resolved with
    // guest.thr.
    EXPECT_NE(static_cast<std::uint32_t>(first) & handle_thread_bit, 0u);
    EXPECT_EQ(guest.kern()->resolve_handle(first, guest.thr), guest.pr);
    EXPECT_EQ(guest.kern()->resolve_handle(second, guest.thr), guest.pr);

    // The result is three words, hence 12 bytes: the top and two limits, which are both the base
    // of the stack.
    const std::uint32_t stack = guest.alloc(12);
    ASSERT_EQ(guest.result(epoc::thread_stack_info, handle, stack), 0);
    const auto [top, base] = other->stack_info();
    const auto info = guest.get<stack_info>(stack);
    EXPECT_EQ(info.top, top);
    EXPECT_EQ(info.limit, base);
    EXPECT_EQ(info.expand_limit, base);
}

// The data lies in another process, so the calls must read through the process of the thread given
// and not through the caller's memory.
TEST_F(thread_calls_test, descriptor_lengths_read_the_threads_process) {
    test::svc_machine &g = guest;
    process *other_process = g.machine.make_process("other");
    thread *other = g.machine.make_thread(other_process, "t");
    const std::uint32_t data = g.machine.make_data(other_process);
    // Two descriptors of two words each. The first has type 3, length 5 and capacity 9. The second
    // starts with 0x50000000, whose type, 5, is not accepted and gives -38 for both questions.
    const std::uint32_t words[] = {(3u << 28) | 5, 9, 0x50000000, 7};
    other_process->get_memory().write(data, words, sizeof(words));
    const std::uint32_t handle = open(other);
    EXPECT_EQ(guest.result(epoc::thread_get_des_length, data, handle), 5);
    EXPECT_EQ(guest.result(epoc::thread_get_des_max_length, data, handle), 9);
    EXPECT_EQ(guest.result(epoc::thread_get_des_length, data + 8, handle), -38);
    EXPECT_EQ(guest.result(epoc::thread_get_des_max_length, data + 8, handle), -38);
    EXPECT_EQ(guest.result(epoc::thread_get_des_length, 0x10, handle), -38);
    // Here a handle of the wrong kind answers -6, unlike the -8 of the information calls.
    EXPECT_EQ(guest.result(epoc::thread_get_des_length, data, current_process_handle), -6);
    // A constant descriptor's capacity is its length.
    other_process->get_memory().write_value(data + 8, std::uint32_t{(1u << 28) | 6});
    // The word after the header is still 7, so an answer of 6 shows that it was not taken for a
    // capacity.
    EXPECT_EQ(guest.result(epoc::thread_get_des_max_length, data + 8, handle), 6);
}

// Three logons on one thread are told apart by how they finish: one at the thread's end, one at
// its rendezvous and one by being cancelled. Each has its own status word on the page, named by
// its offset.
TEST_F(thread_calls_test, logons_complete_on_rendezvous_or_end_and_cancel_once) {
    thread *other = guest.machine.make_thread(guest.pr, "other");
    const std::uint32_t handle = open(other);
    test::status_page page(guest.machine, guest.pr);
    const std::uint32_t end = page.pending(0);
    const std::uint32_t meet = page.pending(8);
    const std::uint32_t cancelled = page.pending(16);
    guest.result(epoc::thread_logon, handle, end, 0);
    guest.result(epoc::thread_logon, handle, meet, 0x101);   // only the low 8 bits count
    guest.result(epoc::thread_logon, handle, cancelled, 0);
    // Cancelling completes the request with -3 and removes it, so the same cancel a second time
    // finds nothing and answers -2.
    EXPECT_EQ(guest.result(epoc::thread_logon_cancel, handle, cancelled, 0), 0);
    EXPECT_EQ(page.status(16), -3);
    EXPECT_EQ(guest.result(epoc::thread_logon_cancel, handle, cancelled, 0), -2);
    EXPECT_EQ(guest.result(epoc::thread_logon_cancel, current_process_handle, cancelled, 0), -8);

    // A rendezvous is announced by the calling thread itself, so the other thread must be current
    // for it. Just the logon that asked for a rendezvous completes, with 7; the one waiting for
    // the end stays pending.
    ASSERT_TRUE(guest.machine.become(other));
    guest.result(epoc::thread_rendezvous, 7);
    EXPECT_EQ(page.status(8), 7);
    EXPECT_EQ(page.status(0), epoc::status_pending);
    ASSERT_TRUE(guest.machine.become(guest.thr));
    // Type 0 is a plain kill with reason 5, and that reason becomes the status of the remaining
    // logon.
    EXPECT_EQ(guest.result(epoc::thread_kill, handle, 0, 5, 0), 0);
    EXPECT_EQ(page.status(0), 5);
    // A logon on an ended thread completes at once.
    const std::uint32_t late = page.pending(24);
    // This logon asks for a rendezvous, which can no longer come, and is answered with the exit
    // reason 5.
    guest.result(epoc::thread_logon, handle, late, 1);
    EXPECT_EQ(page.status(24), 5);
    EXPECT_EQ(guest.result(epoc::thread_exit_type, handle), 0);
    EXPECT_EQ(guest.result(epoc::thread_exit_reason, handle), 5);
}

TEST_F(thread_calls_test, kill_reads_its_category_and_never_throws_on_bad_bytes) {
    // A null category address gives "None", while an empty descriptor gives an empty category. The
    // lone 0xFF and the unfinished sequence E2 82 each turn into one U+FFFD. The literal is split
    // after \xFF because the following b would be read as another hex digit.
    const struct {
        bool given;
        std::string category;
        std::u16string expected;
    } cases[] = {
        {false, "", u"None"},
        {true, "", u""},
        {true, "USER", u"USER"},
        {true, "a\xFF" "b\xE2\x82", u"a\uFFFDb\uFFFD"},
    };
    for (const auto &k : cases) {
        thread *victim = guest.machine.make_thread(guest.pr, "victim");
        const std::uint32_t category = k.given ? guest.put_desc8(k.category) : 0;
        // Type 2 makes the end a panic, with 44 as its reason. The handle is left open, so the
        // victim can still be examined after it has ended.
        EXPECT_EQ(guest.result(epoc::thread_kill, open(victim), 2, 44, category), 0);
        EXPECT_EQ(victim->get_exit_type(), entity_exit_type::panic);
        EXPECT_EQ(victim->get_exit_reason(), 44);
        EXPECT_EQ(victim->get_exit_category(), k.expected);
    }
    EXPECT_EQ(guest.result(epoc::thread_kill, current_process_handle, 0, 0, 0), -8);
    // The refused call must not fall back on the process that the handle names.
    EXPECT_EQ(guest.pr->get_exit_type(), entity_exit_type::pending);
    thread *victim = guest.machine.make_thread(guest.pr, "victim");
    // The category cannot be read at 0x10, and the thread must still be running afterwards: the
    // call has to read the category before it ends anything.
    EXPECT_EQ(guest.result(epoc::thread_kill, open(victim), 0, 0, 0x10), -6);
    EXPECT_EQ(victim->get_exit_type(), entity_exit_type::pending);
}

TEST_F(thread_calls_test, rename_replaces_the_name_and_logs_it) {
    thread *other = guest.machine.make_thread(guest.pr, "before");
    test::captured_log log;
    // Renaming takes an empty name as it is, whereas creation replaces it with "AnonymousThread".
    // The log line therefore ends right after "to ".
    EXPECT_EQ(guest.result(epoc::thread_rename, open(other), guest.put_desc8("")), 0);
    EXPECT_EQ(other->object_name(), "");
    EXPECT_EQ(log.count("Thread with last name: before renamed to "), 1);
    EXPECT_EQ(guest.result(epoc::thread_rename, current_process_handle, guest.put_desc8("x")), -8);
}

TEST_F(thread_calls_test, suspend_leaves_new_threads_alone_and_resume_starts_them) {
    thread *fresh = guest.machine.make_thread(guest.pr, "fresh");
    const std::uint32_t handle = open(fresh);
    // Suspending a thread that was never started changes nothing, so one resume is enough to make
    // it ready. Once ready, suspend moves it to waiting and resume brings it back.
    guest.result(epoc::thread_suspend, handle);
    EXPECT_EQ(fresh->current_state(), thread_state::created);
    guest.result(epoc::thread_resume, handle);
    EXPECT_EQ(fresh->current_state(), thread_state::ready);
    guest.result(epoc::thread_suspend, handle);
    EXPECT_EQ(fresh->current_state(), thread_state::waiting);
    guest.result(epoc::thread_resume, handle);
    EXPECT_EQ(fresh->current_state(), thread_state::ready);
    test::captured_log log;
    // The result is not looked at here; the wrong handle shows in the log.
    guest.result(epoc::thread_resume, 0x1234);
    EXPECT_EQ(log.count("invalid thread handle 0x1234"), 1);
}

// The first argument is the address of a cell in the caller's memory, and the cell holds the
// address of the status word in the other process. The call writes 17 to that word, clears the
// cell and raises the thread's request count by one.
TEST_F(thread_calls_test, request_complete_writes_the_status_in_the_threads_process) {
    process *other_process = guest.machine.make_process("other");
    thread *other = guest.machine.make_thread(other_process, "t");
    test::status_page page(guest.machine, other_process);
    const std::uint32_t cell = guest.alloc(4);
    guest.pr->get_memory().write_value(cell, page.pending(0));
    const std::int32_t before = other->request_count();
    guest.result(epoc::thread_request_complete_eka1, cell, 17, open(other));
    EXPECT_EQ(page.status(0), 17);
    EXPECT_EQ(guest.get<std::uint32_t>(cell), 0u);
    EXPECT_EQ(other->request_count(), before + 1);

    test::captured_log log;
    // The first call cleared the cell, so it is filled again, now with an address that cannot be
    // written in the other process. The count stays at before + 1: a status that was not written
    // must not be signalled.
    guest.pr->get_memory().write_value(cell, std::uint32_t{0x10});
    guest.result(epoc::thread_request_complete_eka1, cell, 17, open(other));
    EXPECT_EQ(log.count("Status for request complete is null!"), 1);
    EXPECT_EQ(other->request_count(), before + 1);
}

TEST_F(thread_calls_test, exceptions_go_to_a_handler_or_end_the_thread) {
    // The EKA1 call gets a machine of its own built for epoc6, and the fixture's guest is not used
    // in this test.
    test::svc_machine eka1(epoc6);
    thread *other = eka1.machine.make_thread(eka1.pr, "other");
    const std::uint32_t handle = eka1.kern()->add_handle(other, owner_process);
    // Raises exception type 6 on the target each time, so the 6 seen in r0 further down is that
    // type.
    const auto raise = [&](std::uint32_t target) {
        return static_cast<std::int32_t>(eka1.call(epoc::raise_exception_eka1, 6, target));
    };
    EXPECT_EQ(raise(current_process_handle), -8);
    // For another thread without a handler the call answers -5 and ends that thread as a kill, not
    // a panic. The reason is -13 and does not carry the exception type.
    EXPECT_EQ(raise(handle), -5);
    EXPECT_EQ(other->get_exit_type(), entity_exit_type::kill);
    EXPECT_EQ(other->get_exit_category(), u"EXCEPTION");
    EXPECT_EQ(other->get_exit_reason(), -13);

    // With a handler, the calling thread goes on in it with the type in r0.
    eka1.thr->set_exception_handler(0x20000, 0);
    const std::uint32_t sp = eka1.thr->stack_info().first;
    // The register is set by hand because the call saves the thread's state below it.
    eka1.cpu()->set_reg(13, sp);
    EXPECT_EQ(raise(current_thread_handle), 6);
    EXPECT_TRUE(eka1.thr->in_exception());
    EXPECT_EQ(eka1.cpu()->get_reg(1), 0x20000u);
    // 28 bytes are seven words, and the saved r0 is the lowest of them, at the new stack pointer.
    EXPECT_EQ(eka1.cpu()->get_reg(13), sp - 28);
    EXPECT_EQ(eka1.cpu()->get_reg(15), eka1.kern()->custom_advance_code_address());
    // The saved r0 is what the call answered.
    std::uint32_t saved_r0 = 1;
    // The variable starts at 1, so a read that fails cannot pass for the expected 0.
    eka1.pr->get_memory().read_value(sp - 28, saved_r0);
    EXPECT_EQ(saved_r0, 0u);
    // One exception at a time.
    EXPECT_EQ(raise(current_thread_handle), -2);

    // Without a handler the caller panics.
    thread *lone = eka1.machine.make_thread(eka1.pr, "lone");
    eka1.kern()->add_handle(lone, owner_kernel);   // kept, so that it outlives its end
    // The handler set earlier belongs to eka1.thr alone. This thread is in the same process but
    // has none, and raising on itself ends it with panic KERN-EXEC 3 rather than the kill used for
    // another thread.
    ASSERT_TRUE(eka1.machine.become(lone));
    EXPECT_EQ(raise(current_thread_handle), -5);
    EXPECT_EQ(lone->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(lone->get_exit_category(), u"KERN-EXEC");
    EXPECT_EQ(lone->get_exit_reason(), 3);
}
