#include "kernel/semaphore.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/thread_scheduler.h"

namespace ulmaro::kernel {

semaphore::semaphore(kernel_system *kern, kernel_obj *owner, const std::string &name, std::int32_t initial_count,
    access_type access)
    : waitable(kern, name, owner, access)
    , sema_count(initial_count) {
    obj_type = kind;
}

void semaphore::wait(std::int32_t timeout_us) {
    thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    if (--sema_count >= 0) {
        return;
    }
    waits.push(thr);
    kern->get_thread_scheduler()->suspend(thr);
    thr->set_wait_object(this);
    thr->set_state(thread_state::wait_semaphore);
    if (timeout_us != 0) {
        thr->arm_wait_timeout(static_cast<std::uint32_t>(timeout_us));
    }
}

void semaphore::wake(thread *thr) {
    thr->cancel_wait_timeout();
    thr->set_wait_object(nullptr);
    kern->get_thread_scheduler()->resume(thr);
}

void semaphore::signal(std::int32_t count) {
    // Only units that meet a negative count wake anyone, one waiter each; the others are added
    // at once. Suspended waiters gave their unit back when they were suspended, so a negative
    // count always has a waiter in the queue to take a unit.
    while (count > 0 && sema_count < 0) {
        sema_count++;
        count--;
        if (!waits.empty()) {
            wake(waits.pop());
        }
    }
    sema_count = saturating_add(sema_count, count);
}

void semaphore::cancel_wait(thread *thr) {
    if (thr->current_state() == thread_state::wait_semaphore_suspended && thr->suspend_link.linked()) {
        thr->suspend_link.unlink();
    } else if (waits.remove(thr)) {
        sema_count++;
    }
    thr->set_wait_object(nullptr);
}

void semaphore::priority_change(thread *) {
    waits.resort();
}

bool semaphore::suspend_waiting_thread(thread *thr) {
    if (thr->current_state() != thread_state::wait_semaphore) {
        LOG_ERROR(kernel, "Calling semaphore to suspend a thread that's not waiting");
        return false;
    }
    if (!waits.remove(thr)) {
        LOG_ERROR(kernel, "Thread given is not found in waits");
        return false;
    }
    // A suspended waiter cannot take a unit: it stops counting as a waiter,
    // so the next signal goes to a thread that can run with it.
    sema_count++;
    suspended.push_front(thr->suspend_link);
    thr->set_state(thread_state::wait_semaphore_suspended);
    return true;
}

bool semaphore::unsuspend_waiting_thread(thread *thr) {
    if (thr->current_state() != thread_state::wait_semaphore_suspended) {
        LOG_ERROR(kernel, "Calling semaphore to unsuspended a thread that's not suspended");
        return false;
    }
    if (!thr->suspend_link.linked()) {
        LOG_ERROR(kernel, "Thread given is not found in suspended");
        return false;
    }
    thr->suspend_link.unlink();
    // It waits again, and takes a unit at once when one came meanwhile.
    if (--sema_count >= 0) {
        thr->set_state(thread_state::wait_semaphore);
        wake(thr);
        return true;
    }
    waits.push(thr);
    thr->set_state(thread_state::wait_semaphore);
    return true;
}

int semaphore::destroy() {
    while (!waits.empty()) {
        wake(waits.pop());
    }
    // Suspended waiters stay suspended, no longer waiting on anything.
    while (!suspended.empty()) {
        thread *thr = suspended.back();
        thr->suspend_link.unlink();
        thr->cancel_wait_timeout();
        thr->set_wait_object(nullptr);
        thr->set_state(thread_state::waiting);
    }
    return kernel_obj::destroy();
}

void semaphore::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(sema_count);
    archive.value(waits.data());
    archive.link(suspended.head());
}

}  // namespace ulmaro::kernel
