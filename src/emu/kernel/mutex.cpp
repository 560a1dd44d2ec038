/*
 * Passes a recursive lock between threads, keeping blocked ones in one of three places: the
 * priority-sorted `waits`, the `pending` list or the `suspended` list. wait queues a thread; the
 * holder's last signal gives the mutex to the oldest pending thread, or else to the top waiter,
 * and then refills an empty pending list. Suspending, cancelling and priority changes move threads
 * between these places or out of them, and a thread's state and list links must agree with where
 * it is.
 */
#include "kernel/mutex.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"

namespace ulmaro::kernel {

mutex::mutex(kernel_system *kern, mem::ntimer *, kernel_obj *owner, const std::string &name, bool init_locked,
    access_type access)
    : waitable(kern, name, owner, access) {
    obj_type = kind;
    if (init_locked) {
        // With no current thread the mutex starts free, even when a lock was asked for.
        if (thread *current = kern->current_thread()) {
            wait(current);
        }
    }
}

bool mutex::is_pending(const thread *thr) const {
    bool found = false;
    pending.for_each([&](thread *t) { found = found || t == thr; });
    return found;
}

void mutex::hand_to(thread *thr) {
    thr->cancel_wait_timeout();
    thr->set_wait_object(nullptr);
    kern->get_thread_scheduler()->resume(thr);
    holder = thr;
    hold_count = 1;
}

void mutex::add_pending(thread *thr) {
    // New entries go in at the front and signal takes from the back, so pending threads are served
    // in order of arrival.
    pending.push_front(thr->pending_link);
    thr->cancel_wait_timeout();
    thr->set_state(thread_state::mutex_pending);
}

void mutex::make_top_waiter_pending() {
    if (waits.empty()) {
        return;
    }
    thread *next = waits.pop();
    // Nobody holds the mutex to hand it over later: the next in line takes it now.
    if (!holder) {
        hand_to(next);
        return;
    }
    // It stays off the ready queues: its wait returns only once it holds the mutex.
    add_pending(next);
}

void mutex::wait(thread *thr) {
    if (!holder) {
        if (thr->current_state() == thread_state::mutex_pending && thr->pending_link.linked()) {
            thr->pending_link.unlink();
            thr->set_wait_object(nullptr);
            kern->get_thread_scheduler()->resume(thr);
        }
        holder = thr;
        // The count is 0 here, as signal and destroy clear it together with the holder, so this
        // makes it 1.
        hold_count++;
        return;
    }
    if (holder == thr) {
        hold_count++;
        return;
    }
    waits.push(thr);
    kern->get_thread_scheduler()->suspend(thr);
    // Set after the suspend, so that this state stands when wait_for looks for it to decide on a
    // timer.
    thr->set_state(thread_state::wait_mutex);
    thr->set_wait_object(this);
}

bool mutex::try_wait(thread *thr) {
    if (holder && holder != thr) {
        return false;
    }
    // A mutex that is free or already held by thr makes wait return without queueing, so this call
    // cannot block.
    wait(thr);
    return true;
}

void mutex::wait_for(std::uint32_t timeout_us) {
    thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    wait(thr);
    if (thr->current_state() == thread_state::wait_mutex) {
        thr->arm_wait_timeout(timeout_us);
    }
}

bool mutex::signal(thread *caller) {
    if (!holder) {
        LOG_ERROR(kernel, "Signal a mutex that's not held by any thread");
        return false;
    }
    if (caller != holder) {
        LOG_ERROR(kernel, "Calling signal with the caller not being the holder");
        return false;
    }
    if (--hold_count > 0) {
        return true;
    }
    holder = nullptr;
    hold_count = 0;
    // Pending goes before any waiter: with B and C waiting on A, A's last signal gives B the mutex
    // and makes C pending, and B's then picks C even if a higher-priority D has queued since.
    if (thread *next = pending.back()) {
        next->pending_link.unlink();
        hand_to(next);
        if (pending.empty()) {
            make_top_waiter_pending();
        }
        return true;
    }
    if (waits.empty()) {
        return true;
    }
    hand_to(waits.pop());
    // The mutex has a holder again, so this puts the next waiter in the pending list and does not
    // wake it.
    make_top_waiter_pending();
    return true;
}

void mutex::release_by_dead_holder(thread *dead) {
    if (!holder || holder != dead) {
        return;
    }
    // signal frees the mutex only when the count drops to 0; a holder with 3 holds is cut to 1 so
    // that one call is enough.
    hold_count = 1;
    signal(dead);
}

void mutex::cancel_wait(thread *thr) {
    if (thr->pending_link.linked()) {
        thr->pending_link.unlink();
        if (thr->current_state() == thread_state::mutex_pending) {
            thr->set_state(thread_state::ready);
        }
        if (!holder && pending.empty()) {
            make_top_waiter_pending();
        }
    } else if (thr->suspend_link.linked()) {
        thr->suspend_link.unlink();
        // Kept in step by hand, because waiter_count adds it to the size of waits.
        suspended_count--;
    } else {
        waits.remove(thr);
    }
    thr->set_wait_object(nullptr);
}

void mutex::priority_change(thread *thr) {
    switch (thr->current_state()) {
    case thread_state::wait_mutex:
        waits.resort();
        // A waiter whose priority rose is next in line, ahead of the queue.
        if (thr->get_last_priority() < thr->get_real_priority() && waits.remove(thr)) {
            add_pending(thr);
        }
        return;
    case thread_state::mutex_pending:
        if (thr->pending_link.linked() && !waits.empty() &&
            waits.top()->get_real_priority() > thr->get_real_priority()) {
            // Demoted behind a stronger waiter, which is not made pending here; signal finds it on
            // top of waits once pending is empty.
            thr->pending_link.unlink();
            waits.push(thr);
            waits.resort();
            kern->get_thread_scheduler()->suspend(thr);
            thr->set_state(thread_state::wait_mutex);
        }
        return;
    default:
        LOG_ERROR(kernel, "Unknown thread state");
        return;
    }
}

bool mutex::suspend_waiting_thread(thread *thr) {
    switch (thr->current_state()) {
    case thread_state::wait_mutex:
        if (!waits.remove(thr)) {
            LOG_ERROR(kernel, "Thread given is not found in waits");
            return false;
        }
        break;
    case thread_state::mutex_pending:
        // A suspended thread cannot take the mutex: it waits again, suspended,
        // and the next waiter moves up in its place.
        if (!thr->pending_link.linked()) {
            LOG_ERROR(kernel, "Thread given is not found in waits");
            return false;
        }
        thr->pending_link.unlink();
        // thr is already unlinked and is not in waits, so it cannot be chosen as its own
        // replacement.
        if (pending.empty()) {
            make_top_waiter_pending();
        }
        break;
    default:
        LOG_ERROR(kernel, "Unknown thread state");
        return false;
    }
    suspended.push_front(thr->suspend_link);
    suspended_count++;
    thr->set_state(thread_state::wait_mutex_suspended);
    return true;
}

bool mutex::unsuspend_waiting_thread(thread *thr) {
    if (thr->current_state() != thread_state::wait_mutex_suspended) {
        LOG_ERROR(kernel, "Calling mutex to unsuspended a thread that's not suspended");
        return false;
    }
    if (!thr->suspend_link.linked()) {
        LOG_ERROR(kernel, "Thread given is not found in suspended");
        return false;
    }
    thr->suspend_link.unlink();
    suspended_count--;
    // Released meanwhile: nobody would hand it over, so it is taken now.
    if (!holder) {
        hand_to(thr);
        return true;
    }
    // A thread that was pending before its suspension comes back as an ordinary waiter, ranked by
    // priority.
    waits.push(thr);
    thr->set_state(thread_state::wait_mutex);
    return true;
}

void mutex::add_suspended_waiter(thread *thr) {
    suspended.push_front(thr->suspend_link);
    suspended_count++;
    thr->set_state(thread_state::wait_mutex_suspended);
    // Threads from suspend_waiting_thread already had this set by wait; this one was not queued
    // here before.
    thr->set_wait_object(this);
}

int mutex::destroy() {
    thread_scheduler *scheduler = kern->get_thread_scheduler();
    while (thread *thr = pending.back()) {
        // The loop ends only because unlinking shortens the list. No timer is stopped here, since
        // add_pending has done so.
        thr->pending_link.unlink();
        thr->set_wait_object(nullptr);
        scheduler->resume(thr);
    }
    // Suspended waiters stay suspended, no longer waiting on anything.
    while (thread *thr = suspended.back()) {
        thr->suspend_link.unlink();
        thr->cancel_wait_timeout();
        thr->set_wait_object(nullptr);
        thr->set_state(thread_state::waiting);
    }
    suspended_count = 0;
    while (!waits.empty()) {
        thread *thr = waits.pop();
        thr->cancel_wait_timeout();
        thr->set_wait_object(nullptr);
        scheduler->resume(thr);
    }
    holder = nullptr;
    hold_count = 0;
    return kernel_obj::destroy();
}

void mutex::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(hold_count);
    archive.raw(holder);
    archive.value(waits.data());
    archive.link(pending.head());
    archive.link(suspended.head());
    archive.raw(suspended_count);
}

}  // namespace ulmaro::kernel
