#pragma once

// One host thread driving a libuv loop. Code on other threads never touches a libuv handle:
// it wraps the work in a task and posts it, and the loop thread runs the tasks in posting
// order between the callbacks of the handles they armed. A task may be posted again and
// again; while it waits in the queue a second post adds nothing.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <uv.h>

namespace ulmaro::libuv {

class task {
public:
    explicit task(std::function<void()> func)
        : func(std::move(func)) {}

    std::function<void()> func;
};

class looper {
public:
    // The loop is borrowed and never closed. The start callback (which may be empty) runs
    // first on every new loop thread.
    looper(uv_loop_t *loop, std::function<void()> start_callback);
    ~looper();
    looper(const looper &) = delete;
    looper &operator=(const looper &) = delete;

    // Starts the loop thread; a running one is stopped and joined first.
    void start();
    // Stops the loop thread and joins it; the queue and the handles stay for a later start.
    void stop();
    // Queues the task unless it is already waiting and wakes the loop. Any thread.
    void post_task(std::shared_ptr<task> work);
    void post(const std::function<void()> &func);

    // Runs every task posted before the call, ends the closing connections (see
    // end_closing_connections), then stops the thread. For shutting a process down: no thread
    // is left for static destruction to join. Waits at most `timeout_ms` for the queue to drain,
    // and the hand-over limit and a second for the connections.
    void shutdown(std::uint32_t timeout_ms = 1000);
    // Waits until the loop has run every task posted before the call and then turned once
    // more, so that the callbacks libuv delivers for handles those tasks closed have run too.
    // For whoever is about to free what such callbacks reach (a kernel whose lock they take).
    // Returns at once when the loop is not running or this is its thread; false when
    // `timeout_ms` passed first.
    bool drain(std::uint32_t timeout_ms = 1000);

    bool running() const { return loop_thread.has_value() && loop_thread->joinable(); }
    uv_loop_t *get_loop() const { return state->loop; }

    std::function<void()> start_callback;
    // Present once started: users take it to mean the looper was started.
    std::optional<std::thread> loop_thread;

private:
    // What the loop thread works on. The thread holds a share of it, so that a looper ended
    // by a task on its own thread (the thread cannot join itself) leaves the running task,
    // the queue and the handles valid until the thread has unwound.
    struct shared_state {
        uv_loop_t *loop = nullptr;
        uv_async_t *stop_async = nullptr;
        uv_async_t *task_async = nullptr;
        uv_async_t *close_async = nullptr;
        std::deque<std::shared_ptr<task>> tasks;
        std::unordered_set<task *> queued_tasks;
        std::mutex tasks_lock;
        std::atomic<bool> should_stop{false};
        // Set once the loop ends for good: the thread then turns it until the closing
        // connections are done.
        std::atomic<bool> ending{false};
        // Loop threads not yet unwound: a thread that stopped itself is detached and may
        // still be leaving the loop when the next start comes.
        std::atomic<int> threads{0};
    };

    static void run_loop(shared_state &s, const std::function<void()> &start_callback);
    static void run_queued_tasks(shared_state &s);
    static void queue_task(shared_state &s, std::shared_ptr<task> work);
    static void close_handles(shared_state &s);
    static void finish_closing_connections(shared_state &s);
    bool on_loop_thread() const;

    std::shared_ptr<shared_state> state;
};

// The process-wide looper over libuv's default loop; not started until a user needs it.
extern std::shared_ptr<looper> default_looper;

// Closes a handle whose memory came from allocate_handle: its user data is cleared first, so
// no callback that libuv still delivers while it closes can reach the object it named, and
// the close callback frees the memory. Loop thread only.
void close_and_free(uv_handle_t *handle);
// Zeroed memory for a handle of the type, to be freed by close_and_free (or free_handle when
// it was never initialised).
uv_handle_t *allocate_handle(uv_handle_type type);
void free_handle(uv_handle_t *handle);

}  // namespace ulmaro::libuv
