/*
 * Keeps one flag under a mutex, with a condition variable to sleep on; the waiter that sees the
 * flag set clears it before unlocking, so one set never releases two.
 */
#include "common/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ulmaro::common {

struct event::state {
    bool is_set = false;
    std::condition_variable cv;
    std::mutex mutex;
};

event::event()
    : state_(std::make_unique<state>()) {
}

event::~event() = default;

void event::set() {
    const std::lock_guard lock(state_->mutex);
    if (!state_->is_set) {
        state_->is_set = true;
        state_->cv.notify_one();
    }
}

void event::wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->is_set; });
    state_->is_set = false;
}

bool event::wait_for(std::uint64_t timeout_us) {
    // Fixed before the lock is taken, so time spent on the mutex or on spurious wakeups counts
    // towards the timeout. A timeout of 0 still takes a pending set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_until(lock, deadline, [this] { return state_->is_set; })) {
        return false;
    }
    state_->is_set = false;
    return true;
}

void event::reset() {
    const std::lock_guard lock(state_->mutex);
    state_->is_set = false;
}

} // namespace ulmaro::common
