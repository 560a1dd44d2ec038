// Time, counter and timer calls through the bridge on a clock the test sets:
// when each timer request is due, lock points, absolute times, the poll
// throttle of the counters, the clock and offset setter and the `after` request.

#include <gtest/gtest.h>

#include "kernel/svc/time_calls.h"
#include "kernel/thread.h"
#include "kernel/timer.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Runs timer, counter and clock calls as the guest would make them and checks when each one falls
// due. A test first moves the clock with set_now, then issues calls through guest, and reads the
// outcome in two places: due_of looks in the event list for what is still to come, while page
// holds the status words of requests that have completed. Both work on the same machine and
// process, so the clock has to be set before the call whose due time is checked. The EKA1 time
// test builds its own machine because it needs another system version.
struct time_calls_test : ::testing::Test {
    // Sets the time base's clock, keeping what is scheduled.
    void set_now(std::uint64_t now) {
        guest.machine.timing.restore_events(now, guest.machine.timing.save_events());
    }
    // The due time of the object's scheduled event, or 0.
    std::uint64_t due_of(std::int32_t handle) {
        // The handle is resolved in the guest thread's view, and events are matched by the
        // object's unique id. Events left over from earlier cases therefore do not disturb a
        // result. A bad handle and a timer with nothing scheduled both give 0.
        kernel_obj *object = guest.kern()->resolve_handle(static_cast<std::uint32_t>(handle), guest.thr);
        for (const auto &event : guest.machine.timing.scheduled_events()) {
            if (object && event.userdata == object->unique_id()) {
                return event.time;
            }
        }
        return 0;
    }

    test::svc_machine guest;
    test::status_page page{guest.machine, guest.pr};
};

}  // namespace

TEST_F(time_calls_test, timer_requests_are_due_where_the_guest_kernel_puts_them) {
    // The due times lie on 15625-unit ticks, except for high_res, which uses steps of 1000. A
    // delay that ends between ticks moves up to the next one: 1 + 15625 = 15626 becomes 31250. A
    // negative argument counts ticks: -3 at 20000 starts from the tick at 31250 and adds 3 *
    // 15625, giving 78125. An argument of 0 still waits for a later step.
    enum kind { after, high_res, after_eka1, ticks_eka1 };
    const struct {
        kind k;
        std::int64_t argument;
        std::uint64_t now;
        std::uint64_t due;
    } cases[] = {
        {after, 0, 0, 15625},
        {after, 1, 15624, 15625},
        {after, 15625, 1, 31250},
        {after, -3, 20000, 78125},
        {after_eka1, -3, 20000, 78125},
        {after_eka1, 15625, 1, 31250},
        {high_res, 1, 0, 2000},
        {high_res, 0, 0, 1000},
        {high_res, 1000, 500, 2000},
        {ticks_eka1, 0, 15625, 31250},
        {ticks_eka1, 2, 15625, 46875},
        {ticks_eka1, 2, 15626, 62500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.k << " " << c.argument << " at " << c.now);
        set_now(c.now);
        const std::int32_t handle = guest.result(epoc::timer_create);
        ASSERT_GT(handle, 0);
        const std::uint32_t status = page.pending(0);
        // The registers are 32 bits wide, so -3 travels as 0xFFFFFFFD and the call has to read it
        // as signed again.
        const auto argument = static_cast<std::uint32_t>(c.argument);
        switch (c.k) {
        case after: guest.result(epoc::timer_after, handle, status, argument); break;
        case high_res: guest.result(epoc::timer_after_high_res, handle, status, argument); break;
        // The EKA1 forms take the status first and the handle last, the reverse of the newer
        // calls.
        case after_eka1: guest.result(epoc::timer_after_eka1, status, argument, handle); break;
        case ticks_eka1: guest.result(epoc::timer_after_ticks_eka1, status, argument, handle); break;
        }
        EXPECT_EQ(due_of(handle), c.due);
    }
    // A handle that is no timer does nothing at all.
    const auto before = guest.machine.timing.scheduled_events().size();
    guest.result(epoc::timer_after, current_thread_handle, page.pending(0), 10);
    EXPECT_EQ(guest.machine.timing.scheduled_events().size(), before);
}

TEST_F(time_calls_test, lock_points_above_eleven_count_as_eleven) {
    set_now(123456);
    std::vector<std::uint64_t> dues;
    // The clock stands still through the loop, so equal due times can only come from equal lock
    // points. Point 0 is there to show that a low point is scheduled too.
    for (const std::uint32_t point : {11u, 12u, 0xFFFFFFFFu, 0u}) {
        const std::int32_t handle = guest.result(epoc::timer_create);
        guest.result(epoc::timer_lock, handle, page.pending(0), point);
        dues.push_back(due_of(handle));
    }
    EXPECT_EQ(dues[1], dues[0]);
    EXPECT_EQ(dues[2], dues[0]);
    EXPECT_NE(dues[3], 0u);
    const std::int32_t handle = guest.result(epoc::timer_create);
    guest.result(epoc::timer_lock_eka1, page.pending(0), 12, handle);
    EXPECT_EQ(due_of(handle), dues[0]);
}

TEST_F(time_calls_test, absolute_times_in_the_past_complete_at_once_with_underflow) {
    set_now(1000);
    const std::uint64_t universal = guest.kern()->universal_time();
    const std::uint32_t time = guest.alloc(8);
    const auto at_utc = [&](std::uint64_t t, std::uint32_t status) {
        const std::int32_t handle = guest.result(epoc::timer_create);
        guest.pr->get_memory().write_value(time, t);
        guest.result(epoc::timer_at_utc, handle, status, time);
        return handle;
    };
    // A time equal to the present is not yet past: it is scheduled 30 units ahead, at 1000 + 30. A
    // time 5000 ahead falls due at 1000 + 5000 with nothing added.
    EXPECT_EQ(due_of(at_utc(universal, page.pending(0))), 1030u);
    EXPECT_EQ(due_of(at_utc(universal + 5000, page.pending(0))), 6000u);
    // The count is taken after the two future requests, so the difference below belongs to the
    // past one alone.
    const std::int32_t signals = guest.thr->request_count();
    const std::int32_t past = at_utc(universal - 1, page.pending(8));
    EXPECT_EQ(due_of(past), 0u);
    EXPECT_EQ(page.status(8), -10);
    // The word after the status holds the request flags. Completion has to clear the pending flag
    // as well as store -10, or the request would still look outstanding.
    EXPECT_EQ(guest.get<std::uint32_t>(page.base + 12) & epoc::request_flag_pending, 0u);
    EXPECT_EQ(guest.thr->request_count(), signals + 1);

    // EKA1 gives local time: the UTC offset comes off first.
    guest.kern()->set_utc_offset(3600);
    const std::int32_t handle = guest.result(epoc::timer_create);
    // The offset of 3600 seconds is 3600000000 microseconds. Once it is taken off, the time is 500
    // past the present, hence due at 1000 + 500 = 1500.
    guest.pr->get_memory().write_value(time, universal + 3600000000ull + 500);
    guest.result(epoc::timer_at_eka1, page.pending(16), time, handle);
    EXPECT_EQ(due_of(handle), 1500u);
    // Nothing without a readable time or status.
    const std::int32_t unread = guest.result(epoc::timer_create);
    guest.result(epoc::timer_at_utc, unread, page.pending(0), 0);
    guest.result(epoc::timer_at_utc, unread, 0x10, time);
    EXPECT_EQ(due_of(unread), 0u);
}

TEST_F(time_calls_test, cancel_ends_the_request_with_cancel) {
    const std::int32_t handle = guest.result(epoc::timer_create);
    // Cancelling an idle timer must leave it usable, since the request made right after it has to
    // be accepted and then cancelled with -3.
    guest.result(epoc::timer_cancel, handle);
    guest.result(epoc::timer_after, handle, page.pending(0), 100);
    guest.result(epoc::timer_cancel, handle);
    EXPECT_EQ(page.status(0), -3);
    EXPECT_EQ(due_of(handle), 0u);
}

TEST_F(time_calls_test, counters_throttle_a_thread_that_polls_a_still_value) {
    set_now(5500);
    // At 5500 the counter stands at 5500 / 1000 = 5. The thread may read that same value 256 times
    // before the throttle acts.
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(guest.result(epoc::ntick_count), 5) << i;
    }
    // Another kind in between starts the count again.
    EXPECT_EQ(guest.result(epoc::fast_counter), 5500 / 30);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(guest.result(epoc::ntick_count), 5) << i;
    }
    // The 257th read in a row puts the thread to sleep until the next step, so it already returns
    // 6, the value the counter has when the thread wakes.
    EXPECT_EQ(guest.result(epoc::ntick_count), 6);
    EXPECT_NE(guest.thr->current_state(), thread_state::running);
}

TEST_F(time_calls_test, an_after_request_keeps_the_throttle_from_sleeping_and_a_second_one_panics) {
    set_now(5500);
    guest.kern()->add_handle(guest.thr, owner_kernel);   // kept, so that it outlives its end and its process
    guest.result(epoc::after, 1000000, page.pending(0));
    // 600 reads go well past the limit of 256. With the `after` request outstanding the thread
    // must stay running and keep getting 5.
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(guest.result(epoc::ntick_count), 5) << i;
    }
    EXPECT_EQ(guest.thr->current_state(), thread_state::running);
    guest.result(epoc::after, 10, page.pending(8));
    EXPECT_EQ(guest.thr->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(guest.thr->get_exit_category(), u"KERN-EXEC");
    EXPECT_EQ(guest.thr->get_exit_reason(), kernel::timer_already_pending_panic);
}

TEST_F(time_calls_test, tick_count_takes_the_process_mask) {
    guest.pr->set_tick_count_mask(0xFFFFFFFE);
    // The three instants are one tick apart, so at least one raw count would be odd if the mask
    // did not clear bit 0.
    for (std::uint64_t now : {15625ull, 31250ull, 46875ull}) {
        set_now(now);
        EXPECT_EQ(guest.result(epoc::tick_count) % 2, 0);
    }
}

TEST_F(time_calls_test, the_clock_and_offset_change_only_as_the_mode_says) {
    set_now(1000);
    const std::uint32_t time = guest.alloc(8);
    const std::uint32_t offset = guest.alloc(4);
    const std::uint64_t given = 63000000000000000ull;
    guest.pr->get_memory().write_value(time, given);
    const std::uint64_t before = guest.kern()->universal_time();
    const std::int32_t offset_before = guest.kern()->utc_offset();
    // Mode 0 changes neither value, mode 1 sets the time alone and mode 2 the offset alone. Every
    // one of them returns 0, so only the values read back tell them apart.
    EXPECT_EQ(guest.result(epoc::set_utc_time_and_offset, time, 7200, 0), 0);
    EXPECT_EQ(guest.kern()->universal_time(), before);
    EXPECT_EQ(guest.result(epoc::set_utc_time_and_offset, time, 7200, 1), 0);
    EXPECT_EQ(guest.kern()->utc_offset(), offset_before);
    set_now(1250);
    EXPECT_EQ(guest.result(epoc::time_now, time, offset), 0);
    // The clock runs on from the time that was set: it was given at 1000 and is read at 1250, so
    // 250 has been added.
    EXPECT_EQ(guest.get<std::uint64_t>(time), given + 250);
    // Mode 2 does not need the time, so a null address for it is accepted.
    EXPECT_EQ(guest.result(epoc::set_utc_time_and_offset, 0, 7200, 2), 0);
    EXPECT_EQ(guest.result(epoc::utc_offset), 7200);
    guest.result(epoc::time_now, time, offset);
    EXPECT_EQ(guest.get<std::int32_t>(offset), 7200);
}

TEST_F(time_calls_test, inactivity_counts_whole_seconds_from_the_first_look_or_the_last_clear) {
    set_now(1000);
    EXPECT_EQ(guest.result(epoc::get_inactivity_time), 0);
    set_now(3500000);
    // The first look at 1000 started the count, so 3499000 microseconds have passed and the
    // fraction is dropped, leaving 3. After the clear at 3500000, the look at 4600000 sees
    // 1100000, which gives 1.
    EXPECT_EQ(guest.result(epoc::get_inactivity_time), 3);
    guest.result(epoc::clear_inactivity_time);
    EXPECT_EQ(guest.result(epoc::get_inactivity_time), 0);
    set_now(4600000);
    EXPECT_EQ(guest.result(epoc::get_inactivity_time), 1);
}

TEST(time_calls_eka1, eka1_time_is_whole_ticks) {
    test::svc_machine guest(epoc6);
    // 20000 lies between the ticks at 15625 and 31250, so a clock that did not keep to whole ticks
    // would leave a remainder below.
    guest.machine.timing.restore_events(20000, guest.machine.timing.save_events());
    const std::uint32_t time = guest.alloc(8);
    const std::uint32_t offset = guest.alloc(4);
    EXPECT_EQ(guest.call(epoc::time_now, time, offset), 0u);
    EXPECT_EQ(guest.get<std::uint64_t>(time) % 15625, 0u);
}
