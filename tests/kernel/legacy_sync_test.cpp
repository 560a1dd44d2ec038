// EKA1 semaphores and mutexes: first-come-first-served waiters whatever
// their priority, suspended waiters, recursive holds, mutual exclusion
// against signals of others, waiters that end, and destruction.

#include <gtest/gtest.h>

#include "kernel/legacy/sync_object.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Drives semaphores and mutexes from a single test body. become makes a kernel thread current, and
// the wait or signal after it acts for that thread. A wait that cannot be met changes the thread's
// state and still returns to the test, which then picks another thread, so the order of the become
// calls is the order of arrival. The count ties the checks together: below zero it tells how many
// waiters are queued without being suspended, and a free mutex has a count of 1.
struct legacy_sync_test : ::testing::Test {
    legacy_sync_test() : machine(epoc6) {
        pr = machine.make_process();
        // The objects under test are created with local_access while this thread is current, which
        // makes pr their owner. EXPECT is used because the fatal ASSERT macros return from their
        // function in a way a constructor does not allow.
        EXPECT_TRUE(machine.become(machine.make_thread(pr, "creator", -30)));
    }

    thread *make(const std::string &name, std::int32_t priority = 300) {
        return machine.make_thread(pr, name, priority);
    }

    // A failed ASSERT leaves only this helper; the test body goes on with the failure recorded.
    void become(thread *thr) { ASSERT_TRUE(machine.become(thr)); }

    legacy::semaphore *make_semaphore(std::int32_t count) {
        return kern.create<legacy::semaphore>("s", count, local_access);
    }

    test::kernel_machine machine;
    // Bound through machine, so it must stay declared after it.
    kernel_system &kern = *machine.kern;
    process *pr = nullptr;
};

}  // namespace

TEST_F(legacy_sync_test, waiters_are_served_in_arrival_order_whatever_their_priority) {
    legacy::semaphore *s = make_semaphore(0);
    EXPECT_EQ(s->get_owner(), pr);
    thread *a = make("a", 200);
    thread *b = make("b", 300);
    thread *c = make("c", 500);
    // Three waits take the count from 0 to -3.
    for (thread *thr : {a, b, c}) {
        become(thr);
        s->wait();
        EXPECT_EQ(thr->current_state(), thread_state::wait_semaphore);
    }
    // Two units raise the count from -3 to -1 and go to a and b; c gets no preference for its
    // larger priority number.
    s->signal_n(2);
    EXPECT_EQ(a->current_state(), thread_state::ready);
    EXPECT_EQ(b->current_state(), thread_state::ready);
    EXPECT_EQ(c->current_state(), thread_state::wait_semaphore);
    EXPECT_EQ(s->count(), -1);
}

TEST_F(legacy_sync_test, suspended_waiters_keep_no_unit_and_queue_again_at_the_back) {
    legacy::semaphore *s = make_semaphore(0);
    thread *first = make("first");
    thread *second = make("second");
    become(first);
    s->wait();
    become(second);
    s->wait();
    // Suspending gives back the unit being waited for, so the count goes from -2 to -1. Resuming
    // takes it again, behind second.
    first->suspend();
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore_suspended);
    first->resume();
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore);
    s->signal_n(1);
    EXPECT_EQ(second->current_state(), thread_state::ready) << "the resumed waiter went behind";
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore);

    // A unit that comes while the only waiter is suspended is there when it resumes.
    first->suspend();
    // The count is 0 with nobody queued, so the unit is stored as 1 until the resume below takes
    // it.
    s->signal_n(1);
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore_suspended);
    EXPECT_EQ(s->count(), 1);
    first->resume();
    EXPECT_EQ(first->current_state(), thread_state::ready);
    EXPECT_EQ(first->get_wait_object(), nullptr);
    EXPECT_EQ(s->count(), 0);

    test::captured_log log;
    auto *idle = make("idle");
    // idle never waited on s, so both calls refuse with false and log one line each.
    EXPECT_FALSE(s->suspend_waiting_thread(idle));
    EXPECT_EQ(log.count("Calling sync object to suspend a thread that's not waiting"), 1);
    EXPECT_FALSE(s->unsuspend_waiting_thread(idle));
    EXPECT_EQ(log.count("Calling sync object to unsuspended a thread that's not suspended"), 1);
}

TEST_F(legacy_sync_test, the_mutex_is_recursive_and_only_its_holder_releases_it) {
    auto *m = kern.create<legacy::mutex>("m", local_access);
    thread *holder = make("holder");
    thread *a = make("a");
    thread *b = make("b");
    become(holder);
    // The first wait takes the free mutex and the other two only raise the hold count, so three
    // signals are needed to let go.
    for (int i = 0; i < 3; i++) {
        m->wait();
    }
    EXPECT_EQ(m->get_hold_count(), 3);
    become(a);
    m->wait();
    become(b);
    m->wait();
    EXPECT_EQ(m->waiting_count(), 2u);

    // Signals of threads that do not hold it let nobody in.
    test::captured_log log;
    become(holder);
    thread *outsider = make("outsider");
    become(outsider);
    // The caller is the current thread, so both signals are logged and dropped. The hold count
    // must still be 3 afterwards, or the two signals of the holder below would already release the
    // mutex.
    m->signal();
    m->signal();
    EXPECT_EQ(log.count("Calling signal with the caller not being the holder"), 2);
    EXPECT_EQ(a->current_state(), thread_state::wait_mutex);
    EXPECT_EQ(b->current_state(), thread_state::wait_mutex);
    EXPECT_EQ(m->get_holder(), holder);

    become(holder);
    m->signal();
    m->signal();
    EXPECT_EQ(m->get_holder(), holder);
    m->signal();
    EXPECT_EQ(m->get_holder(), a);
    EXPECT_EQ(a->current_state(), thread_state::ready);
    EXPECT_EQ(b->current_state(), thread_state::wait_mutex);

    // Handed the mutex by a signal, it waits again without blocking on itself.
    become(a);
    // Raises a's hold count from 1 to 2, which is why b gets the mutex only at the second signal.
    m->wait();
    EXPECT_EQ(a->current_state(), thread_state::running);
    m->signal();
    m->signal();
    EXPECT_EQ(m->get_holder(), b);
    // Held with nobody queued is 0, against 1 for a free mutex.
    EXPECT_EQ(m->count(), 0);
}

TEST_F(legacy_sync_test, a_suspended_mutex_waiter_takes_a_mutex_released_meanwhile) {
    auto *m = kern.create<legacy::mutex>("m", local_access);
    thread *holder = make("holder");
    thread *waiter = make("waiter");
    become(holder);
    m->wait();
    become(waiter);
    m->wait();
    waiter->suspend();
    EXPECT_EQ(waiter->current_state(), thread_state::wait_mutex_suspended);
    become(holder);
    // The suspended waiter is passed over, so the mutex has no holder until the resume.
    m->signal();
    EXPECT_EQ(m->get_holder(), nullptr);
    waiter->resume();
    EXPECT_EQ(m->get_holder(), waiter);
    EXPECT_EQ(waiter->current_state(), thread_state::ready);
    // Nobody else gets in meanwhile.
    thread *late = make("late");
    // late has to block, which shows that the resume really took the mutex and did not just make
    // the waiter ready.
    become(late);
    m->wait();
    EXPECT_EQ(late->current_state(), thread_state::wait_mutex);
}

TEST_F(legacy_sync_test, threads_that_end_leave_the_lists_and_destruction_frees_the_rest) {
    legacy::semaphore *s = make_semaphore(0);
    // Released further down to destroy the semaphore while two threads still wait on it.
    s->add_ref();
    thread *ends_waiting = make("ends_waiting");
    thread *ends_suspended = make("ends_suspended");
    thread *waiting = make("waiting");
    thread *suspended = make("suspended");
    for (thread *thr : {ends_waiting, ends_suspended, waiting, suspended}) {
        become(thr);
        s->wait();
        // The killed threads are read after their end, so the test holds a reference to each until
        // the last loop.
        thr->add_ref();
    }
    ends_suspended->suspend();
    suspended->suspend();
    // Four waits made -4, and the two suspensions gave back a unit each.
    EXPECT_EQ(s->count(), -2);
    // Ending a queued waiter returns its unit, from -2 to -1. The suspended one gave its unit back
    // earlier, so its end must not raise the count again.
    ends_waiting->kill(entity_exit_type::kill, u"Test", 0);
    ends_suspended->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_FALSE(ends_waiting->legacy_wait_link.linked());
    EXPECT_FALSE(ends_suspended->suspend_link.linked());
    EXPECT_EQ(s->waiting_count(), 1u);
    EXPECT_EQ(s->count(), -1);
    // The units of the ended threads are not lost: one signal serves the waiter.
    s->signal_n(1);
    EXPECT_EQ(waiting->current_state(), thread_state::ready);

    become(waiting);
    // Queues again, so that the destruction meets one queued and one suspended waiter.
    s->wait();
    s->release_ref();
    EXPECT_EQ(waiting->current_state(), thread_state::ready);
    EXPECT_EQ(waiting->get_wait_object(), nullptr);
    // The suspended thread loses its wait object as well, but the destruction does not make it
    // ready.
    EXPECT_EQ(suspended->current_state(), thread_state::waiting);
    EXPECT_EQ(suspended->get_wait_object(), nullptr);
    for (thread *thr : {ends_waiting, ends_suspended, waiting, suspended}) {
        thr->release_ref();
    }
}

TEST_F(legacy_sync_test, the_largest_signals_wake_the_waiters_and_saturate_the_count) {
    legacy::semaphore *s = make_semaphore(0);
    thread *a = make("a");
    thread *b = make("b");
    for (thread *thr : {a, b}) {
        become(thr);
        s->wait();
    }
    // Two units go to the waiters: -2 + 2147483647 = 2147483645.
    s->signal_n(INT32_MAX);
    EXPECT_EQ(a->current_state(), thread_state::ready);
    EXPECT_EQ(b->current_state(), thread_state::ready);
    EXPECT_EQ(s->count(), INT32_MAX - 2);
    // A second one stays at the largest count instead of wrapping it negative.
    s->signal_n(INT32_MAX);
    EXPECT_EQ(s->count(), INT32_MAX);
    thread *late = make("late");
    become(late);
    s->wait();
    EXPECT_EQ(late->current_state(), thread_state::running);
}

TEST_F(legacy_sync_test, a_holder_that_ends_hands_the_mutex_to_the_oldest_waiter) {
    auto *m = kern.create<legacy::mutex>("m", local_access);
    thread *holder = make("holder");
    thread *first = make("first");
    thread *second = make("second");
    become(holder);
    m->wait();
    m->wait();
    for (thread *thr : {first, second}) {
        become(thr);
        m->wait();
    }
    holder->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_EQ(m->get_holder(), first);
    // The new holder starts with a single hold and does not inherit the two of the ended thread,
    // so its one signal below is enough to pass the mutex on.
    EXPECT_EQ(m->get_hold_count(), 1);
    EXPECT_EQ(first->current_state(), thread_state::ready);
    EXPECT_EQ(second->current_state(), thread_state::wait_mutex);
    // The new holder's signal goes on to the next.
    become(first);
    m->signal();
    EXPECT_EQ(m->get_holder(), second);
    // One that ends with nobody waiting leaves the mutex free.
    second->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_EQ(m->get_holder(), nullptr);
    EXPECT_EQ(m->count(), 1);
}
