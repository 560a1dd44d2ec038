#pragma once

// The EKA2 condition variable, used with an EKA2 mutex: a wait releases the
// mutex and queues the thread by real priority; a signal moves the woken
// thread straight onto the mutex, so that it goes on only once it holds the
// mutex again. Its time-outs are its own: an event type of its own on the
// time base, with the waiting thread's id as the events' user data.

#include <cstdint>
#include <set>

#include "common/intrusive_list.h"
#include "kernel/cp_queue.h"
#include "kernel/semaphore.h"
#include "kernel/waitable.h"

namespace ulmaro::mem {
class ntimer;
}

namespace ulmaro::kernel {

class mutex;
class thread;

class condvar : public waitable {
public:
    static constexpr object_type kind = object_type::condvar;

    condvar(kernel_system *kern, mem::ntimer *timing, kernel_obj *owner, const std::string &name, access_type access);
    ~condvar() override;

    // The running thread releases one hold of the mutex, which it must hold,
    // and waits; with a time-out above 0 it gives up after that many
    // microseconds. False, with nothing changed, for a thread that is not
    // running or does not hold the mutex, or a mutex other than the one bound.
    bool wait(thread *thr, mutex *m, std::int32_t timeout_us);
    // Wakes the top waiter onto the mutex; with nobody waiting the mutex is unbound.
    void signal();
    // Wakes every waiter that is not suspended.
    void broadcast();

    void cancel_wait(thread *thr) override;
    void priority_change(thread *thr) override;
    bool suspend_waiting_thread(thread *thr) override;
    bool unsuspend_waiting_thread(thread *thr) override;
    // The time-out of the thread with that id; under the kernel lock.
    void on_timeout(std::uint64_t thread_id, std::int32_t late);

    // Waiters go on without the mutex; suspended ones stay suspended.
    int destroy() override;
    void do_state(state_archive &archive) override;

    mutex *get_mutex() const { return bound; }
    std::size_t waiting_count() const { return waits.size(); }
    std::size_t timed_count() const { return timed_waiters.size(); }

private:
    void wake_thread(thread *thr);
    void bind(mutex *m);
    void unbind();
    // Forgets the thread's time-out and lets go the open held for it.
    void drop_timeout(thread *thr);

    cp_queue<thread *, thread_priority_less_comparator> waits;
    common::intrusive_list<thread> suspended;
    // Held open while bound, so that it cannot go away under the waiters.
    mutex *bound = nullptr;
    mem::ntimer *timing;
    std::int32_t timeout_event = -1;
    // Threads with an armed time-out, each held open until it is dropped.
    std::set<thread *> timed_waiters;
};

}  // namespace ulmaro::kernel
