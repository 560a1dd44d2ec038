// Condition variables: waits that release the mutex, signals and broadcasts
// that move waiters onto it by priority, binding, time-outs, suspended
// waiters, waiters that end, and destruction.

#include <gtest/gtest.h>

#include "kernel/condvar.h"
#include "kernel/mutex.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The larger number wins: a waiter at 500 is woken ahead of one at 300 even if it came later.
// Threads made without a priority get 300.
constexpr std::int32_t priority_10 = 300;
constexpr std::int32_t priority_23 = 500;

// Googletest builds a new fixture for each test, so every test starts with its own machine, one
// process, a free mutex and an unbound condition variable.
struct condvar_test : ::testing::Test {
    condvar_test() {
        pr = machine.make_process();
        m = kern.create<mutex>(&machine.timing, pr, "m", false, local_access);
        cv = kern.create<condvar>(&machine.timing, pr, "cv", local_access);
    }

    thread *make(const std::string &name, std::int32_t priority = priority_10) {
        return machine.make_thread(pr, name, priority);
    }

    // The thread takes the mutex and waits on the condition variable.
    void hold_and_wait(thread *thr, std::int32_t timeout = 0) {
        // m must be free on entry, because a wait on the condition variable succeeds only for the
        // running thread that holds the mutex. A failed ASSERT here leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(machine.become(thr));
        m->wait(thr);
        ASSERT_TRUE(cv->wait(thr, m, timeout));
        EXPECT_EQ(thr->current_state(), thread_state::wait_condvar);
    }

    test::kernel_machine machine;
    // Must stay below machine: members are initialised in declaration order, and this one
    // dereferences machine.kern.
    kernel_system &kern = *machine.kern;
    process *pr = nullptr;
    mutex *m = nullptr;
    condvar *cv = nullptr;
};

}  // namespace

TEST_F(condvar_test, a_wait_releases_the_mutex_and_a_signal_hands_the_top_waiter_back_to_it) {
    thread *low = make("low", priority_10);
    thread *high = make("high", priority_23);
    thread *signaller = make("signaller");
    // low waits first on purpose. If waiters were woken by arrival, the first signal would pick
    // low instead of high.
    hold_and_wait(low);
    EXPECT_EQ(m->get_holder(), nullptr);
    hold_and_wait(high);
    EXPECT_EQ(cv->get_mutex(), m);

    // The signaller holds the mutex: the woken thread queues on it.
    ASSERT_TRUE(machine.become(signaller));
    m->wait(signaller);
    cv->signal();
    // One signal moves one waiter. high trades its wait on the condition variable for a wait on m,
    // while low stays where it was.
    EXPECT_EQ(high->current_state(), thread_state::wait_mutex);
    EXPECT_EQ(high->get_wait_object(), m);
    EXPECT_EQ(low->current_state(), thread_state::wait_condvar);
    // The release passes m straight to high, which owns it while merely ready, before it has run
    // again.
    ASSERT_TRUE(m->signal(signaller));
    EXPECT_EQ(m->get_holder(), high);
    EXPECT_EQ(high->current_state(), thread_state::ready);

    // With the mutex free, the next woken thread takes it and runs on.
    ASSERT_TRUE(m->signal(high));
    cv->signal();
    EXPECT_EQ(m->get_holder(), low);
    EXPECT_EQ(low->current_state(), thread_state::ready);

    // Nobody left: a signal unbinds the mutex, and another may be bound.
    cv->signal();
    EXPECT_EQ(cv->get_mutex(), nullptr);
    auto *other = kern.create<mutex>(&machine.timing, pr, "other", false, local_access);
    thread *next = make("next", priority_23);
    ASSERT_TRUE(machine.become(next));
    other->wait(next);
    // With m still bound this wait would be refused, so its success also shows that the binding is
    // gone.
    EXPECT_TRUE(cv->wait(next, other, 0));
    EXPECT_EQ(cv->get_mutex(), other);
}

TEST_F(condvar_test, waits_that_would_break_the_mutex_fail_and_change_nothing) {
    thread *holder = make("holder");
    thread *intruder = make("intruder");
    ASSERT_TRUE(machine.become(holder));
    // Two waits by the same thread give a hold count of 2, which makes a lost or an extra release
    // visible below.
    m->wait(holder);
    m->wait(holder);

    test::captured_log log;
    // Not the holder: the holder keeps both of its holds.
    ASSERT_TRUE(machine.become(intruder));
    EXPECT_FALSE(cv->wait(intruder, m, 0));
    EXPECT_EQ(m->get_holder(), holder);
    EXPECT_EQ(m->get_hold_count(), 2);
    EXPECT_EQ(intruder->current_state(), thread_state::running);
    // The refused wait must not leave a binding behind, or a later wait with a different mutex
    // would fail for no reason.
    EXPECT_EQ(cv->get_mutex(), nullptr);

    // Bound to one mutex, a wait with another fails and keeps it.
    ASSERT_TRUE(machine.become(holder));
    ASSERT_TRUE(cv->wait(holder, m, 0));
    // The count goes from 2 to 1, so holder sleeps while m is still held once.
    EXPECT_EQ(m->get_hold_count(), 1) << "one hold is released";
    auto *other = kern.create<mutex>(&machine.timing, pr, "other", false, local_access);
    ASSERT_TRUE(machine.become(intruder));
    // intruder takes the other mutex first, so the refusal that follows can come only from the
    // binding to m and not from a missing hold.
    other->wait(intruder);
    EXPECT_FALSE(cv->wait(intruder, other, 0));
    EXPECT_EQ(log.count("Calling wait on an already waited condvar with different mutex!"), 1);
    EXPECT_EQ(other->get_holder(), intruder);
    EXPECT_EQ(intruder->current_state(), thread_state::running);

    // A thread that is not running cannot wait.
    EXPECT_FALSE(cv->wait(holder, m, 0));
    EXPECT_EQ(log.count("Calling condvar wait in an abnormal state (not running!"), 1);
}

TEST_F(condvar_test, broadcast_moves_every_waiter_to_the_mutex_and_leaves_suspended_ones) {
    thread *a = make("a", priority_10);
    thread *b = make("b", priority_23);
    thread *sleeper = make("sleeper");
    thread *signaller = make("signaller");
    hold_and_wait(a);
    hold_and_wait(b);
    hold_and_wait(sleeper);
    sleeper->suspend();
    EXPECT_EQ(sleeper->current_state(), thread_state::wait_condvar_suspended);
    // Suspending takes sleeper out of the count: three threads waited, two are left.
    EXPECT_EQ(cv->waiting_count(), 2u);
    // A second suspend changes nothing, and the single resume further down is enough to undo both.
    sleeper->suspend();
    EXPECT_EQ(sleeper->current_state(), thread_state::wait_condvar_suspended);

    ASSERT_TRUE(machine.become(signaller));
    m->wait(signaller);
    cv->broadcast();
    EXPECT_EQ(cv->waiting_count(), 0u);
    EXPECT_EQ(sleeper->current_state(), thread_state::wait_condvar_suspended);
    // The binding outlasts the broadcast even though the waiting count is 0, as sleeper has still
    // not been woken.
    EXPECT_EQ(cv->get_mutex(), m);
    EXPECT_EQ(m->waiter_count(), 2);
    ASSERT_TRUE(m->signal(signaller));
    // a and b were both queued on m; b gets it because 500 beats 300.
    EXPECT_EQ(m->get_holder(), b);

    // Resumed, it waits on the condition variable again; a signal then finds it.
    sleeper->resume();
    EXPECT_EQ(sleeper->current_state(), thread_state::wait_condvar);
    // Suspended again, sleeper is passed over by a broadcast but not by a signal. Since b holds m,
    // it moves to the mutex queue and stays suspended there.
    sleeper->suspend();
    cv->signal();
    EXPECT_EQ(sleeper->current_state(), thread_state::wait_mutex_suspended);
    EXPECT_EQ(sleeper->get_wait_object(), m);
}

TEST_F(condvar_test, time_outs_return_minus_33_on_the_mutex) {
    thread *quick = make("quick");
    thread *patient = make("patient");
    thread *holder = make("holder");
    hold_and_wait(patient, 0);
    hold_and_wait(quick, -5);
    EXPECT_TRUE(machine.timing.scheduled_events().empty()) << "no time-out of 0 or below";

    thread *timed = make("timed");
    hold_and_wait(timed, 2000);
    const auto events = machine.timing.scheduled_events();
    ASSERT_EQ(events.size(), 1u);
    // The event carries the thread's id, which is what on_timeout uses to find the waiter.
    EXPECT_EQ(events[0].userdata, timed->unique_id());
    EXPECT_EQ(cv->timed_count(), 1u);

    // m is held by another thread before the time-out, so the timed-out waiter has to queue for it
    // instead of taking it at once.
    ASSERT_TRUE(machine.become(holder));
    m->wait(holder);
    // Read while the time-out is armed, since an armed time-out keeps one open on its thread and
    // gives it back when it fires.
    const std::int32_t opens = timed->get_access_count();
    // The callback is called directly, so the test does not depend on the clock reaching 2000.
    cv->on_timeout(timed->unique_id(), 0);
    // Registers are unsigned: -33 is stored as 0xFFFFFFDF, and the cast turns it back.
    EXPECT_EQ(static_cast<std::int32_t>(timed->get_context().gpr[0]), -33);
    EXPECT_EQ(timed->current_state(), thread_state::wait_mutex);
    EXPECT_EQ(cv->timed_count(), 0u);
    EXPECT_EQ(timed->get_access_count(), opens - 1);
    EXPECT_EQ(patient->current_state(), thread_state::wait_condvar);

    test::captured_log log;
    // 0xFFFFFF is 16777215, the number in the message. An id that matches no thread is logged and
    // otherwise ignored.
    cv->on_timeout(0xFFFFFF, 0);
    EXPECT_EQ(log.count("Thread with id 16777215 hit timeout on condvar, but disappear magically!"), 1);
}

TEST_F(condvar_test, a_waiter_that_ends_and_the_end_of_the_object_let_every_thread_go) {
    thread *ending = make("ending");
    thread *waiting = make("waiting");
    thread *sleeper = make("sleeper");
    hold_and_wait(ending, 1000);
    // This extra open keeps the thread object alive through kill, so its count and state can still
    // be read. It has to come before opens is read, and release_ref below balances it.
    ending->add_ref();
    const std::int32_t opens = ending->get_access_count();
    ending->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_EQ(cv->timed_count(), 0u);
    EXPECT_EQ(ending->get_access_count(), opens - 2) << "the time-out's open and the thread's own";
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
    ending->release_ref();

    hold_and_wait(waiting, 1000);
    hold_and_wait(sleeper);
    sleeper->suspend();
    // The condition variable's end releases its hold on the mutex, its last one: hold it here
    // too so the count can be read afterwards.
    m->add_ref();
    const std::int32_t mutex_opens = m->get_access_count();
    cv->add_ref();
    // Dropping the only open ends the condition variable, so cv must not be used after this line.
    cv->release_ref();
    EXPECT_EQ(waiting->current_state(), thread_state::ready);
    EXPECT_EQ(waiting->get_wait_object(), nullptr);
    EXPECT_EQ(m->get_holder(), nullptr) << "woken threads do not take the mutex again";
    // sleeper stays suspended but no longer waits on anything, so its state falls back to plain
    // waiting.
    EXPECT_EQ(sleeper->current_state(), thread_state::waiting);
    EXPECT_EQ(sleeper->get_wait_object(), nullptr);
    EXPECT_EQ(m->get_access_count(), mutex_opens - 1);
    // The 1000 time-out of the waiting thread is cancelled too; left armed, it would fire for an
    // object that is gone.
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
    m->release_ref();
}
