#pragma once

// A kernel object guest threads wait on (semaphores, mutexes, condition
// variables): a waiting thread names it as its wait object, and the thread's
// time-outs, priority changes and suspension reach it through these hooks.

#include "kernel/kernel_obj.h"

namespace ulmaro::kernel {

class thread;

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
