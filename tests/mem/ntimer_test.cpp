/*
 * Tests a timer that runs callbacks on its own thread at times given in microseconds. Event types
 * are defined first, events are then queued by absolute time or by delay, and reset() sets the
 * clock running. Because callbacks run on another thread, the tests pass results through atomics
 * or a mutex and poll for them with a time limit. Where exact times or queue contents matter, the
 * clock is paused or was never started, so that nothing fires during the check.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mem/ntimer.h"

namespace ulmaro::mem {
namespace {

using namespace std::chrono_literals;

// Waits up to a second for a condition the timing thread makes true.
template <typename Pred>
bool eventually(Pred pred) {
    // The condition is evaluated once more after the loop, so a change during the last sleep still
    // counts. It may be called many times and must therefore have no side effects.
    for (int i = 0; i < 1000 && !pred(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

TEST(ntimer_test, parse_and_name_accuracy_levels) {
    // Case is ignored, but the whole word has to match: "lowest" is not taken for "low". Unknown
    // and empty names fall back to level 1.
    const std::pair<const char *, int> cases[] = {
        {"low", 0}, {"MID", 1}, {"High", 2}, {"", 1}, {"lowest", 1}, {"fast", 1},
    };
    for (const auto &[name, level] : cases) {
        EXPECT_EQ(parse_timing_accuracy(name), level) << name;
    }
    EXPECT_STREQ(timing_accuracy_to_string(2), "high");
    // A level out of range gives a null pointer, so the result needs a check before it is used as
    // a string.
    EXPECT_EQ(timing_accuracy_to_string(3), nullptr);
}

TEST(ntimer_test, same_time_events_fire_last_scheduled_first_and_late_ones_in_time_order) {
    ntimer timer(484000000);
    EXPECT_EQ(timer.cpu_mhz(), 484);
    std::mutex m;
    std::vector<std::uint64_t> fired;
    const int type = timer.define_event_type("order", [&](std::uint64_t data, std::int32_t late) {
        EXPECT_GE(late, 0);
        std::lock_guard g(m);
        fired.push_back(data);
    }, false);
    timer.set_paused(true);
    timer.reset();
    timer.set_paused(true);   // the clock stands still while the events go in
    timer.add_event_at(1000, type, 3);
    timer.add_event_at(500, type, 1);
    timer.add_event_at(500, type, 2);
    timer.add_event_at(0, type, 0);
    timer.set_paused(false);
    ASSERT_TRUE(eventually([&] { std::lock_guard g(m); return fired.size() == 4; }));
    // Data 0 was added last but is due first. Of the two events at 500, the later addition, 2,
    // comes before 1, and the event at 1000 ends the list.
    EXPECT_EQ(fired, (std::vector<std::uint64_t>{0, 2, 1, 3}));
}

TEST(ntimer_test, cancel_removes_the_latest_of_a_pair_one_at_a_time_and_drop_frees_the_id) {
    ntimer timer(484000000);
    const int type = timer.define_event_type("cancel", [](std::uint64_t, std::int32_t) {}, false);
    const int other = timer.define_event_type("other", [](std::uint64_t, std::int32_t) {}, false);
    timer.add_event_at(100, type, 7);
    timer.add_event_at(200, type, 7);
    timer.add_event_at(150, other, 7);
    // Type and data must both match. Of the two candidates the one at 200 goes, and the event of
    // the other type with the same data stays.
    EXPECT_TRUE(timer.cancel_event(type, 7));
    // An event is written as type, time, data. The list runs from the latest to the earliest, so
    // the next event to fire is at the back.
    EXPECT_EQ(timer.scheduled_events(),
              (std::vector<ntimer::event>{{other, 150, 7}, {type, 100, 7}}));
    EXPECT_TRUE(timer.cancel_event(type, 7));
    EXPECT_FALSE(timer.cancel_event(type, 7));
    // Dropping a type also removes its queued events; otherwise they would reach the callback of
    // whichever type takes over the id below.
    timer.drop_event_type(other);
    EXPECT_EQ(timer.find_event_type("other"), -1);
    EXPECT_TRUE(timer.scheduled_events().empty());
    EXPECT_EQ(timer.define_event_type("again", [](std::uint64_t, std::int32_t) {}, false), other);
    EXPECT_EQ(timer.find_event_type("cancel"), type);
}

TEST(ntimer_test, pause_freezes_the_clock_and_resume_reports_the_pause) {
    ntimer timer(484000000);
    // Resuming a timer that is not paused returns 0, both before the clock is started and while it
    // runs.
    EXPECT_EQ(timer.set_paused(false), 0u);
    timer.reset();
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(timer.set_paused(false), 0u);
    timer.set_paused(true);
    const std::uint64_t frozen = timer.now();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(timer.now(), frozen);
    const std::uint64_t paused_for = timer.set_paused(false);
    // The pause is reported in microseconds, so 50 ms give at least 50000. The wide upper limit
    // allows for a busy host.
    EXPECT_GE(paused_for, 50000u);
    EXPECT_LT(paused_for, 5000000u);
    EXPECT_GE(timer.now(), frozen);
    EXPECT_LT(timer.now(), frozen + 1000000);
    // Stopping the thread also holds the clock, but it is a state of its own and does not count as
    // a pause.
    timer.stop_thread();
    const std::uint64_t stopped = timer.now();
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(timer.now(), stopped);
    EXPECT_FALSE(timer.is_paused());
}

TEST(ntimer_test, pausing_waits_for_a_running_callback_and_a_callback_may_pause) {
    ntimer timer(484000000);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    const int slow = timer.define_event_type("slow", [&](std::uint64_t, std::int32_t) {
        started = true;
        std::this_thread::sleep_for(30ms);
        finished = true;
    }, false);
    // This callback pauses the timer from the timing thread itself. If set_paused waited there for
    // the running callback to end, it would wait for itself forever.
    const int pauser = timer.define_event_type("pauser", [&](std::uint64_t, std::int32_t) { timer.set_paused(true); },
                                               false);
    timer.reset();
    timer.add_event(0, slow, 0);
    // Without this wait the pause could come before the callback has begun, and the check of
    // finished would fail.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Must not return until the slow callback is done; its 30 ms sleep would otherwise leave
    // finished false at the next line.
    timer.set_paused(true);
    EXPECT_TRUE(finished);
    timer.set_paused(false);
    timer.add_event(0, pauser, 0);
    EXPECT_TRUE(eventually([&] { return timer.is_paused(); }));
}

TEST(ntimer_test, future_event_fires_on_time_at_every_accuracy_level) {
    for (int level : {0, 1, 2}) {
        ntimer timer(484000000);
        timer.set_accuracy(level);
        std::atomic<bool> fired{false};
        const int type = timer.define_event_type("t", [&](std::uint64_t, std::int32_t) { fired = true; }, false);
        timer.reset();
        const int idle = timer.define_event_type("idle", [](std::uint64_t, std::int32_t) {}, false);
        // Due after ten seconds, far beyond the one second that eventually() allows. If the thread
        // slept through to this event, the test would fail.
        timer.add_event(10000000, idle, 0);   // something due much later keeps the thread waiting
        // Gives the timing thread time to go to sleep on the idle event before an earlier one is
        // added.
        std::this_thread::sleep_for(5ms);
        // Due later than nothing-but-the-idle-event: no wake-up signal goes out for it.
        timer.add_event(20000, type, 0);
        timer.add_event(30000, idle, 1);
        EXPECT_TRUE(eventually([&] { return fired.load(); })) << "level " << level;
    }
}

TEST(ntimer_test, restore_retimes_kept_events_and_replaces_saved_ones) {
    ntimer timer(484000000);
    // The last argument decides what a snapshot does with a type: kernel events are saved and
    // replaced on restore, server events are left out of it and kept.
    const int kernel = timer.define_event_type("kernel", [](std::uint64_t, std::int32_t) {}, true);
    const int server = timer.define_event_type("server", [](std::uint64_t, std::int32_t) {}, false);
    timer.reset();
    timer.set_paused(true);
    // The clock is paused, so this value remains the exact reference for the times below.
    const std::uint64_t now = timer.now();
    timer.add_event_at(now + 500, server, 1);
    timer.add_event_at(0, server, 2);
    timer.add_event_at(now + 100, kernel, 3);
    const auto saved = timer.save_events();
    EXPECT_EQ(saved, (std::vector<ntimer::event>{{kernel, now + 100, 3}}));
    // Moves the clock to 1000000. The server event that was 500 ahead is still 500 ahead, at
    // 1000500; the overdue one is moved up to the new current time. The queued kernel event is
    // discarded in favour of the one passed in, whose time is taken as it is.
    timer.restore_events(1000000, {{kernel, 1000300, 9}});
    EXPECT_EQ(timer.scheduled_events(),
              (std::vector<ntimer::event>{{server, 1000500, 1}, {kernel, 1000300, 9}, {server, 1000000, 2}}));
    EXPECT_EQ(timer.now(), 1000000u);
}

TEST(ntimer_test, concurrent_add_cancel_and_pause_stay_consistent) {
    ntimer timer(484000000);
    std::atomic<int> fired{0};
    const int type = timer.define_event_type("stress", [&](std::uint64_t, std::int32_t) { ++fired; }, false);
    timer.reset();
    std::vector<std::thread> workers;
    std::atomic<int> cancelled{0};
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                // The factor is larger than the 2000 events of a worker, so each data value is
                // unique and a cancel can only hit the worker's own event.
                const std::uint64_t data = static_cast<std::uint64_t>(w) * 100000 + i;
                timer.add_event(static_cast<std::uint64_t>(i % 50), type, data);
                // With delays below 50 microseconds the event may already have fired. The cancel
                // then returns false and is not counted.
                if (i % 3 == 0 && timer.cancel_event(type, data)) {
                    ++cancelled;
                }
            }
        });
    }
    // Pauses and resumes while the others add and cancel. It ends with a resume, so the remaining
    // events can still fire.
    workers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            timer.set_paused(true);
            timer.set_paused(false);
        }
    });
    for (auto &t : workers) {
        t.join();
    }
    // Four workers add 2000 events each. Every event must be either fired or cancelled: a lost one
    // would keep the sum below 8000, and one counted twice would push it above.
    EXPECT_TRUE(eventually([&] { return fired + cancelled == 8000; }));
    EXPECT_EQ(fired + cancelled, 8000);
}

}  // namespace
}  // namespace ulmaro::mem
