#pragma once

// A kernel object guest threads wait on (semaphores, mutexes, condition
// variables): a waiting thread names it as its wait object, and the thread's
// time-outs, priority changes and suspension reach it through these hooks.

#include <cstdint>

#include "kernel/kernel_obj.h"

namespace ulmaro::kernel {

class thread;

// A count of a semaphore raised by n (n >= 0): past the largest count it stays there, since a
// guest may signal any number of units.
inline std::int32_t saturating_add(std::int32_t count, std::int32_t n) {
    const std::int64_t sum = std::int64_t{count} + n;
    return sum > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(sum);
}

class waitable : public kernel_obj {
public:
    using kernel_obj::kernel_obj;

    // Takes the thread out of the object's queues (a time-out or the end of the thread).
    virtual void cancel_wait(thread *thr) = 0;
    // The thread's real priority changed while it waits.
    virtual void priority_change(thread *thr) = 0;
    // Moves a waiter to the suspended waiters and back; false when the
    // thread is not waiting (or not suspended) here.
    virtual bool suspend_waiting_thread(thread *thr) = 0;
    virtual bool unsuspend_waiting_thread(thread *thr) = 0;
};

}  // namespace ulmaro::kernel
