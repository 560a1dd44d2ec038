#pragma once

// The EKA1 semaphores and mutexes: a counting semaphore whose waiters are
// served first come, first served, with no priority order, no time-outs and
// no pending list, and the mutex built on it. A thread's request semaphore
// is the EKA2 semaphore also on EKA1.

#include <cstdint>

#include "common/intrusive_list.h"
#include "kernel/thread.h"
#include "kernel/waitable.h"

namespace ulmaro::kernel::legacy {

class sync_object_base : public waitable {
public:
    // Owned by the current process.
    sync_object_base(kernel_system *kern, const std::string &name, std::int32_t initial_count, access_type access);

    std::int32_t count() const { return sync_count; }
    std::size_t waiting_count() const { return waiting.size(); }

    // A thread that ends while it waits, or while it is suspended as a waiter,
    // leaves the object's lists.
    void cancel_wait(thread *thr) override;
    void priority_change(thread *thr) override;

    // Waiters go on as if served; suspended waiters stay suspended.
    int destroy() override;
    void do_state(state_archive &archive) override;

protected:
    // The current thread waits, with the state it gets while queued.
    void wait(thread_state state);
    void signal(std::int32_t count);
    // A suspended waiter hands its unit back, so that a signal serves a
    // thread that can run; unsuspended, it takes one again and goes behind
    // every thread already waiting (or on at once when one is free).
    bool suspend_waiting(thread *thr, thread_state state);
    bool unsuspend_waiting(thread *thr, thread_state state);
    // A waiter got its unit and runs again.
    virtual void served(thread *thr);

private:
    void wake(thread *thr);

    common::intrusive_list<thread> waiting;
    common::intrusive_list<thread> suspended;
    std::int32_t sync_count;
};

class semaphore : public sync_object_base {
public:
    static constexpr object_type kind = object_type::semaphore;

    semaphore(kernel_system *kern, const std::string &name, std::int32_t initial_count, access_type access);

    void wait() { sync_object_base::wait(thread_state::wait_semaphore); }
    void signal_n(std::int32_t count) { signal(count); }

    bool suspend_waiting_thread(thread *thr) override;
    bool unsuspend_waiting_thread(thread *thr) override;
};

class mutex : public sync_object_base {
public:
    static constexpr object_type kind = object_type::mutex;

    mutex(kernel_system *kern, const std::string &name, access_type access);

    // For the current thread; the holder may wait again.
    void wait();
    // For the current thread; a thread that does not hold the mutex changes
    // nothing, so that signals of others cannot let two threads in.
    void signal();
    // The holder ended: the mutex goes to the oldest waiter, or is free. Nothing for another thread.
    void release_by_dead_holder(thread *dead);

    bool suspend_waiting_thread(thread *thr) override;
    bool unsuspend_waiting_thread(thread *thr) override;

    int destroy() override;
    void do_state(state_archive &archive) override;

    thread *get_holder() const { return holder; }
    std::int32_t get_hold_count() const { return hold_count; }

protected:
    void served(thread *thr) override;

private:
    thread *holder = nullptr;
    std::int32_t hold_count = 0;
};

}  // namespace ulmaro::kernel::legacy
