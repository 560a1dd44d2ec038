/*
 * Implements counted waiting for the legacy semaphore and mutex. A wait takes a unit from
 * sync_count or queues the thread; a signal returns units and wakes queued threads. While the
 * count is negative, its size is the number of threads in the waiting list, and every path that
 * links or unlinks a waiter must keep that true. Threads suspended during a wait move to a second
 * list and are not counted. The mutex adds a holder and a nesting depth on top.
 */
#include "kernel/legacy/sync_object.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread_scheduler.h"

namespace ulmaro::kernel::legacy {

sync_object_base::sync_object_base(kernel_system *kern, const std::string &name, std::int32_t initial_count,
    access_type access)
    : waitable(kern, name, kern->current_process(), access)
    , sync_count(initial_count) {}

void sync_object_base::wait(thread_state state) {
    thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    // From a count of 1, the first wait leaves 0 and goes on; the second leaves -1 and blocks.
    if (--sync_count >= 0) {
        return;
    }
    // New waiters enter at the front and are served from the back, which gives first come, first
    // served.
    waiting.push_front(thr->legacy_wait_link);
    kern->get_thread_scheduler()->suspend(thr);
    thr->set_state(state);
    thr->set_wait_object(this);
}

void sync_object_base::wake(thread *thr) {
    thr->set_wait_object(nullptr);
    kern->get_thread_scheduler()->resume(thr);
    // Lets the derived class record who got the unit; the mutex makes the thread its holder here.
    served(thr);
}

void sync_object_base::served(thread *) {}

void sync_object_base::signal(std::int32_t count) {
    // As the EKA2 semaphore's: a unit wakes the oldest waiter only while the count is negative,
    // and the rest are added at once.
    while (count > 0 && sync_count < 0) {
        sync_count++;
        count--;
        if (thread *oldest = waiting.back()) {
            oldest->legacy_wait_link.unlink();
            wake(oldest);
        }
    }
    // With one waiter and a count of -1, signal(3) wakes it, brings the count to 0 and adds the
    // other two units, ending at 2.
    sync_count = saturating_add(sync_count, count);
}

bool sync_object_base::suspend_waiting(thread *thr, thread_state state) {
    const thread_state current = thr->current_state();
    if (current != thread_state::wait_semaphore && current != thread_state::wait_mutex) {
        LOG_ERROR(kernel, "Calling sync object to suspend a thread that's not waiting");
        return false;
    }
    thr->legacy_wait_link.unlink();
    // The thread no longer waits for a unit, so its claim is returned and a signal cannot pick it
    // while suspended.
    sync_count++;
    suspended.push_front(thr->suspend_link);
    thr->set_state(state);
    return true;
}

bool sync_object_base::unsuspend_waiting(thread *thr, thread_state state) {
    const thread_state current = thr->current_state();
    if (current != thread_state::wait_mutex_suspended && current != thread_state::wait_semaphore_suspended) {
        LOG_ERROR(kernel, "Calling sync object to unsuspended a thread that's not suspended");
        return false;
    }
    if (!thr->suspend_link.linked()) {
        LOG_ERROR(kernel, "Thread given is not found in suspended");
        return false;
    }
    thr->suspend_link.unlink();
    thr->set_state(state);
    // Claims a unit afresh, since suspending gave the old claim back. If one became free meanwhile
    // the thread is woken at once; otherwise it queues as the newest waiter, losing its earlier
    // place.
    if (--sync_count >= 0) {
        wake(thr);
        return true;
    }
    waiting.push_front(thr->legacy_wait_link);
    return true;
}

void sync_object_base::cancel_wait(thread *thr) {
    if (thr->legacy_wait_link.linked()) {
        thr->legacy_wait_link.unlink();
        sync_count++;
    } else if (thr->suspend_link.linked()) {
        // No count change here: suspend_waiting already returned this thread's claim.
        thr->suspend_link.unlink();
    }
    thr->set_wait_object(nullptr);
}

void sync_object_base::priority_change(thread *) {}

// Empties both lists before the object goes, so that no thread keeps a link or wait pointer to it.
// Waiting threads are resumed; suspended ones only change to the plain waiting state.
int sync_object_base::destroy() {
    while (thread *thr = waiting.back()) {
        thr->legacy_wait_link.unlink();
        thr->set_wait_object(nullptr);
        kern->get_thread_scheduler()->resume(thr);
    }
    while (thread *thr = suspended.back()) {
        thr->suspend_link.unlink();
        thr->set_wait_object(nullptr);
        thr->set_state(thread_state::waiting);
    }
    return kernel_obj::destroy();
}

void sync_object_base::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    // These are raw pointers, so a saved state fits only while the linked objects stay at the same
    // addresses.
    archive.link(waiting.head());
    archive.link(suspended.head());
    archive.raw(sync_count);
}

semaphore::semaphore(kernel_system *kern, const std::string &name, std::int32_t initial_count, access_type access)
    : sync_object_base(kern, name, initial_count, access) {
    obj_type = kind;
}

bool semaphore::suspend_waiting_thread(thread *thr) {
    return suspend_waiting(thr, thread_state::wait_semaphore_suspended);
}

bool semaphore::unsuspend_waiting_thread(thread *thr) {
    return unsuspend_waiting(thr, thread_state::wait_semaphore);
}

mutex::mutex(kernel_system *kern, const std::string &name, access_type access)
    : sync_object_base(kern, name, 1, access) {
    obj_type = kind;
}

void mutex::wait() {
    thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    if (holder == thr) {
        // A nested wait only deepens the hold; sync_count is untouched, so one final signal
        // returns one unit.
        hold_count++;
        return;
    }
    if (!holder) {
        // A free mutex has its unit available, so the base wait below returns without blocking.
        // When another thread holds it, the caller queues and becomes holder later, through
        // served.
        holder = thr;
        hold_count = 1;
    }
    sync_object_base::wait(thread_state::wait_mutex);
}

void mutex::signal() {
    thread *thr = kern->current_thread();
    if (!thr || thr != holder) {
        LOG_ERROR(kernel, "Calling signal with the caller not being the holder");
        return;
    }
    if (--hold_count > 0) {
        return;
    }
    // Cleared before the base signal, which may name a new holder through served; clearing
    // afterwards would erase it.
    holder = nullptr;
    hold_count = 0;
    sync_object_base::signal(1);
}

// Frees the mutex however deeply the dead thread held it, and passes it to the oldest waiter if
// there is one.
void mutex::release_by_dead_holder(thread *dead) {
    if (!holder || holder != dead) {
        return;
    }
    holder = nullptr;
    hold_count = 0;
    sync_object_base::signal(1);
}

void mutex::served(thread *thr) {
    holder = thr;
    hold_count = 1;
}

bool mutex::suspend_waiting_thread(thread *thr) {
    return suspend_waiting(thr, thread_state::wait_mutex_suspended);
}

bool mutex::unsuspend_waiting_thread(thread *thr) {
    return unsuspend_waiting(thr, thread_state::wait_mutex);
}

int mutex::destroy() {
    holder = nullptr;
    hold_count = 0;
    return sync_object_base::destroy();
}

void mutex::do_state(state_archive &archive) {
    sync_object_base::do_state(archive);
    archive.raw(holder);
    archive.raw(hold_count);
}

}  // namespace ulmaro::kernel::legacy
