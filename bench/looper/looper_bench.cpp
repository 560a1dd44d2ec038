// Posting to the event-loop thread beside a plain mutex-guarded queue. A re-post of a task
// that is still waiting is one hash lookup under the lock; a fresh task to a running loop
// adds the wake-up. The reference is a std::deque push (and pop, to keep it small) under a
// std::mutex.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "looper/looper.h"

using namespace ulmaro;

namespace {

void repost_waiting_task(benchmark::State &state) {
    uv_loop_t loop;
    uv_loop_init(&loop);
    {
        // Never started: the task stays queued, so each post finds it waiting.
        libuv::looper lp(&loop, nullptr);
        auto t = std::make_shared<libuv::task>([] {});
        for (auto _ : state) {
            lp.post_task(t);
        }
    }
    uv_loop_close(&loop);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(repost_waiting_task);

void post_fresh_task_to_running_loop(benchmark::State &state) {
    uv_loop_t loop;
    uv_loop_init(&loop);
    {
        libuv::looper lp(&loop, nullptr);
        lp.start();
        std::function<void()> nothing = [] {};
        for (auto _ : state) {
            lp.post(nothing);
        }
        lp.shutdown(10000);
    }
    uv_loop_close(&loop);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(post_fresh_task_to_running_loop);

void reference_mutex_deque_push(benchmark::State &state) {
    std::mutex lock;
    std::deque<std::shared_ptr<libuv::task>> queue;
    auto t = std::make_shared<libuv::task>([] {});
    for (auto _ : state) {
        const std::lock_guard guard(lock);
        queue.push_back(t);
        if (queue.size() > 64) {
            queue.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(reference_mutex_deque_push);

}  // namespace
