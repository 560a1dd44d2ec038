/*
 * Moves waiting threads between a heap of active waiters, a list of suspended ones and the bound
 * mutex. The thread's state tells which of the two holds it: wait_condvar means the heap,
 * wait_condvar_suspended the list, and the code that takes a given thread out relies on that. A
 * wait binds the mutex and may arm a time-out; signal, broadcast and the time-out all end in
 * wake_thread, which hands the thread over to the mutex. The binding outlasts the last waiter: it
 * ends at a signal that finds nobody, or at destroy.
 */
#include "kernel/condvar.h"

#include <mutex>
#include <string>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/mutex.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "mem/ntimer.h"

namespace ulmaro::kernel {

condvar::condvar(kernel_system *kern, mem::ntimer *timing, kernel_obj *owner, const std::string &name,
    access_type access)
    : waitable(kern, name, owner, access)
    , timing(timing) {
    obj_type = kind;
    // The callback finds the object again by id under the kernel lock, so a
    // time-out that fires as the object goes away reaches nothing.
    const std::uint64_t id = unique_id();
    timeout_event = timing->define_event_type("CondVar" + std::to_string(id) + "TimeoutEvt",
        [kern, id](std::uint64_t thread_id, std::int32_t late) {
            std::lock_guard guard(kern->lock());
            if (condvar *self = kern->get_by_uid<condvar>(id)) {
                self->on_timeout(thread_id, late);
            }
        }, true);
}

condvar::~condvar() {
    timing->drop_event_type(timeout_event);
}

void condvar::bind(mutex *m) {
    bound = m;
    m->add_ref();
}

void condvar::unbind() {
    if (mutex *m = bound) {
        bound = nullptr;
        m->release_ref();
    }
}

bool condvar::wait(thread *thr, mutex *m, std::int32_t timeout_us) {
    if (thr->current_state() != thread_state::running) {
        LOG_ERROR(kernel, "Calling condvar wait in an abnormal state (not running!");
        return false;
    }
    if (bound && bound != m) {
        LOG_ERROR(kernel, "Calling wait on an already waited condvar with different mutex!");
        return false;
    }
    // Releasing a hold of another thread would let two threads into the mutex.
    if (m->get_holder() != thr) {
        LOG_ERROR(kernel, "Calling condvar wait without holding the mutex");
        return false;
    }
    if (!bound) {
        bind(m);
    }
    m->signal(thr);
    kern->get_thread_scheduler()->suspend(thr);
    thr->set_state(thread_state::wait_condvar);
    thr->set_wait_object(this);
    if (timeout_us > 0) {
        // The set insert guards the reference, so a thread is held once however often it is added.
        // A time-out of zero or below arms nothing, and the thread then waits until something else
        // ends the wait.
        if (timed_waiters.insert(thr).second) {
            thr->add_ref();
        }
        timing->add_event(static_cast<std::uint64_t>(timeout_us), timeout_event, thr->unique_id());
    }
    waits.push(thr);
    return true;
}

void condvar::drop_timeout(thread *thr) {
    // Only a successful erase leads to the release, so a repeated call for the same thread cannot
    // give back a reference twice.
    if (timed_waiters.erase(thr) == 0) {
        return;
    }
    timing->cancel_event(timeout_event, thr->unique_id());
    thr->release_ref();
}

void condvar::wake_thread(thread *thr) {
    thr->set_wait_object(nullptr);
    timing->cancel_event(timeout_event, thr->unique_id());
    // A suspended thread must not be resumed here, so it joins the mutex's suspended waiters
    // instead of its ordinary queue.
    if (thr->current_state() == thread_state::wait_condvar_suspended) {
        bound->add_suspended_waiter(thr);
    } else {
        kern->get_thread_scheduler()->resume(thr);
        bound->wait(thr);
    }
    // Last: the open held for the time-out may be the thread's last one.
    drop_timeout(thr);
}

void condvar::signal() {
    if (!waits.empty()) {
        wake_thread(waits.pop());
        return;
    }
    // Reached only without active waiters. Threads are suspended onto the front of the list, so
    // the back is the one suspended longest.
    if (thread *thr = suspended.back()) {
        thr->suspend_link.unlink();
        wake_thread(thr);
        return;
    }
    unbind();
}

void condvar::broadcast() {
    // Tests the heap, not the suspended list: while it has a member, each signal pops one and
    // returns before it can reach the suspended threads or the unbind.
    while (!waits.empty()) {
        signal();
    }
}

void condvar::on_timeout(std::uint64_t thread_id, std::int32_t) {
    thread *thr = kern->get_by_uid<thread>(thread_id);
    if (!thr) {
        LOG_ERROR(kernel, "Thread with id {} hit timeout on condvar, but disappear magically!", thread_id);
        return;
    }
    // The wait object is cleared on every wake, so a mismatch means this wait has already ended
    // and the late event must not wake the thread again.
    if (thr->get_wait_object() != this) {
        return;
    }
    if (thr->current_state() == thread_state::wait_condvar_suspended) {
        thr->suspend_link.unlink();
    } else {
        waits.remove(thr);
    }
    thr->return_timed_out();
    wake_thread(thr);
}

// Unlike wake_thread, this neither resumes the thread nor queues it on the mutex, and it leaves
// the thread's state as it was.
void condvar::cancel_wait(thread *thr) {
    if (thr->current_state() == thread_state::wait_condvar_suspended) {
        thr->suspend_link.unlink();
    } else {
        waits.remove(thr);
    }
    thr->set_wait_object(nullptr);
    drop_timeout(thr);
}

void condvar::priority_change(thread *) {
    // A priority changed in place can break the heap order, so the whole heap is rebuilt. The
    // suspended list is not sorted and needs nothing.
    waits.resort();
}

bool condvar::suspend_waiting_thread(thread *thr) {
    waits.remove(thr);
    suspended.push_front(thr->suspend_link);
    thr->set_state(thread_state::wait_condvar_suspended);
    return true;
}

bool condvar::unsuspend_waiting_thread(thread *thr) {
    thr->suspend_link.unlink();
    waits.push(thr);
    thr->set_state(thread_state::wait_condvar);
    return true;
}

int condvar::destroy() {
    thread_scheduler *scheduler = kern->get_thread_scheduler();
    while (!waits.empty()) {
        thread *thr = waits.pop();
        thr->set_wait_object(nullptr);
        scheduler->resume(thr);
        drop_timeout(thr);
    }
    // Suspended waiters stay suspended, no longer waiting on anything.
    while (thread *thr = suspended.back()) {
        thr->suspend_link.unlink();
        thr->set_wait_object(nullptr);
        thr->set_state(thread_state::waiting);
        drop_timeout(thr);
    }
    // Walks a copy, because drop_timeout erases from the set and would invalidate the iterator in
    // use.
    for (thread *thr : std::set<thread *>(timed_waiters)) {
        drop_timeout(thr);
    }
    unbind();
    return kernel_obj::destroy();
}

void condvar::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.value(waits.data());
    archive.link(suspended.head());
    archive.raw(bound);
    archive.value(timed_waiters);
}

}  // namespace ulmaro::kernel
