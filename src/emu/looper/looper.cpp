#include "looper/looper.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "looper/stream_write.h"

namespace ulmaro::libuv {

namespace {

// A loop of the library's own rather than libuv's default one: every copy of this code in the
// process (the core and a host that links it too) would otherwise share that loop, and one
// copy's handles would keep another's unload waiting.
uv_loop_t *own_loop() {
    static uv_loop_t loop;
    uv_loop_init(&loop);
    return &loop;
}

void on_handle_closed(uv_handle_t *handle) {
    std::free(handle);
}

}  // namespace

std::shared_ptr<looper> default_looper = std::make_shared<looper>(own_loop(), nullptr);

uv_handle_t *allocate_handle(uv_handle_type type) {
    const std::size_t size = uv_handle_size(type);
    void *memory = std::calloc(1, size);
    return static_cast<uv_handle_t *>(memory);
}

void free_handle(uv_handle_t *handle) {
    std::free(handle);
}

void close_and_free(uv_handle_t *handle) {
    if (!handle) {
        return;
    }
    handle->data = nullptr;
    if (uv_is_closing(handle)) {
        return;
    }
    uv_close(handle, on_handle_closed);
}

looper::looper(uv_loop_t *loop, std::function<void()> start_callback)
    : start_callback(std::move(start_callback))
    , state(std::make_shared<shared_state>()) {
    state->loop = loop;
    shared_state *s = state.get();
    const auto make = [&](uv_async_cb cb) {
        auto *handle = reinterpret_cast<uv_async_t *>(allocate_handle(UV_ASYNC));
        uv_async_init(loop, handle, cb);
        handle->data = s;
        return handle;
    };
    state->stop_async = make([](uv_async_t *h) {
        if (h->data) {
            uv_stop(static_cast<shared_state *>(h->data)->loop);
        }
    });
    state->task_async = make([](uv_async_t *h) {
        if (h->data) {
            run_queued_tasks(*static_cast<shared_state *>(h->data));
        }
    });
    state->close_async = make([](uv_async_t *h) {
        if (h->data) {
            close_handles(*static_cast<shared_state *>(h->data));
        }
    });
}

bool looper::on_loop_thread() const {
    return running() && loop_thread->get_id() == std::this_thread::get_id();
}

looper::~looper() {
    if (on_loop_thread()) {
        // Ended by a task of its own: close the handles here (this is the loop thread) and let
        // the thread unwind on its own share of the state.
        state->should_stop.exchange(true);
        close_handles(*state);
        loop_thread->detach();
    } else if (running()) {
        uv_async_send(state->close_async);
        state->should_stop.exchange(true);
        loop_thread->join();
    } else {
        close_handles(*state);
        finish_closing_connections(*state);
        // Bounded: a handle a user left open must not hold the caller here for ever.
        for (int i = 0; i < 64 && uv_run(state->loop, UV_RUN_NOWAIT) != 0; ++i) {
        }
    }
    std::deque<std::shared_ptr<task>> dropped;
    {
        const std::lock_guard guard(state->tasks_lock);
        dropped.swap(state->tasks);
        state->queued_tasks.clear();
    }
}

void looper::close_handles(shared_state &s) {
    // Nothing sends what closing connections hold once the loop ends: it goes to their host
    // sockets first, as far as they take it in a short while.
    s.ending.exchange(true);
    end_closing_connections(s.loop);
    for (uv_async_t *handle : {s.stop_async, s.task_async, s.close_async}) {
        uv_handle_t *h = reinterpret_cast<uv_handle_t *>(handle);
        if (!uv_is_closing(h)) {
            h->data = nullptr;
            uv_close(h, on_handle_closed);
        }
    }
    uv_stop(s.loop);
}

void looper::run_loop(shared_state &s, const std::function<void()> &start_callback) {
    // A write to a socket the peer has closed raises SIGPIPE in the writing thread; every
    // host socket write runs here, so blocking it here leaves the process alone and the
    // write reports EPIPE instead.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    if (start_callback) {
        start_callback();
    }
    while (uv_run(s.loop, UV_RUN_DEFAULT) == 0 && !s.should_stop.load()) {
        timespec wait{0, 5000};
        timespec left{};
        while (nanosleep(&wait, &left) != 0) {
            wait = left;
        }
    }
    finish_closing_connections(s);
}

void looper::finish_closing_connections(shared_state &s) {
    if (!s.ending.load()) {
        return;
    }
    // Each closing connection's own deadline bounds this; its timer wakes the loop.
    while (closing_connections(s.loop) > 0) {
        uv_run(s.loop, UV_RUN_ONCE);
    }
    uv_run(s.loop, UV_RUN_NOWAIT);
}

void looper::run_queued_tasks(shared_state &s) {
    std::unique_lock guard(s.tasks_lock);
    std::size_t n = s.tasks.size();
    // The queue can empty under a task (its looper ended) and a stop ends the batch.
    while (n > 0 && !s.tasks.empty() && !s.should_stop.load()) {
        std::shared_ptr<task> current = std::move(s.tasks.front());
        s.tasks.pop_front();
        s.queued_tasks.erase(current.get());
        guard.unlock();
        {
            // A copy: the task may be posted again, or rebuilt, while it runs.
            std::function<void()> func = current->func;
            func();
        }
        current.reset();
        guard.lock();
        --n;
    }
}

void looper::start() {
    if (on_loop_thread()) {
        return;
    }
    if (running()) {
        stop();
    }
    while (state->threads.load() != 0) {
        std::this_thread::yield();
    }
    state->should_stop.exchange(false);
    state->threads.fetch_add(1);
    loop_thread.emplace([s = state, callback = start_callback] {
        run_loop(*s, callback);
        s->threads.fetch_sub(1);
    });
}

void looper::stop() {
    if (!running()) {
        return;
    }
    state->should_stop.exchange(true);
    if (on_loop_thread()) {
        // The thread cannot join itself: it leaves the loop once the running task returns.
        uv_stop(state->loop);
        loop_thread->detach();
        return;
    }
    uv_async_send(state->stop_async);
    loop_thread->join();
}

void looper::queue_task(shared_state &s, std::shared_ptr<task> work) {
    if (!work) {
        return;
    }
    const std::lock_guard guard(s.tasks_lock);
    if (s.queued_tasks.contains(work.get())) {
        return;
    }
    s.queued_tasks.insert(work.get());
    s.tasks.push_back(std::move(work));
    uv_async_send(s.task_async);
}

void looper::post_task(std::shared_ptr<task> work) {
    queue_task(*state, std::move(work));
}

void looper::post(const std::function<void()> &func) {
    post_task(std::make_shared<task>(func));
}

namespace {

// Set by a task on the loop thread, waited for by the thread that posted it.
struct latch {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    void set() {
        const std::lock_guard guard(m);
        done = true;
        cv.notify_all();
    }
    bool wait(std::uint32_t timeout_ms) {
        std::unique_lock guard(m);
        return cv.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return done; });
    }
};

}  // namespace

void looper::shutdown(std::uint32_t timeout_ms) {
    if (!running()) {
        return;
    }
    drain(timeout_ms);
    // Once the thread is stopped nothing would send what closing connections hold. (A task of
    // the loop's own cannot wait for the loop: it stops it at once.)
    if (!on_loop_thread()) {
        const std::shared_ptr<shared_state> s = state;
        post([s] { end_closing_connections(s->loop); });
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(closing_hand_over_limit_ms + 1000);
        while (closing_connections(s->loop) > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        drain(timeout_ms);
    }
    stop();
}

bool looper::drain(std::uint32_t timeout_ms) {
    if (!running() || on_loop_thread()) {
        return true;
    }
    // A task posted by a task runs in a later batch, that is after the close callbacks of the
    // turn in which the first one ran.
    auto flag = std::make_shared<latch>();
    post([s = state, flag] { queue_task(*s, std::make_shared<task>([flag] { flag->set(); })); });
    return flag->wait(timeout_ms);
}

}  // namespace ulmaro::libuv
