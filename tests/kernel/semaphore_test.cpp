// Semaphores: counting, priority order of waiters, time-outs on the time
// base's thread, suspended waiters and destruction; and request completion.

#include <gtest/gtest.h>

#include "counting_core.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The tests steer this machine by hand: become() picks the thread that the next wait() acts for,
// so no guest code has to run.
struct semaphore_test : ::testing::Test {
    semaphore_test() : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), make_core()) {
        pr = machine.make_process();
    }

    std::unique_ptr<arm::core> make_core() {
        auto made = std::make_unique<test::counting_core>();
        // Taken before ownership passes to the caller; the raw pointer is good as long as the
        // machine keeps the core.
        core = made.get();
        return made;
    }

    void become(thread *thr) { EXPECT_TRUE(machine.become(thr)); }

    semaphore *make_semaphore(std::int32_t count) { return kern.create<semaphore>(pr, "s", count, local_access); }

    // Must stand before machine: make_core() sets it while machine is being constructed, and a
    // nullptr initialiser running after that would wipe the pointer.
    test::counting_core *core = nullptr;
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = nullptr;
};

}  // namespace

TEST_F(semaphore_test, a_wait_below_zero_queues_and_a_signal_wakes) {
    semaphore *s = make_semaphore(1);
    thread *t = machine.make_thread(pr, "t");
    become(t);
    // The count goes from 1 to 0, so the thread runs on. The next wait takes it to -1 and queues
    // the thread: below zero, the count's size is the number of queued waiters.
    s->wait();
    EXPECT_EQ(s->count(), 0);
    EXPECT_EQ(t->current_state(), thread_state::running);
    s->wait();
    EXPECT_EQ(s->count(), -1);
    EXPECT_EQ(t->current_state(), thread_state::wait_semaphore);
    EXPECT_EQ(t->get_wait_object(), s);
    s->signal(1);
    EXPECT_EQ(s->count(), 0);
    // Ready, not running: the signal hands over the unit but does not switch to the thread.
    EXPECT_EQ(t->current_state(), thread_state::ready);
    EXPECT_EQ(t->get_wait_object(), nullptr);

    // Several units at once: the waiter takes the first, the rest stay counted.
    s->wait();
    // The wait just before took 0 to -1, so three units end at 2.
    s->signal(3);
    EXPECT_EQ(s->count(), 2);
}

TEST_F(semaphore_test, waiters_wake_highest_priority_first) {
    semaphore *s = make_semaphore(0);
    // Absolute priorities 5, 23 and 10.
    thread *p5 = machine.make_thread(pr, "p5", 200);
    thread *p23 = machine.make_thread(pr, "p23", 500);
    thread *p10 = machine.make_thread(pr, "p10", 300);
    // Queued in the order 5, 23, 10, so waking by arrival would pick p5 and fail the checks.
    for (thread *t : {p5, p23, p10}) {
        become(t);
        s->wait();
    }
    EXPECT_EQ(s->count(), -3);
    s->signal(2);
    EXPECT_EQ(p23->current_state(), thread_state::ready);
    EXPECT_EQ(p10->current_state(), thread_state::ready);
    EXPECT_EQ(p5->current_state(), thread_state::wait_semaphore);
    EXPECT_EQ(s->count(), -1);
}

// A suspended waiter cannot use a unit: the signal goes to one that can, and
// the suspended one keeps waiting; resumed, it takes a unit that came meanwhile.
TEST_F(semaphore_test, a_suspended_waiter_keeps_its_place_without_taking_a_unit) {
    semaphore *s = make_semaphore(0);
    // first leads by priority and by arrival, so nothing but its suspension can send the unit to
    // second.
    thread *first = machine.make_thread(pr, "first", 500);
    thread *second = machine.make_thread(pr, "second", 200);
    become(first);
    s->wait();
    become(second);
    s->wait();
    EXPECT_EQ(s->count(), -2);
    // Suspending takes the waiter out of the count, -2 to -1, which leaves in it the waiters a
    // signal can wake.
    first->suspend();
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore_suspended);
    EXPECT_EQ(s->count(), -1);
    s->signal(1);
    EXPECT_EQ(second->current_state(), thread_state::ready);
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore_suspended);
    EXPECT_EQ(s->count(), 0);
    // No unit is free at 0, so resuming puts the thread back in the count as a waiter, at -1.
    first->resume();
    EXPECT_EQ(first->current_state(), thread_state::wait_semaphore);
    EXPECT_EQ(s->count(), -1);

    // Suspended again, then a unit arrives: resuming takes it at once.
    first->suspend();
    EXPECT_EQ(s->count(), 0);
    s->signal(1);
    EXPECT_EQ(s->count(), 1);
    first->resume();
    EXPECT_EQ(first->current_state(), thread_state::ready);
    EXPECT_EQ(s->count(), 0);
    EXPECT_EQ(first->get_wait_object(), nullptr);
}

TEST_F(semaphore_test, destroying_readies_waiters_and_leaves_suspended_ones_waiting) {
    semaphore *s = make_semaphore(0);
    // Paired with release_ref() below, which drops the last reference and so destroys the
    // semaphore; s must not be used after it.
    s->add_ref();
    thread *a = machine.make_thread(pr, "a");
    thread *b = machine.make_thread(pr, "b");
    become(a);
    s->wait();
    become(b);
    s->wait();
    b->suspend();
    s->release_ref();
    EXPECT_EQ(a->current_state(), thread_state::ready);
    // b cannot run while suspended: it loses its wait object as a does, but moves to the plain
    // waiting state.
    EXPECT_EQ(b->current_state(), thread_state::waiting);
    EXPECT_EQ(a->get_wait_object(), nullptr);
    EXPECT_EQ(b->get_wait_object(), nullptr);
}

TEST_F(semaphore_test, a_negative_timeout_is_a_very_long_one) {
    semaphore *s = make_semaphore(0);
    thread *t = machine.make_thread(pr, "t");
    become(t);
    s->wait(-1);
    const auto events = machine.timing.scheduled_events();
    // A fatal check, since events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GT(events[0].time, 3600ull * 1000000);
}

// The time-out comes from a second host thread here, so the semaphore is touched under the kernel
// lock alone.
TEST(semaphore_timeout, a_timed_out_waiter_gives_its_unit_back_with_minus_33) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    machine.timing.reset();
    process *pr = machine.make_process();
    semaphore *s = kern.create<semaphore>(pr, "s", 0, local_access);
    thread *waiter = machine.make_thread(pr, "waiter");
    thread *other = machine.make_thread(pr, "other");
    machine.start(waiter);
    {
        // This scope ends before reschedule() and the polling. Held across them, the lock would
        // keep out a time-out that needs it, and the waiter would never turn ready.
        std::lock_guard guard(kern.lock());
        s->wait(5000);
        EXPECT_EQ(s->count(), -1);
        // Gives reschedule() a thread to move to once the waiter is blocked.
        machine.scheduler().make_ready(other);
    }
    // The waiter is switched out before its time-out fires.
    kern.reschedule();
    ASSERT_EQ(kern.current_thread(), other);
    ASSERT_TRUE(machine.wait_until([waiter] { return waiter->current_state() == thread_state::ready; }))
        << "the time-out never fired";
    std::lock_guard guard(kern.lock());
    // The wait took 0 to -1 and giving up returns the unit. Otherwise a later signal would be
    // spent on a waiter that has left.
    EXPECT_EQ(s->count(), 0);
    // The waiter is switched out, so its result is found in the saved r0.
    EXPECT_EQ(static_cast<std::int32_t>(waiter->get_context().gpr[0]), -33);
    EXPECT_EQ(waiter->get_wait_object(), nullptr);
}

TEST_F(semaphore_test, request_completion_writes_the_status_and_signals_once) {
    thread *t = machine.make_thread(pr, "t");
    become(t);
    chunk *data = kern.create<chunk>(machine.memory.get(), pr, "data", 0, 0x1000, 0x1000, 3, chunk_type::normal,
        chunk_access::local, chunk_named);
    const std::uint32_t status = data->base(pr) + 0x100;
    const mem::guest_memory memory = pr->get_memory();
    ASSERT_TRUE(memory.write_value(status + 4, 0xFFFFFFFFu));

    epoc::notify_info request(status, t);
    // Completing with the pending value counts too: it writes, signals and empties the request,
    // but leaves the second word at 0xFFFFFFFF.
    request.complete(epoc::status_pending);
    std::uint32_t flags = 0;
    std::int32_t code = 0;
    memory.read_value(status, code);
    memory.read_value(status + 4, flags);
    EXPECT_EQ(code, epoc::status_pending);
    EXPECT_EQ(flags, 0xFFFFFFFFu);
    EXPECT_TRUE(request.empty());
    EXPECT_EQ(t->request_count(), 1);
    // The request is empty by now, so this signals nothing and the count stays at 1.
    request.complete(5);
    EXPECT_EQ(t->request_count(), 1);

    request = epoc::notify_info(status, t);
    request.complete(-5);
    memory.read_value(status, code);
    memory.read_value(status + 4, flags);
    EXPECT_EQ(code, -5);
    // From 0xFFFFFFFF to 0xFFFFFFFD: the bit of value 2 is cleared and the others are kept.
    EXPECT_EQ(flags, 0xFFFFFFFDu);
    EXPECT_EQ(t->request_count(), 2);

    // Two completions arrived: two waits return, the third blocks.
    t->wait_request_signal();
    t->wait_request_signal();
    EXPECT_EQ(t->current_state(), thread_state::running);
    t->wait_request_signal();
    EXPECT_EQ(t->current_state(), thread_state::wait_semaphore);

    // A status the requester cannot reach still wakes it.
    epoc::notify_info lost(0x10, t);
    lost.complete(0);
    EXPECT_EQ(t->current_state(), thread_state::ready);
}

TEST(request_status, eka1_writes_the_status_word_alone) {
    test::kernel_machine machine(epoc6);
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();
    thread *t = machine.make_thread(pr, "t");
    chunk *data = kern.create<chunk>(machine.memory.get(), pr, "data", 0, 0x1000, 0x1000, 3, chunk_type::normal,
        chunk_access::local, chunk_named);
    const std::uint32_t status = data->base(pr) + 0x100;
    const mem::guest_memory memory = pr->get_memory();
    // Here the word after the status may be the guest's own data, so a completion must leave it
    // alone.
    ASSERT_TRUE(memory.write_value(status + 4, 0x12345678u));
    epoc::notify_info(status, t).complete(0);
    std::uint32_t after = 0;
    memory.read_value(status + 4, after);
    EXPECT_EQ(after, 0x12345678u);
    EXPECT_EQ(t->request_count(), 1);
}

// A request tells its requester by the thread's unique id: once the thread has gone, a thread
// made later, even one at the same address, is not it.
TEST(request_status, the_requester_lives_while_its_thread_of_that_id_does) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();
    thread *t = machine.make_thread(pr, "t");
    const epoc::notify_info request(0x100, t);
    EXPECT_EQ(request.requester_uid, t->unique_id());
    EXPECT_EQ(request.live_requester(kern), t);
    EXPECT_EQ(epoc::notify_info().live_requester(kern), nullptr);
    thread *later = machine.make_thread(pr, "later");
    // What a record of the ended thread looks like when the new thread took its address.
    epoc::notify_info reused = request;
    // t is still alive here and the id still names it, yet the pointer says later. The answer is
    // nullptr, so id and pointer must agree.
    reused.requester = later;
    EXPECT_EQ(reused.live_requester(kern), nullptr);
    ASSERT_TRUE(kern.destroy(t));
    // request.requester now points at a destroyed thread, so the answer must come from the id
    // without reading through the pointer.
    EXPECT_EQ(request.live_requester(kern), nullptr);
    EXPECT_EQ(epoc::notify_info(0x100, later).live_requester(kern), later);
}
