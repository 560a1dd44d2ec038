#pragma once

// The EKA2 mutex: recursive, waiters ordered by real priority, ownership
// handed straight to the thread it wakes, with the next thread in line kept
// in a pending list that is served before any waiter. No priority
// inheritance. A waiting thread leaves the ready queues; it runs again only
// once it holds the mutex (or its wait timed out, or the mutex is gone).

#include <cstdint>

#include "common/intrusive_list.h"
#include "kernel/cp_queue.h"
#include "kernel/semaphore.h"
#include "kernel/waitable.h"

namespace ulmaro::mem {
class ntimer;
}

namespace ulmaro::kernel {

class thread;

class mutex : public waitable {
public:
    static constexpr object_type kind = object_type::mutex;

    // With `init_locked` the current thread takes the mutex at once.
    mutex(kernel_system *kern, mem::ntimer *timing, kernel_obj *owner, const std::string &name, bool init_locked,
        access_type access);

    void wait(thread *thr);
    // Takes the mutex only when that needs no waiting.
    bool try_wait(thread *thr);
    // `wait` for the current thread, with a time-out when it has to wait.
    void wait_for(std::uint32_t timeout_us);
    // Releases one hold of the calling thread; false (and nothing changes)
    // when it does not hold the mutex.
    bool signal(thread *caller);
    // The holder ended: every hold it kept is released at once, and the mutex goes on as a
    // signal would give it on. Nothing for another thread.
    void release_by_dead_holder(thread *dead);
    // Waiting and suspended threads; pending ones are not counted.
    int waiter_count() const { return static_cast<int>(waits.size()) + suspended_count; }

    void cancel_wait(thread *thr) override;
    void priority_change(thread *thr) override;
    bool suspend_waiting_thread(thread *thr) override;
    bool unsuspend_waiting_thread(thread *thr) override;
    // For a thread already off the ready queues (a condition variable's waiter).
    void add_suspended_waiter(thread *thr);

    int destroy() override;
    void do_state(state_archive &archive) override;

    thread *get_holder() const { return holder; }
    std::int32_t get_hold_count() const { return hold_count; }
    bool is_pending(const thread *thr) const;
    std::size_t pending_count() const { return pending.size(); }

private:
    // The thread becomes the holder and runs again.
    void hand_to(thread *thr);
    // The top waiter becomes the next in line; with the mutex free it takes it.
    void make_top_waiter_pending();
    void add_pending(thread *thr);

    std::int32_t hold_count = 0;
    thread *holder = nullptr;
    cp_queue<thread *, thread_priority_less_comparator> waits;
    common::intrusive_list<thread> pending;
    common::intrusive_list<thread> suspended;
    std::int32_t suspended_count = 0;
};

}  // namespace ulmaro::kernel
