// EKA2 mutexes: recursive holds, the hand-off by priority with the next
// thread kept pending, priority changes, suspended waiters, time-outs and
// destruction; and the process's DLL lock.

#include <gtest/gtest.h>

#include "kernel/mutex.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Absolute guest priority values and the real priorities they give.
constexpr std::int32_t priority_10 = 300;
constexpr std::int32_t priority_15 = 400;
constexpr std::int32_t priority_23 = 500;

struct mutex_test : ::testing::Test {
    mutex_test() { pr = machine.make_process(); }

    thread *ready_thread(const std::string &name, std::int32_t priority = priority_10) {
        thread *thr = machine.make_thread(pr, name, priority);
        machine.scheduler().make_ready(thr);
        return thr;
    }

    mutex *make_mutex() { return kern.create<mutex>(&machine.timing, pr, "m", false, local_access); }

    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = nullptr;
};

}  // namespace

TEST_F(mutex_test, the_holder_may_wait_again_and_others_may_not_signal) {
    mutex *m = make_mutex();
    thread *a = ready_thread("a");
    thread *b = ready_thread("b");
    m->wait(a);
    m->wait(a);
    EXPECT_EQ(m->get_hold_count(), 2);
    EXPECT_EQ(a->current_state(), thread_state::ready);

    test::captured_log log;
    EXPECT_FALSE(m->signal(b));
    EXPECT_EQ(log.count("Calling signal with the caller not being the holder"), 1);
    EXPECT_EQ(m->get_holder(), a);
    EXPECT_EQ(m->get_hold_count(), 2);
    EXPECT_FALSE(m->try_wait(b));
    EXPECT_EQ(m->waiter_count(), 0);
    EXPECT_EQ(b->current_state(), thread_state::ready);

    EXPECT_TRUE(m->signal(a));
    EXPECT_EQ(m->get_holder(), a);
    EXPECT_TRUE(m->signal(a));
    EXPECT_EQ(m->get_holder(), nullptr);
    EXPECT_FALSE(m->signal(a));
    EXPECT_EQ(log.count("Signal a mutex that's not held by any thread"), 1);
    EXPECT_TRUE(m->try_wait(b));
    EXPECT_EQ(m->get_holder(), b);
}

// Holder A, waiters B (15) and C (10): A's release makes B the holder and
// keeps C next in line, not running; D (23), waiting later, comes after C.
TEST_F(mutex_test, a_release_hands_over_by_priority_and_keeps_the_next_pending) {
    mutex *m = make_mutex();
    thread *a = ready_thread("a");
    thread *b = ready_thread("b", priority_15);
    thread *c = ready_thread("c", priority_10);
    thread *d = ready_thread("d", priority_23);
    m->wait(a);
    m->wait(c);
    m->wait(b);
    EXPECT_EQ(b->current_state(), thread_state::wait_mutex);
    EXPECT_EQ(m->waiter_count(), 2);

    ASSERT_TRUE(m->signal(a));
    EXPECT_EQ(m->get_holder(), b);
    EXPECT_EQ(b->current_state(), thread_state::ready);
    EXPECT_EQ(b->get_wait_object(), nullptr);
    EXPECT_EQ(c->current_state(), thread_state::mutex_pending);
    EXPECT_TRUE(m->is_pending(c));
    EXPECT_EQ(machine.scheduler().queue_head(10), a) << "the pending thread is not made ready";
    EXPECT_EQ(m->waiter_count(), 0) << "pending threads are not counted";

    m->wait(d);
    EXPECT_EQ(m->waiter_count(), 1);
    ASSERT_TRUE(m->signal(b));
    EXPECT_EQ(m->get_holder(), c);
    EXPECT_EQ(c->current_state(), thread_state::ready);
    EXPECT_EQ(d->current_state(), thread_state::mutex_pending);
    // A handed-off holder waits again: recursive, still its own.
    m->wait(c);
    ASSERT_TRUE(m->signal(c));
    EXPECT_EQ(m->get_holder(), c);
    ASSERT_TRUE(m->signal(c));
    EXPECT_EQ(m->get_holder(), d);
    ASSERT_TRUE(m->signal(d));
    EXPECT_EQ(m->get_holder(), nullptr);
    EXPECT_EQ(m->pending_count(), 0u);
}

TEST_F(mutex_test, priority_changes_move_threads_between_waiting_and_pending) {
    mutex *m = make_mutex();
    thread *holder = ready_thread("holder");
    thread *low = ready_thread("low", priority_10);
    thread *rising = ready_thread("rising", priority_10);
    m->wait(holder);
    m->wait(low);
    m->wait(rising);

    // A waiter whose priority rises is next in line, but does not run before it holds the mutex.
    rising->set_priority(priority_23);
    EXPECT_EQ(rising->current_state(), thread_state::mutex_pending);
    EXPECT_TRUE(m->is_pending(rising));
    EXPECT_EQ(machine.scheduler().queue_head(23), nullptr);

    // Falling below the top waiter, it waits again.
    rising->set_priority(-30);
    EXPECT_EQ(rising->current_state(), thread_state::wait_mutex);
    EXPECT_FALSE(m->is_pending(rising));
    EXPECT_EQ(m->waiter_count(), 2);
    ASSERT_TRUE(m->signal(holder));
    EXPECT_EQ(m->get_holder(), low);
    EXPECT_EQ(rising->current_state(), thread_state::mutex_pending);
}

TEST_F(mutex_test, suspended_waiters_step_aside_and_come_back) {
    mutex *m = make_mutex();
    thread *holder = ready_thread("holder");
    thread *waiter = ready_thread("waiter");
    m->wait(holder);
    m->wait(waiter);
    waiter->suspend();
    EXPECT_EQ(waiter->current_state(), thread_state::wait_mutex_suspended);
    EXPECT_EQ(m->waiter_count(), 1);

    // Released while its only waiter is suspended: resuming it takes the free mutex at once.
    ASSERT_TRUE(m->signal(holder));
    EXPECT_EQ(m->get_holder(), nullptr);
    waiter->resume();
    EXPECT_EQ(m->get_holder(), waiter);
    EXPECT_EQ(waiter->current_state(), thread_state::ready);
    EXPECT_EQ(waiter->get_wait_object(), nullptr);
    EXPECT_EQ(m->waiter_count(), 0);

    // A pending thread that is suspended waits again suspended; the next moves up.
    thread *second = ready_thread("second");
    thread *third = ready_thread("third");
    m->wait(second);
    m->wait(third);
    m->wait(holder);
    ASSERT_TRUE(m->signal(waiter));
    thread *pending = m->get_holder() == second ? third : second;
    thread *next_holder = m->get_holder();
    EXPECT_EQ(pending->current_state(), thread_state::mutex_pending);
    pending->suspend();
    EXPECT_EQ(pending->current_state(), thread_state::wait_mutex_suspended);
    EXPECT_TRUE(m->is_pending(holder));
    ASSERT_TRUE(m->signal(next_holder));
    EXPECT_EQ(m->get_holder(), holder);
    pending->resume();
    EXPECT_EQ(pending->current_state(), thread_state::wait_mutex);
    ASSERT_TRUE(m->signal(holder));
    EXPECT_EQ(m->get_holder(), pending);
}

TEST_F(mutex_test, destroying_releases_every_thread) {
    mutex *m = make_mutex();
    m->add_ref();
    thread *holder = ready_thread("holder");
    thread *pending = ready_thread("pending", priority_15);
    thread *waiting = ready_thread("waiting");
    thread *suspended = ready_thread("suspended");
    thread *other = ready_thread("other");
    m->wait(other);
    m->wait(pending);
    m->wait(holder);
    m->wait(waiting);
    m->wait(suspended);
    suspended->suspend();
    ASSERT_TRUE(m->signal(other));
    ASSERT_EQ(m->get_holder(), pending);
    ASSERT_TRUE(m->is_pending(holder) || m->is_pending(waiting));
    m->release_ref();
    for (thread *thr : {holder, pending, waiting}) {
        EXPECT_EQ(thr->current_state(), thread_state::ready) << thr->name();
        EXPECT_EQ(thr->get_wait_object(), nullptr) << thr->name();
    }
    // A suspended waiter stays suspended.
    EXPECT_EQ(suspended->current_state(), thread_state::waiting);
    EXPECT_EQ(suspended->get_wait_object(), nullptr);
    EXPECT_FALSE(suspended->suspend_link.linked());
}

TEST_F(mutex_test, a_timed_wait_takes_a_free_mutex_at_once) {
    mutex *m = make_mutex();
    thread *a = machine.make_thread(pr, "a");
    ASSERT_TRUE(machine.become(a));
    m->wait_for(1000);
    EXPECT_EQ(m->get_holder(), a);
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
}

TEST(mutex_timeout, a_timed_out_waiter_leaves_the_mutex_with_minus_33) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    machine.timing.reset();
    process *pr = machine.make_process();
    auto *m = kern.create<mutex>(&machine.timing, pr, "m", false, local_access);
    thread *holder = machine.make_thread(pr, "holder");
    thread *waiter = machine.make_thread(pr, "waiter");
    {
        std::lock_guard guard(kern.lock());
        m->wait(holder);
    }
    machine.start(waiter);
    {
        std::lock_guard guard(kern.lock());
        m->wait_for(5000);
        EXPECT_EQ(waiter->current_state(), thread_state::wait_mutex);
        machine.scheduler().make_ready(holder);
    }
    kern.reschedule();
    ASSERT_TRUE(machine.wait_until([waiter] { return waiter->current_state() == thread_state::ready; }))
        << "the time-out never fired";
    std::lock_guard guard(kern.lock());
    EXPECT_EQ(static_cast<std::int32_t>(waiter->get_context().gpr[0]), -33);
    EXPECT_EQ(m->waiter_count(), 0);
    EXPECT_EQ(waiter->get_wait_object(), nullptr);
    EXPECT_EQ(m->get_holder(), holder);
}

TEST_F(mutex_test, a_pending_thread_that_ends_leaves_its_place) {
    mutex *m = make_mutex();
    thread *holder = ready_thread("holder");
    thread *pending = ready_thread("pending");
    thread *waiting = ready_thread("waiting");
    m->wait(holder);
    m->wait(pending);
    m->wait(waiting);
    ASSERT_TRUE(m->signal(holder));
    thread *first = m->get_holder();
    thread *second = first == pending ? waiting : pending;
    ASSERT_TRUE(m->is_pending(second));
    m->wait(holder);
    second->add_ref();
    second->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_FALSE(m->is_pending(second));
    EXPECT_EQ(second->get_wait_object(), nullptr);
    ASSERT_TRUE(m->signal(first));
    EXPECT_EQ(m->get_holder(), holder);
    second->release_ref();
}

