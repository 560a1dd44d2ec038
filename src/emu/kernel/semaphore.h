#pragma once

// The EKA2 counting semaphore: waits lower the count and queue the thread by
// real priority when it goes below 0; signals raise it and wake the top
// waiter. Every thread owns one as its request semaphore.

#include <cstdint>

#include "common/intrusive_list.h"
#include "kernel/cp_queue.h"
#include "kernel/thread.h"
#include "kernel/waitable.h"

namespace ulmaro::kernel {

// Orders waiters so that the highest real priority is on top.
struct thread_priority_less_comparator {
    bool operator()(const thread *a, const thread *b) const { return a->get_real_priority() < b->get_real_priority(); }
};

class semaphore : public waitable {
public:
    static constexpr object_type kind = object_type::semaphore;

    semaphore(kernel_system *kern, kernel_obj *owner, const std::string &name, std::int32_t initial_count,
        access_type access);

    // For the kernel's current thread; a timeout of 0 waits for ever.
    void wait(std::int32_t timeout_us = 0);
    void signal(std::int32_t count);
    std::int32_t count() const { return sema_count; }
    // How many threads wait (suspended waiters included).
    std::size_t waiting_count() const { return waits.size() + suspended.size(); }

    void cancel_wait(thread *thr) override;
    void priority_change(thread *thr) override;
    bool suspend_waiting_thread(thread *thr) override;
    bool unsuspend_waiting_thread(thread *thr) override;

    int destroy() override;
    void do_state(state_archive &archive) override;

private:
    // Takes a woken waiter out of its wait and makes it ready.
    void wake(thread *thr);

    std::int32_t sema_count;
    cp_queue<thread *, thread_priority_less_comparator> waits;
    common::intrusive_list<thread> suspended;
};

}  // namespace ulmaro::kernel
