#pragma once

// A counting semaphore for host threads. A negative count is the number of waiters.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ulmaro::common {

class semaphore {
public:
    explicit semaphore(int initial_count);

    // Adds n to the count, waking one waiter per unit while there are waiters.
    void notify(int n);
    // Takes one unit, blocking while there is none. timeout_us 0 waits forever. Returns true
    // when the wait timed out (the unit is then given back), false when a unit was taken.
    bool wait(std::uint64_t timeout_us);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
    // Wake-ups handed out by notify and not yet taken, so spurious wake-ups are told apart.
    int wakeups_ = 0;
};

} // namespace ulmaro::common
