#pragma once

// A fixed pool of worker threads with one FIFO queue of tasks. A loop over an index range is
// cut into contiguous blocks, one task each, so that the workers share it without a task per
// index; every block has a future that carries its end (or the exception that ended it). The
// destructor waits for the queued and running tasks and joins the threads.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ulmaro::common {

// The [begin, end) index ranges of a loop over n indices cut into min(n, blocks) blocks: each
// n / b long, the first n mod b one longer. None for n = 0.
std::vector<std::pair<std::size_t, std::size_t>> loop_blocks(std::size_t n, std::size_t blocks);

class thread_pool {
public:
    // 0 threads means the host's hardware thread count, or 4 when it reports none.
    explicit thread_pool(std::size_t threads = 0);
    ~thread_pool();
    thread_pool(const thread_pool &) = delete;
    thread_pool &operator=(const thread_pool &) = delete;

    std::size_t thread_count() const { return workers_.size(); }

    // One task; its future holds the exception it raised, if any.
    std::future<void> submit(std::function<void()> task);

    // Calls body(i) for i in [0, n), cut into blocks of the pool's thread count (or the given
    // count); an exception ends its block and stays in that block's future.
    template <typename Body>
    std::vector<std::future<void>> submit_loop(std::size_t n, Body body, std::size_t blocks = 0) {
        std::vector<std::future<void>> futures;
        for (const auto &block : loop_blocks(n, blocks ? blocks : thread_count())) {
            futures.push_back(submit([body, first = block.first, last = block.second]() {
                for (std::size_t i = first; i < last; i++) {
                    body(i);
                }
            }));
        }
        return futures;
    }

    // Waits until no task is queued or running.
    void wait();

private:
    void run(std::stop_token stop);

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::packaged_task<void()>> queue_;
    std::size_t running_ = 0;
    std::vector<std::jthread> workers_;
};

} // namespace ulmaro::common
