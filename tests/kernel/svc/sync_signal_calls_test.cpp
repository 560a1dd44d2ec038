// Signalling a condition variable by handle and asking whether the calling
// thread holds a mutex, on both kernel generations.

#include <gtest/gtest.h>

#include "kernel/condvar.h"
#include "kernel/mutex.h"
#include "kernel/svc/sync_signal_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

// Checks that condition variables wake the right number of waiters through their handles, and that
// the held-mutex query depends on the calling thread and the kernel generation. The objects are
// created and waited on directly in the kernel, so that just the call under test goes through the
// bridge. The current thread matters in both tests, which is why become() comes before the steps
// made for another thread.
TEST(sync_signal_calls, signal_wakes_one_waiter_and_broadcast_every_one) {
    test::svc_machine guest(epoc95);
    auto *m = guest.kern()->create<mutex>(&guest.machine.timing, guest.pr, "m", false, local_access);
    auto *cv = guest.kern()->create<condvar>(&guest.machine.timing, guest.pr, "cv", local_access);
    thread *waiters[3] = {guest.machine.make_thread(guest.pr, "a"), guest.machine.make_thread(guest.pr, "b"),
        guest.machine.make_thread(guest.pr, "c")};
    for (thread *w : waiters) {
        ASSERT_TRUE(guest.machine.become(w));
        // A wait needs the mutex held and lets go of it, so the next thread in the loop can take
        // the same one.
        m->wait(w);
        ASSERT_TRUE(cv->wait(w, m, 0));
    }
    ASSERT_TRUE(guest.machine.become(guest.thr));
    const std::uint32_t handle = guest.kern()->add_handle(cv, owner_process);
    guest.call(epoc::condvar_signal, handle);
    EXPECT_EQ(cv->waiting_count(), 2u);
    guest.call(epoc::condvar_broadcast, handle);
    EXPECT_EQ(cv->waiting_count(), 0u);

    test::captured_log log;
    // 0xFFFF8001 resolves to no condition variable. The log prints it in decimal, 4294934529.
    guest.call(epoc::condvar_signal, 0xFFFF8001);
    guest.call(epoc::condvar_broadcast, 0);
    EXPECT_EQ(log.count("Condition variable is null (handle=4294934529)"), 1);
    EXPECT_EQ(log.count("Condition variable is null (handle=0)"), 1);
}

TEST(sync_signal_calls, mutex_is_held_answers_for_the_calling_thread_only) {
    test::svc_machine guest(epoc94);
    auto *m = guest.kern()->create<mutex>(&guest.machine.timing, guest.pr, "m", false, local_access);
    const std::uint32_t handle = guest.kern()->add_handle(m, owner_process);
    EXPECT_EQ(guest.call(epoc::mutex_is_held, handle), 0u);
    m->wait(guest.thr);
    EXPECT_EQ(guest.call(epoc::mutex_is_held, handle), 1u);
    thread *other = guest.machine.make_thread(guest.pr, "other");
    ASSERT_TRUE(guest.machine.become(other));
    // The handle belongs to the process and so works from this thread too, but guest.thr is the
    // holder.
    EXPECT_EQ(guest.call(epoc::mutex_is_held, handle), 0u);
    EXPECT_EQ(as_int(guest.call(epoc::mutex_is_held, 0xFFFF8001)), -1);

    test::svc_machine eka1(epoc6);
    test::captured_log log;
    // An EKA1 machine answers -5, not the -1 that a bad handle gets above.
    EXPECT_EQ(as_int(eka1.call(epoc::mutex_is_held, 0)), -5);
    EXPECT_EQ(log.count("EKA2 mutex behaviour is invalidly being invoked on EKA1!"), 1);
}
