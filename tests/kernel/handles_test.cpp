// Handles: the format each table issues, instance counting and its wrap,
// stale handles on both kernel generations, the no-close bit, and the kernel
// entry points that choose a table.

#include <gtest/gtest.h>

#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

struct handles_test : ::testing::Test {
    // Must be declared before kern, whose initialiser already reads the machine.
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;

    semaphore *object(const char *name = "s") { return kern.create<semaphore>(nullptr, name, 0, global_access); }
};

}  // namespace

TEST_F(handles_test, first_handles_per_table_kind) {
    object_ix thread_table(&kern, object_ix_owner::thread);
    object_ix process_table(&kern, object_ix_owner::process);
    object_ix kernel_table(&kern, object_ix_owner::kernel);
    semaphore *s = object();
    // A handle is made of table bits, an instance number from bit 16 up and a slot in the low
    // bits. The first add gives instance 1 in slot 0; the second add to the process table gives
    // instance 2 in slot 1, so 0x00020001.
    EXPECT_EQ(thread_table.add(s), 0x40010000u);
    EXPECT_EQ(process_table.add(s), 0x00010000u);
    EXPECT_EQ(kernel_table.add(s), 0x20010000u);
    EXPECT_EQ(process_table.add(s), 0x00020001u);
    // Every add opens the object once more, whichever table it goes to: one each in the thread and
    // kernel tables and two in the process table.
    EXPECT_EQ(s->get_access_count(), 4);
    EXPECT_EQ(process_table.count_object(s), 2u);
    EXPECT_EQ(process_table.add(nullptr), invalid_handle);
    thread_table.reset();
    process_table.reset();
    kernel_table.reset();
}

TEST_F(handles_test, decoding) {
    // The value splits into 0x40000000 for the thread table, 0x1FFF0000 for the instance, 0x8000
    // for the no-close bit and 0x123 for the slot.
    const decoded_handle d = decode_handle(0x5FFF8123);
    EXPECT_TRUE(d.thread_table);
    EXPECT_FALSE(d.kernel_table);
    EXPECT_EQ(d.index, 0x123u);
    EXPECT_EQ(d.instance, 0x1FFFu);
    EXPECT_TRUE(d.no_close);
    EXPECT_FALSE(d.special);
    const decoded_handle special = decode_handle(current_thread_handle);
    EXPECT_TRUE(special.special);
    EXPECT_FALSE(special.thread_table);
    EXPECT_EQ(special.raw, current_thread_handle);
}

// The counter wraps after 0x1FFF without ever issuing instance 0: slot 0 of
// a process table would otherwise get the handle 0, the null handle.
TEST_F(handles_test, instance_counter_wraps_past_zero) {
    object_ix table(&kern, object_ix_owner::process);
    semaphore *s = object();
    // This extra reference keeps the semaphore alive through the loop. Without it the first remove
    // would close the last open, return 1 and leave s dangling.
    s->add_ref();
    std::uint32_t handle = 0;
    for (std::uint32_t i = 1; i <= 0x1FFF; i++) {
        handle = table.add(s);
        ASSERT_EQ(handle, i << 16);
        ASSERT_EQ(table.remove(handle), 0);
    }
    // A plain 13-bit count would give 0x2000 & 0x1FFF = 0 at this point; the table goes on with 1
    // instead.
    handle = table.add(s);
    EXPECT_EQ(handle, 0x00010000u);
    EXPECT_NE(handle, 0u);
    table.reset();
}

TEST_F(handles_test, stale_handles_by_kernel_generation) {
    for (epocver version : {epoc94, epoc6}) {
        test::kernel_machine m(version);
        object_ix table(m.kern.get(), object_ix_owner::process);
        auto *first = m.kern->create<semaphore>(nullptr, "a", 0, global_access);
        auto *second = m.kern->create<semaphore>(nullptr, "b", 0, global_access);
        const std::uint32_t old_handle = table.add(first);
        // The result 1 says that the last open was closed and the object went with it, which frees
        // the slot for the second semaphore.
        ASSERT_EQ(table.remove(old_handle), 1);
        const std::uint32_t new_handle = table.add(second);
        // The low 15 bits hold the slot, which is the same for both, while the instance has moved
        // on: 0x00010000 is followed by 0x00020000.
        EXPECT_EQ(new_handle & 0x7FFF, old_handle & 0x7FFF);
        EXPECT_NE(new_handle, old_handle);
        if (version == epoc94) {
            EXPECT_EQ(table.get_object(old_handle), nullptr);
            EXPECT_EQ(table.remove(old_handle), -1);
        } else {
            // EKA1 looks at the slot alone.
            EXPECT_EQ(table.get_object(old_handle), second);
        }
        EXPECT_EQ(table.get_object(new_handle), second);
        table.reset();
    }
}

TEST_F(handles_test, no_close_bit_resolves_but_never_closes) {
    object_ix table(&kern, object_ix_owner::process);
    semaphore *s = object();
    const std::uint32_t handle = table.add(s);
    EXPECT_EQ(table.get_object(handle | handle_no_close_bit), s);
    // The refused close must leave the open count alone, which the next line shows: the plain
    // handle still closes the last open and returns 1.
    EXPECT_EQ(table.remove(handle | handle_no_close_bit), -1);
    EXPECT_EQ(table.remove(handle), 1);
    EXPECT_FALSE(table.has_object(s));
}

TEST_F(handles_test, pop_last_handle_and_slot_reuse) {
    object_ix table(&kern, object_ix_owner::thread);
    semaphore *s = object();
    const std::uint32_t a = table.add(s);
    const std::uint32_t b = table.add(s);
    EXPECT_EQ(table.remove(a), 0);
    // The lowest free slot is reused first.
    const std::uint32_t c = table.add(s);
    EXPECT_EQ(c & 0x7FFF, 0u);
    // The order is that of adding and not of slots: c sits in slot 0 and still comes before b in
    // slot 1. The removed a is not returned, and an exhausted list gives 0.
    EXPECT_EQ(table.pop_last_handle(), c);
    EXPECT_EQ(table.pop_last_handle(), b);
    EXPECT_EQ(table.pop_last_handle(), 0u);
    // Popping does not close.
    EXPECT_EQ(table.get_object(b), s);
    table.reset();
}

TEST_F(handles_test, full_table_refuses) {
    object_ix table(&kern, object_ix_owner::process);
    semaphore *s = object();
    for (std::uint32_t i = 0; i < handle_slot_count; i++) {
        ASSERT_NE(table.add(s), invalid_handle);
    }
    EXPECT_EQ(table.add(s), invalid_handle);
    // The refused add must not have opened the object, so the count equals the number of slots
    // exactly.
    EXPECT_EQ(s->get_access_count(), static_cast<std::int32_t>(handle_slot_count));
    table.reset();
    EXPECT_EQ(table.used_count(), 0u);
}

TEST_F(handles_test, kernel_entry_points_choose_the_table) {
    auto *pr = machine.make_process();
    auto *thr = machine.make_thread(pr);
    machine.start(thr);
    // add_handle and close_handle take no thread, so the thread and process tables they use are
    // those of the current thread.
    ASSERT_EQ(kern.current_thread(), thr);
    semaphore *s = object();

    const std::uint32_t in_process = kern.add_handle(s, owner_process);
    const std::uint32_t in_thread = kern.add_handle(s, owner_thread);
    const std::uint32_t in_kernel = kern.add_handle(s, owner_kernel);
    EXPECT_EQ(in_process & 0x60000000, 0u);
    EXPECT_EQ(in_thread & 0x60000000, handle_thread_bit);
    EXPECT_EQ(in_kernel & 0x60000000, handle_kernel_bit);
    EXPECT_EQ(kern.add_handle(s, static_cast<owner_type>(3)), invalid_handle);
    for (std::uint32_t h : {in_process, in_thread, in_kernel}) {
        EXPECT_EQ(kern.resolve_handle(h, thr), s);
        EXPECT_EQ(kern.get<semaphore>(h), s);
    }
    // The handle is valid but names a semaphore, so asking for a thread gives null instead of an
    // object of the wrong type.
    EXPECT_EQ(kern.get<thread>(in_process), nullptr);

    // Special handles are resolved from the current thread even when no thread is passed, and the
    // close below is refused because they stand for no slot.
    EXPECT_EQ(kern.resolve_handle(current_thread_handle, nullptr), thr);
    EXPECT_EQ(kern.resolve_handle(0xFFFF0001, nullptr), thr);
    EXPECT_EQ(kern.resolve_handle(current_process_handle, nullptr), pr);
    EXPECT_EQ(kern.close_handle(current_thread_handle), -1);

    std::array<std::uint32_t, 4> info{};
    ASSERT_TRUE(kern.fill_handle_info(s, info));
    // One slot in the thread's table; the process's one plus one per thread of it.
    EXPECT_EQ(info, (std::array<std::uint32_t, 4>{1, 2, 1, 1}));
    EXPECT_FALSE(kern.fill_handle_info(nullptr, info));

    // The copy is a fourth open of the semaphore, next to those in the process, thread and kernel
    // tables.
    const std::uint32_t copy = kern.duplicate_handle(thr, in_kernel, owner_thread);
    EXPECT_EQ(kern.resolve_handle(copy, thr), s);
    EXPECT_EQ(kern.duplicate_handle(thr, 0x12345, owner_thread), invalid_handle);
    EXPECT_EQ(kern.duplicate_handle(nullptr, in_kernel, owner_process), invalid_handle);

    EXPECT_EQ(kern.close_handle(in_process), 0);
    // A second close of the same handle fails and takes nothing off the count. The three good
    // closes up to the copy therefore return 0, and only the fourth, on the kernel handle, returns
    // 1.
    EXPECT_EQ(kern.close_handle(in_process), -1);
    EXPECT_EQ(kern.close_handle(in_thread), 0);
    EXPECT_EQ(kern.close_handle(copy), 0);
    // The last open goes with the kernel table's handle.
    EXPECT_EQ(kern.close_handle(in_kernel), 1);
    EXPECT_EQ(kern.get_by_name<semaphore>("s"), nullptr);
}
