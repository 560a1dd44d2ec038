/*
 * Runs submitted tasks on worker threads that take them in order from a queue under one mutex.
 * Submitting wakes a worker through wake_; the worker that leaves the pool without work signals
 * idle_, on which wait and so the destructor depend.
 */
#include "common/thread_pool.h"

#include <algorithm>

namespace ulmaro::common {

std::vector<std::pair<std::size_t, std::size_t>> loop_blocks(std::size_t n, std::size_t blocks) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (n == 0) {
        return ranges;
    }
    // At least one block avoids dividing by zero, and at most n avoids empty blocks. Ten indices
    // in four blocks give [0,3), [3,6), [6,8) and [8,10).
    const std::size_t b = std::clamp<std::size_t>(blocks, 1, n);
    const std::size_t length = n / b;
    const std::size_t longer = n % b;
    std::size_t at = 0;
    for (std::size_t i = 0; i < b; i++) {
        const std::size_t size = length + (i < longer ? 1 : 0);
        ranges.emplace_back(at, at + size);
        at += size;
    }
    return ranges;
}

thread_pool::thread_pool(std::size_t threads) {
    if (threads == 0) {
        threads = std::thread::hardware_concurrency();
        if (threads == 0) {
            threads = 4;
        }
    }
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; i++) {
        workers_.emplace_back([this](std::stop_token stop) { run(stop); });
    }
}

thread_pool::~thread_pool() {
    wait();
    for (std::jthread &worker : workers_) {
        worker.request_stop();
    }
    {
        // Taken so that no worker misses the stop between its test and its wait.
        std::lock_guard guard(lock_);
    }
    wake_.notify_all();
    // Destroying the jthreads joins them while the mutex and queue they use still exist.
    workers_.clear();
}

std::future<void> thread_pool::submit(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    // The future must be taken before the task is moved into the queue.
    std::future<void> done = packaged.get_future();
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(packaged));
    }
    wake_.notify_one();
    return done;
}

void thread_pool::wait() {
    std::unique_lock guard(lock_);
    // A task must not call this on its own pool: it counts in running_ itself, so the wait would
    // not end.
    idle_.wait(guard, [this] { return queue_.empty() && running_ == 0; });
}

void thread_pool::run(std::stop_token stop) {
    while (true) {
        std::packaged_task<void()> task;
        {
            std::unique_lock guard(lock_);
            // After a stop request this returns the predicate's value, so a worker leaves only
            // once the queue is empty.
            if (!wake_.wait(guard, stop, [this] { return !queue_.empty(); })) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the removal, so wait can't see an empty queue while a
            // taken task is still uncounted.
            running_++;
        }
        // A packaged task keeps any exception in its future.
        task();
        {
            std::lock_guard guard(lock_);
            running_--;
            if (queue_.empty() && running_ == 0) {
                idle_.notify_all();
            }
        }
    }
}

} // namespace ulmaro::common
