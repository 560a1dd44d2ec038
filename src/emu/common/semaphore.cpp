/*
 * Blocks and wakes host threads under one mutex; wait takes its unit before it sleeps, so notify
 * can tell from the count whether a wake-up is owed.
 */
#include "common/semaphore.h"

#include <chrono>

namespace ulmaro::common {

semaphore::semaphore(int initial_count)
    : count_(initial_count) {
}

void semaphore::notify(int n) {
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < n; i++) {
        count_++;
        // From -2, notify(3) steps through -1, 0 and 1: two wake-ups, and the last unit stays in
        // the count.
        if (count_ <= 0) {
            wakeups_++;
            cv_.notify_one();
        }
    }
}

bool semaphore::wait(std::uint64_t timeout_us) {
    std::unique_lock lock(mutex_);
    count_--;
    if (count_ >= 0) {
        return false;
    }
    const auto woken = [this] { return wakeups_ > 0; };
    if (timeout_us == 0) {
        cv_.wait(lock, woken);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
        if (!cv_.wait_until(lock, deadline, woken)) {
            count_++;
            return true;
        }
    }
    wakeups_--;
    return false;
}

} // namespace ulmaro::common
