/*
 * Exercises the semaphore, the event and the compare-and-swap helpers, first from one thread and
 * then between threads. The two timed waits report opposite things: the semaphore's wait returns
 * true when it times out, the event's wait_for returns true when it was signalled. Threads are
 * joined before their results are checked, which makes the final counts exact.
 */
#include "common/atomic.h"
#include "common/event.h"
#include "common/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ulmaro::common;

namespace {

TEST(semaphore, counts_and_times_out) {
    semaphore sem(0);
    sem.notify(1);
    EXPECT_FALSE(sem.wait(1'000));
    // Nothing left: the wait times out and gives its unit back.
    EXPECT_TRUE(sem.wait(1'000));
    EXPECT_TRUE(sem.wait(1'000));
    sem.notify(1);
    EXPECT_FALSE(sem.wait(1'000));
    sem.notify(0);
    // Neither a zero nor a negative count may leave a unit to take, so the next wait has to time
    // out.
    sem.notify(-2);
    EXPECT_TRUE(sem.wait(1'000));
}

TEST(semaphore, notify_wakes_blocked_waiters_and_keeps_the_rest) {
    semaphore sem(0);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; i++) {
        waiters.emplace_back([&] {
            // A time of 0 waits here without a limit; for the event, wait_for(0) returns false at
            // once when nothing is set.
            EXPECT_FALSE(sem.wait(0));
            released++;
        });
    }
    // Whether the waiters block before or after this, three units for two waits leave one.
    sem.notify(3);
    for (auto &t : waiters) {
        t.join();
    }
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(sem.wait(1'000));
    EXPECT_TRUE(sem.wait(1'000));
}

TEST(event, each_set_releases_one_wait) {
    event ev;
    ev.set();
    // Sets do not add up: this one merges with the first, so one wait uses up both and the next
    // times out.
    ev.set();
    ev.wait();
    EXPECT_FALSE(ev.wait_for(1'000));
    ev.set();
    EXPECT_TRUE(ev.wait_for(1'000));
    EXPECT_FALSE(ev.wait_for(0));
    ev.reset();
    ev.set();
    ev.reset();
    EXPECT_FALSE(ev.wait_for(1'000));

    std::thread setter([&] { ev.set(); });
    ev.wait();
    setter.join();
}

TEST(event, hands_work_between_threads) {
    event request;
    event reply;
    // A plain int is enough because the events order the accesses: the worker increments between
    // request and reply, and the value is read after the join. Waiting for the reply also keeps
    // two requests from merging into one.
    int value = 0;
    std::thread worker([&] {
        for (int i = 0; i < 1000; i++) {
            request.wait();
            value++;
            reply.set();
        }
    });
    for (int i = 0; i < 1000; i++) {
        request.set();
        reply.wait();
    }
    worker.join();
    EXPECT_EQ(value, 1000);
}

TEST(atomic, compare_and_swap_of_every_width) {
    std::uint8_t b = 0x13;
    // The new value comes before the expected one: 0x13 is not 0x12, so nothing is stored.
    EXPECT_FALSE(atomic_compare_and_swap8(&b, 0x99, 0x12));
    EXPECT_EQ(b, 0x13);
    EXPECT_TRUE(atomic_compare_and_swap8(&b, 0x99, 0x13));
    EXPECT_EQ(b, 0x99);
    std::uint16_t h = 0xBEEF;
    EXPECT_TRUE(atomic_compare_and_swap16(&h, 1, 0xBEEF));
    EXPECT_EQ(h, 1);
    std::uint32_t w = 5;
    EXPECT_FALSE(atomic_compare_and_swap32(&w, 6, 4));
    EXPECT_EQ(w, 5u);
    alignas(8) std::uint64_t d = 0x0123456789ABCDEFULL;
    EXPECT_TRUE(atomic_compare_and_swap64(&d, 0xFEDCBA9876543210ULL, 0x0123456789ABCDEFULL));
    EXPECT_EQ(d, 0xFEDCBA9876543210ULL);

    // Many threads incrementing through compare-and-swap lose no update.
    alignas(4) std::uint32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                std::uint32_t seen;
                // The counter is read afresh after a failed swap; retrying with the old value
                // could fail forever once another thread has moved it on.
                do {
                    seen = __atomic_load_n(&counter, __ATOMIC_SEQ_CST);
                } while (!atomic_compare_and_swap32(&counter, seen + 1, seen));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000u);
}

} // namespace
