// The event-loop thread: posting order, re-posts of waiting and running tasks, stop and start
// keeping the queue, and closing the handles of a looper that never ran. Each test drives its
// own loop, so the process-wide looper is not involved.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "looper/looper.h"

using namespace ulmaro;

namespace {

// A uv loop of the test's own, closed at the end (after the looper is gone).
struct own_loop {
    own_loop() { uv_loop_init(&loop); }
    ~own_loop() { EXPECT_EQ(uv_loop_close(&loop), 0) << "handles left open on the loop"; }
    uv_loop_t loop{};
};

// What the tasks record, and a way to wait for a count of records.
struct journal {
    void add(const std::string &entry) {
        const std::lock_guard guard(lock);
        entries.push_back(entry);
        changed.notify_all();
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return entries.size() >= count; });
        return entries;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> entries;
};

// Blocks the loop thread inside a task until released, so that posts land while it waits.
struct gate {
    void block() {
        std::unique_lock guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return entered; });
    }
    void release() {
        const std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

TEST(looper, tasks_run_in_posting_order_and_a_waiting_task_posted_again_runs_once) {
    own_loop l;
    journal j;
    gate g;
    {
        libuv::looper lp(&l.loop, nullptr);
        lp.start();
        lp.post([&] { g.block(); });
        g.wait_entered();
        auto a = std::make_shared<libuv::task>([&] { j.add("A"); });
        lp.post_task(a);
        lp.post([&] { j.add("B"); });
        lp.post_task(a);   // still waiting: keeps its first place
        lp.post([&] { j.add("C"); });
        g.release();
        EXPECT_EQ(j.wait_for(3), (std::vector<std::string>{"A", "B", "C"}));
        // Once it has run, the same task object is queued afresh.
        lp.post_task(a);
        EXPECT_EQ(j.wait_for(4).back(), "A");
    }
}

TEST(looper, a_task_posting_itself_or_others_runs_them_in_a_later_batch) {
    own_loop l;
    journal j;
    gate g;
    {
        libuv::looper lp(&l.loop, nullptr);
        lp.start();
        lp.post([&] { g.block(); });
        g.wait_entered();
        std::shared_ptr<libuv::task> self;
        std::atomic<int> runs{0};
        self = std::make_shared<libuv::task>([&] {
            const int run = ++runs;
            j.add("self" + std::to_string(run));
            if (run == 1) {
                lp.post_task(self);   // running, so not waiting: queued again
                lp.post([&] { j.add("posted by self"); });
            }
        });
        lp.post_task(self);
        lp.post([&] { j.add("C"); });
        g.release();
        EXPECT_EQ(j.wait_for(4), (std::vector<std::string>{"self1", "C", "self2", "posted by self"}));
        self.reset();
    }
}

TEST(looper, stop_keeps_the_queue_for_the_next_start_and_start_runs_the_callback_each_time) {
    own_loop l;
    journal j;
    std::atomic<int> starts{0};
    {
        libuv::looper lp(&l.loop, [&] { ++starts; });
        lp.start();
        lp.post([&] { j.add("first"); });
        j.wait_for(1);
        lp.stop();
        EXPECT_FALSE(lp.running());
        EXPECT_TRUE(lp.loop_thread.has_value());
        lp.post([&] { j.add("while stopped"); });
        lp.start();
        EXPECT_EQ(j.wait_for(2).back(), "while stopped");
        // A start on a running looper joins the old thread first.
        lp.start();
        lp.post([&] { j.add("after restart"); });
        EXPECT_EQ(j.wait_for(3).back(), "after restart");
        EXPECT_EQ(starts.load(), 3);
    }
}

TEST(looper, a_never_started_looper_closes_its_handles_and_drops_its_tasks_unrun) {
    own_loop l;
    std::atomic<int> runs{0};
    std::weak_ptr<libuv::task> kept;
    {
        libuv::looper lp(&l.loop, nullptr);
        auto t = std::make_shared<libuv::task>([&] { ++runs; });
        kept = t;
        lp.post_task(std::move(t));
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(kept.expired());
    // own_loop's destructor checks that no handle is left on the loop.
}

TEST(looper, shutdown_runs_what_was_posted_and_leaves_no_thread) {
    own_loop l;
    std::atomic<int> runs{0};
    {
        libuv::looper lp(&l.loop, nullptr);
        lp.start();
        for (int i = 0; i < 100; ++i) {
            lp.post([&] { ++runs; });
        }
        lp.shutdown();
        EXPECT_FALSE(lp.running());
        EXPECT_EQ(runs.load(), 100);
    }
}

// Drain waits for what was posted and for the close callbacks it caused, which libuv runs
// after the tasks of their turn; it answers at once off a running loop or on its own thread.
TEST(looper, drain_waits_for_posted_tasks_and_the_closes_they_caused) {
    own_loop l;
    libuv::looper lp(&l.loop, nullptr);
    EXPECT_TRUE(lp.drain()) << "not started";
    lp.start();
    std::atomic<bool> closed{false};
    lp.post([&] {
        auto *timer = new uv_timer_t;
        uv_timer_init(&l.loop, timer);
        timer->data = &closed;
        uv_close(reinterpret_cast<uv_handle_t *>(timer), [](uv_handle_t *h) {
            // Slow, so that a drain ending with the task's own batch returns first.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            static_cast<std::atomic<bool> *>(h->data)->store(true);
            delete reinterpret_cast<uv_timer_t *>(h);
        });
    });
    EXPECT_TRUE(lp.drain());
    EXPECT_TRUE(closed.load());

    std::atomic<bool> inner{false};
    lp.post([&] { inner = lp.drain(); });
    EXPECT_TRUE(lp.drain());
    EXPECT_TRUE(inner.load()) << "on the loop thread";

    // A task that holds the loop: the drain gives up after its time.
    std::atomic<bool> release{false};
    lp.post([&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_FALSE(lp.drain(30));
    release = true;
    EXPECT_TRUE(lp.drain());
    lp.stop();
}

TEST(looper, a_running_looper_destroyed_closes_its_handles) {
    own_loop l;
    {
        libuv::looper lp(&l.loop, nullptr);
        lp.start();
        std::atomic<bool> ran{false};
        lp.post([&] { ran = true; });
        while (!ran) {
            std::this_thread::yield();
        }
    }
}

// Signals when the loop thread has fully unwound: a thread-local object that the start callback
// makes, destroyed when the thread exits (after the thread's callable and its state are gone).
struct thread_exit_signal {
    struct watcher {
        std::function<void()> on_exit;
        ~watcher() {
            if (on_exit) {
                on_exit();
            }
        }
    };
    std::function<void()> start_callback() {
        return [this] {
            static thread_local watcher w;
            w.on_exit = [this] { exited.add("exit"); };
        };
    }
    journal exited;
};

TEST(looper, a_looper_ended_or_stopped_by_its_own_task_unwinds_its_thread_without_joining_it) {
    own_loop l;
    {
        // The last hold on the looper is dropped by a task on its thread.
        thread_exit_signal signal;
        auto lp = std::make_shared<libuv::looper>(&l.loop, signal.start_callback());
        lp->start();
        gate g;
        lp->post([keep = lp, &g] { g.block(); });
        g.wait_entered();
        lp.reset();  // the task's copy is now the last hold
        g.release();
        EXPECT_EQ(signal.exited.wait_for(1).size(), 1u);
    }
    {
        // A task stops its own looper; a later start from another thread runs the queue again.
        thread_exit_signal signal;
        libuv::looper lp(&l.loop, signal.start_callback());
        lp.start();
        journal j;
        lp.post([&] {
            lp.stop();
            j.add("stopped");
        });
        j.wait_for(1);
        signal.exited.wait_for(1);
        EXPECT_FALSE(lp.running());
        lp.start();
        lp.post([&] { j.add("after restart"); });
        EXPECT_EQ(j.wait_for(2).back(), "after restart");
    }
}

}  // namespace
