// Timers: the due time of every request kind at set clock values, the lock
// rhythm within the second, a second request, cancellation, destruction,
// the put-off completion of EKA2 requests not yet marked active, and a real
// completion on the time base's thread.

#include <gtest/gtest.h>

#include <limits>

#include "kernel/timer.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Drives a kernel timer by hand: a test sets the clock, makes a request on a guest status word,
// then reads the scheduled event's time or calls fire itself in place of the time base. Results
// come back through the status word and the thread's request count. The fixture's members are
// built in declaration order and lean on one another, from the machine through the process to the
// status page, so that order has to stay. The last test builds its own machine instead and lets
// the clock's thread deliver the completion.
struct timer_test : ::testing::Test {

    // Sets the time base's clock, keeping what is scheduled.
    void set_now(std::uint64_t now) { machine.timing.restore_events(now, machine.timing.save_events()); }

    timer *make_timer() { return kern.create<timer>(&machine.timing, "timer", local_access); }

    // The due time of the timer's scheduled event, or 0.
    std::uint64_t due_of(const timer *t) {
        // Matches on the timer's id alone, whatever the event type, and takes the first hit, so an
        // older event left on the clock could hide a newer one.
        for (const auto &event : machine.timing.scheduled_events()) {
            if (event.userdata == t->unique_id()) {
                return event.time;
            }
        }
        return 0;
    }

    std::int32_t status_word() { return page.status(0); }

    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();
    thread *thr = machine.make_thread(pr, "t");
    test::status_page page{machine, pr};
    std::uint32_t status = page.pending(0);
};

enum class request_kind { after, after_high_res, after_ticks, at };

struct due_case {
    request_kind kind;
    std::int64_t argument;
    std::uint64_t now;
    std::uint64_t due;
};

}  // namespace

TEST_F(timer_test, each_request_kind_is_due_when_the_guest_kernel_makes_it_due) {
    // A tick is 15625 us. A plain delay ends on the first tick at or after now plus the delay,
    // with 0 acting as 1: 31250 + 15626 = 46876 goes up to tick 4, 62500. A negative delay counts
    // ticks from now rounded up to a tick: -2 at 31251 starts at tick 3 and ends on tick 5, 78125.
    // The high resolution rows round both parts up to 1000 us: 32000 + 1000 = 33000.
    const due_case cases[] = {
        {request_kind::after, 0, 31250, 46875},
        {request_kind::after, 1, 31250, 46875},
        {request_kind::after, 15625, 31250, 46875},
        {request_kind::after, 15626, 31250, 62500},
        {request_kind::after, 0, 31251, 46875},
        {request_kind::after, -2, 31250, 62500},
        {request_kind::after, -2, 31251, 78125},
        {request_kind::after_high_res, 1, 31250, 33000},
        {request_kind::after_high_res, 1000, 31999, 33000},
        {request_kind::after_ticks, 0, 15625, 31250},
        {request_kind::after_ticks, 0, 15626, 31250},
        {request_kind::after_ticks, 3, 15625, 62500},
        {request_kind::after_ticks, 3, 15626, 78125},
        {request_kind::at, 10, 1000, 1030},
        {request_kind::at, 5000, 1000, 6000},
    };
    for (const due_case &c : cases) {
        set_now(c.now);
        timer *t = make_timer();
        bool made = false;
        switch (c.kind) {
        case request_kind::after: made = t->after(thr, status, static_cast<std::int32_t>(c.argument)); break;
        case request_kind::after_high_res:
            made = t->after_high_res(thr, status, static_cast<std::uint32_t>(c.argument));
            break;
        case request_kind::after_ticks:
            made = t->after_ticks(thr, status, static_cast<std::uint32_t>(c.argument));
            break;
        case request_kind::at: made = t->at(thr, status, static_cast<std::uint64_t>(c.argument)); break;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(due_of(t), c.due) << "kind " << static_cast<int>(c.kind) << " argument " << c.argument << " at "
                                    << c.now;
        // Ends the outstanding request, so the next row can reuse the status word with no event of
        // this timer left on the clock.
        t->cancel_request();
    }
    // Tick counts are clamped to 2^31 - 1 ticks.
    set_now(0);
    timer *t = make_timer();
    ASSERT_TRUE(t->after(thr, status, std::numeric_limits<std::int32_t>::min()));
    // The magnitude of the argument is 2^31, one more than an int32_t holds; after the clamp the
    // due time is 2147483647 * 15625.
    EXPECT_EQ(due_of(t), 33554431984375ull);
}

TEST_F(timer_test, locks_keep_step_within_a_second_of_the_last_one) {
    // Universal time 100 s + now.
    kern.set_base_time(100000000);
    set_now(31250);
    timer *t = make_timer();
    // The first lock waits for the next whole second and reports being out of step.
    ASSERT_TRUE(t->lock(thr, status, 2));
    EXPECT_EQ(due_of(t), 1000000u);
    // The clock is moved to the due time before fire, because the next lock is measured from the
    // moment this one completed.
    set_now(1000000);
    t->fire();
    EXPECT_EQ(status_word(), -2);
    EXPECT_TRUE(t->is_lock_in_step());

    // Right after, spec 2 falls on tick 16 of that second, in step.
    ASSERT_TRUE(t->lock(thr, status, 2));
    // 16 ticks are 250000 us, a quarter of the second that began at 1000000.
    EXPECT_EQ(due_of(t), 1000000u + 16 * timer_tick_us);
    set_now(1250000);
    t->fire();
    EXPECT_EQ(status_word(), 0);

    // Spec 11 is tick 64: the start of the next second.
    ASSERT_TRUE(t->lock(thr, status, 11));
    EXPECT_EQ(due_of(t), 2000000u);
    set_now(2000000);
    t->fire();
    EXPECT_EQ(status_word(), 0);

    // More than a second later the rhythm is lost again.
    set_now(3500000);
    ASSERT_TRUE(t->lock(thr, status, 2));
    EXPECT_EQ(due_of(t), 4000000u);
    set_now(4000000);
    t->fire();
    EXPECT_EQ(status_word(), -2);

    // Any other request, or a cancel, breaks the step.
    ASSERT_TRUE(t->after(thr, status, 1));
    EXPECT_FALSE(t->is_lock_in_step());
    // Completes the plain request first; a lock made while it was outstanding would count as a
    // second request.
    t->fire();
    ASSERT_TRUE(t->lock(thr, status, 2));
    t->fire();
    EXPECT_TRUE(t->is_lock_in_step());
    // Nothing is outstanding here, so the cancel returns false, yet it still clears the step.
    EXPECT_FALSE(t->cancel_request());
    EXPECT_FALSE(t->is_lock_in_step());
}

TEST_F(timer_test, a_second_request_panics_its_requester_and_the_first_still_completes) {
    timer *t = make_timer();
    thread *other = machine.make_thread(pr, "other");
    // The refused request panics this thread, and the extra reference keeps the object readable
    // for the exit checks below.
    other->add_ref();
    ASSERT_TRUE(t->after(thr, status, 1000));
    EXPECT_FALSE(t->after(other, status + 8, 1000));
    EXPECT_EQ(other->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(other->get_exit_category(), u"KERN-EXEC");
    EXPECT_EQ(other->get_exit_reason(), 15);
    t->fire();
    EXPECT_EQ(status_word(), 0);
    EXPECT_EQ(thr->request_count(), 1);
    other->release_ref();
}

TEST_F(timer_test, cancel_and_destruction_end_the_request_with_minus_3) {
    timer *t = make_timer();
    ASSERT_TRUE(t->after(thr, status, 1000));
    // Read while the request is outstanding, when the timer holds a reference on the thread; the
    // cancel has to give exactly that one back.
    const std::int32_t opens = thr->get_access_count();
    EXPECT_TRUE(t->cancel_request());
    EXPECT_EQ(status_word(), -3);
    EXPECT_EQ(thr->get_access_count(), opens - 1);
    EXPECT_EQ(due_of(t), 0u);

    // Sets the word back to pending, so the second -3 can't be a leftover of the first.
    page.pending(0);
    t->add_ref();
    ASSERT_TRUE(t->after(thr, status, 1000));
    // Drops the last reference and destroys the timer with its request outstanding; t must not be
    // used from here on, which is why the clock's whole event list is checked instead of due_of.
    t->release_ref();
    EXPECT_EQ(status_word(), -3);
    EXPECT_EQ(thr->request_count(), 2);
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
}

TEST_F(timer_test, an_eka2_request_not_yet_marked_active_is_put_off_at_most_8_times) {
    timer *t = make_timer();
    // The flags word follows the status word. The 2 written here and the 3 written later differ in
    // bit 0, and that decides whether the completion is put off.
    pr->get_memory().write_value(status + 4, 2u);
    ASSERT_TRUE(t->after(thr, status, 1));
    const int timer_event = machine.timing.find_event_type("TimerCallback");
    // Takes the request's own event off the clock, so that due_of can find just the one that fire
    // schedules.
    machine.timing.cancel_event(timer_event, t->unique_id());
    for (int i = 0; i < 8; i++) {
        set_now(1000 * static_cast<std::uint64_t>(i));
        t->fire();
        ASSERT_TRUE(t->is_outstanding()) << i;
        // A put-off lasts 100 us from the current clock: the round at 3000 is due again at 3100.
        EXPECT_EQ(due_of(t), 1000 * static_cast<std::uint64_t>(i) + 100);
        machine.timing.cancel_event(timer_event, t->unique_id());
    }
    // The ninth firing completes the request although the flags still read 2, so a guest that
    // leaves them so isn't kept waiting for good.
    t->fire();
    EXPECT_FALSE(t->is_outstanding());
    EXPECT_EQ(status_word(), 0);

    // Once the flags say active, it completes at once.
    pr->get_memory().write_value(status + 4, 3u);
    ASSERT_TRUE(t->after(thr, status, 1));
    t->fire();
    EXPECT_FALSE(t->is_outstanding());
}

TEST(timer_clock, a_request_completes_on_the_time_base_thread) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    machine.timing.reset();
    process *pr = machine.make_process();
    thread *thr = machine.make_thread(pr, "t");
    const std::uint32_t status = machine.make_data(pr);
    pr->get_memory().write_value(status, epoc::status_pending);
    {
        // The clock runs on another thread, so the timer is made and started under the kernel
        // lock; the scope closes before the wait to let that thread have it.
        std::lock_guard guard(kern.lock());
        auto *t = kern.create<timer>(&machine.timing, "timer", local_access);
        ASSERT_TRUE(t->after(thr, status, 2000));
    }
    ASSERT_TRUE(machine.wait_until([thr] { return thr->request_count() == 1; })) << "the timer never fired";
    // Starts at 1 so that a failed read can't pass for a completion with 0.
    std::int32_t value = 1;
    pr->get_memory().read_value(status, value);
    EXPECT_EQ(value, 0);
}
