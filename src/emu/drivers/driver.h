#pragma once

// The base of every host driver (graphics and audio): a wait mutex and condition variable under
// which the status words of the driver's requests are written and waited on.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ulmaro::drivers {

// A status word that nobody has answered yet.
inline constexpr std::int32_t status_pending = -100;

class driver {
public:
    virtual ~driver() = default;

    // A blocking loop for a thread dedicated to the driver.
    virtual void run() = 0;
    // Makes every wait of the driver return; never undone.
    virtual void abort() = 0;
    virtual bool is_stopped() const { return false; }
    // Whether a waiter may give up on a pending word: the driver has stopped and nothing it
    // still runs can write the word (it may live on the waiter's stack). Read under the wait
    // mutex.
    virtual bool may_stop_waiting() const { return is_stopped(); }
    // Waits while the word is pending, giving up when the driver has stopped.
    virtual void wait_for(std::int32_t *status);

    // Writes a result into a status word under the wait mutex and wakes every waiter.
    void complete(std::int32_t *status, std::int32_t value);

    std::mutex wait_mutex;
    std::condition_variable wait_cond;
};

} // namespace ulmaro::drivers
