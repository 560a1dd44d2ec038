/*
 * Keeps runnable threads in circular queues by real priority and puts the head of the highest
 * non-empty one on the CPU. Methods such as make_ready(), resume() and a blocking sleep() edit the
 * queues and thread states, then ask the kernel for a reschedule; reschedule() picks the thread
 * and switch_context() swaps registers, references and address space. The running thread stays
 * linked in its queue, so a preempted one needs no requeueing. Timed sleeps come back through a
 * timing event that carries the thread's unique id. The kernel lock must be held around a switch,
 * since the idle wait releases it.
 */
#include "kernel/thread_scheduler.h"

#include <bit>
#include <mutex>

#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/memory_system.h"
#include "mem/mem_model_process.h"
#include "mem/mmu_base.h"
#include "mem/ntimer.h"

namespace ulmaro::kernel {

namespace {

constexpr const char *wakeup_event_name = "SchedulerWakeUpThread";

}  // namespace

thread_scheduler::thread_scheduler(kernel_system *kern, mem::ntimer *timing, arm::core *cpu)
    : timing(timing)
    , kern(kern)
    , cpu(cpu) {
    define_wakeup_event();
}

thread_scheduler::~thread_scheduler() {
    wake_from_idle();
}

void thread_scheduler::define_wakeup_event() {
    wakeup_event = timing->find_event_type(wakeup_event_name);
    if (wakeup_event >= 0) {
        return;
    }
    // The type outlives schedulers (a reset makes a new one): it reaches the
    // kernel's current scheduler under the kernel lock.
    kernel_system *k = kern;
    wakeup_event = timing->define_event_type(wakeup_event_name, [k](std::uint64_t thread_id, std::int32_t late) {
        std::lock_guard guard(k->lock());
        if (thread_scheduler *scheduler = k->get_thread_scheduler()) {
            scheduler->on_wakeup_event(thread_id, late);
        }
    }, true);
}

// A thread alone in its queue points to itself, so a queued thread has both links set;
// dequeue_thread_from_ready() nulls them.
bool thread_scheduler::is_linked(const thread *thr) {
    return thr->ready_prev && thr->ready_next;
}

// The thread must not be linked yet, or the rings would be corrupted. Priority 40 goes to
// readys[40] and sets bit 8 of word 1.
void thread_scheduler::queue_thread_ready(thread *thr) {
    const auto p = static_cast<std::uint32_t>(thr->real_priority) % priority_count;
    thread *&head = readys[p];
    if (!head) {
        head = thr;
        thr->ready_next = thr->ready_prev = thr;
        ready_bitmap[p / 32] |= 1u << (p % 32);
    } else {
        // Going in just before the head makes the thread the tail of the ring, behind its equals.
        thr->ready_next = head;
        thr->ready_prev = head->ready_prev;
        head->ready_prev->ready_next = thr;
        head->ready_prev = thr;
    }
    // With no current thread the host thread may be asleep in switch_context(); the event lets it
    // go on and find the new thread.
    if (!crr_thread && kern->idle_wait_enabled()) {
        idle_event.set();
    }
}

// The queue is found from real_priority as it is now, so a linked thread must be taken out before
// that value changes.
void thread_scheduler::dequeue_thread_from_ready(thread *thr) {
    const auto p = static_cast<std::uint32_t>(thr->real_priority) % priority_count;
    if (!(ready_bitmap[p / 32] & (1u << (p % 32))) || !is_linked(thr)) {
        return;
    }
    if (thr->ready_next == thr) {
        readys[p] = nullptr;
        ready_bitmap[p / 32] &= ~(1u << (p % 32));
    } else {
        thr->ready_prev->ready_next = thr->ready_next;
        thr->ready_next->ready_prev = thr->ready_prev;
        if (readys[p] == thr) {
            readys[p] = thr->ready_next;
        }
    }
    thr->ready_next = thr->ready_prev = nullptr;
}

int thread_scheduler::highest_ready_priority(std::uint32_t low_word, std::uint32_t high_word) {
    // Priorities 32-63 live in the high word and are served first.
    if (high_word) {
        // For a high_word of 0x100, countl_zero gives 23 and the result is priority 40.
        return 63 - std::countl_zero(high_word);
    }
    if (low_word) {
        return 31 - std::countl_zero(low_word);
    }
    return -1;
}

thread *thread_scheduler::next_ready_thread() const {
    const int priority = highest_ready_priority(ready_bitmap[0], ready_bitmap[1]);
    return priority < 0 ? nullptr : readys[priority];
}

void thread_scheduler::reschedule() {
    thread *next = next_ready_thread();
    // Moving the head one step round the ring makes the spent thread the last one without
    // relinking. A thread alone in its queue has no equal to give way to and is left as it is.
    if (next && next->time_slice == 0 && next->ready_next != next) {
        // Round robin: the spent thread goes to the back of its queue.
        next->reload_time_slice();
        const auto p = static_cast<std::uint32_t>(next->real_priority) % priority_count;
        readys[p] = next->ready_next;
        next = readys[p];
    }
    // A thread whose process has gone can never run: drop it.
    while (next && (!next->owning_process() || !next->owning_process()->get_address_space())) {
        // Each pass unlinks one thread, so the loop ends with null or with a thread whose process
        // has an address space, as switch_context() needs.
        dequeue_thread_from_ready(next);
        next = next_ready_thread();
    }
    switch_context(crr_thread, next);
}

void thread_scheduler::switch_context(thread *old_thread, thread *new_thread) {
    // The new thread is opened first, so that releasing the old one cannot
    // destroy it when both are the same.
    if (new_thread) {
        new_thread->add_ref();
    }
    if (old_thread) {
        old_thread->end_cpu_time();
        cpu->save_context(old_thread->ctx);
        // This comes after save_context(), which would overwrite gpr[0]; the thread sees the
        // result when its context is next loaded.
        if (old_thread->timeout_result_pending) {
            old_thread->ctx.gpr[0] = static_cast<std::uint32_t>(-33);
            old_thread->timeout_result_pending = false;
        }
        // A thread that went to sleep or was stopped keeps the state it was given.
        if (old_thread->state == thread_state::running) {
            old_thread->state = thread_state::ready;
        }
        crr_thread = nullptr;
        old_thread->release_ref();
    }
    if (!mmu) {
        mmu = kern->get_memory_system()->create_mmu(kern->get_core_port());
    }
    if (!new_thread) {
        crr_thread = nullptr;
        // The kernel lock is released for the wait because the wake-up callback takes it to make a
        // thread ready. No thread is chosen on return: it takes another reschedule() to run one.
        if (kern->idle_wait_enabled()) {
            kern->lock().unlock();
            idle_event.wait();
            kern->lock().lock();
        }
        return;
    }
    crr_thread = new_thread;
    new_thread->state = thread_state::running;
    new_thread->begin_cpu_time();
    process *next_process = new_thread->owning_process();
    // crr_process and its reference outlast idle periods, so going back to a thread of the same
    // process skips the address-space switch and the TLB flush.
    if (next_process != crr_process) {
        kern->run_process_switch_callbacks(cpu, crr_process, next_process);
        if (crr_process) {
            crr_process->release_ref();
        }
        crr_process = next_process;
        crr_process->add_ref();
        const int id = crr_process->get_address_space()->address_space_id();
        mmu->set_current_address_space(id);
        cpu->flush_tlb();
        cpu->set_asid(static_cast<std::uint32_t>(id));
    }
    cpu->load_context(new_thread->ctx);
}

// Refusing running and ready threads keeps a thread from being queued twice. The time slice
// carries on as it was, unlike in resume().
bool thread_scheduler::make_ready(thread *thr) {
    if (thr->state == thread_state::running || thr->state == thread_state::ready ||
        thr->state == thread_state::mutex_pending) {
        return false;
    }
    thr->state = thread_state::ready;
    queue_thread_ready(thr);
    kern->prepare_reschedule();
    return true;
}

bool thread_scheduler::resume(thread *thr) {
    if (is_linked(thr) || thr->state == thread_state::running || thr->state == thread_state::ready ||
        thr->state == thread_state::stopped) {
        return false;
    }
    thr->reload_time_slice();
    thr->state = thread_state::ready;
    queue_thread_ready(thr);
    kern->prepare_reschedule();
    return true;
}

// A thread in one of these wait states has already left the ready queues. For the others the link
// is removed and the state field stays as it is.
bool thread_scheduler::suspend(thread *thr) {
    if (thr->state == thread_state::waiting || thr->state == thread_state::wait_semaphore ||
        thr->state == thread_state::wait_mutex || thr->state == thread_state::stopped) {
        return false;
    }
    dequeue_thread_from_ready(thr);
    kern->prepare_reschedule();
    return true;
}

// Without block the wake-up is merely scheduled and the thread stays runnable.
bool thread_scheduler::sleep(thread *thr, std::uint32_t us, bool block) {
    if (thr != crr_thread) {
        return false;
    }
    if (block) {
        if (thr->state == thread_state::waiting || thr->state == thread_state::ready) {
            return false;
        }
        thr->state = thread_state::waiting;
        dequeue_thread_from_ready(thr);
        kern->prepare_reschedule();
    }
    timing->add_event(us, wakeup_event, thr->unique_id());
    return true;
}

// Cancelling the wake-up keeps an earlier sleep from reaching the stopped thread. A reschedule is
// needed only when the thread holds the CPU.
bool thread_scheduler::stop(thread *thr) {
    timing->cancel_event(wakeup_event, thr->unique_id());
    if (is_linked(thr)) {
        dequeue_thread_from_ready(thr);
    }
    thr->state = thread_state::stopped;
    if (thr == crr_thread) {
        kern->prepare_reschedule();
    }
    return true;
}

void thread_scheduler::unqueue(thread *thr) {
    if (is_linked(thr)) {
        dequeue_thread_from_ready(thr);
    }
}

void thread_scheduler::wake_from_idle() {
    if (kern->idle_wait_enabled()) {
        idle_event.set();
    }
}

void thread_scheduler::cancel_current_wakeup() {
    if (crr_thread) {
        timing->cancel_event(wakeup_event, crr_thread->unique_id());
    }
}

void thread_scheduler::save_current_context() {
    if (crr_thread) {
        cpu->save_context(crr_thread->ctx);
    }
}

// Brings the MMU and CPU in line with crr_process and crr_thread without going through a switch,
// so no reference counts change.
void thread_scheduler::reload_state() {
    if (!mmu) {
        mmu = kern->get_memory_system()->create_mmu(kern->get_core_port());
    }
    if (crr_process && crr_process->get_address_space()) {
        const int id = crr_process->get_address_space()->address_space_id();
        mmu->set_current_address_space(id);
        cpu->set_asid(static_cast<std::uint32_t>(id));
    }
    cpu->flush_tlb();
    cpu->clear_icache();
    if (crr_thread) {
        cpu->load_context(crr_thread->ctx);
    }
    wake_from_idle();
}

void thread_scheduler::do_state(state_archive &archive) {
    for (thread *&head : readys) {
        archive.raw(head);
    }
    // The bitmap must match the heads: a set bit over a null head would make next_ready_thread()
    // return null while lower queues hold threads.
    archive.raw(ready_bitmap[0]);
    archive.raw(ready_bitmap[1]);
    archive.raw(crr_thread);
    archive.raw(crr_process);
}

void thread_scheduler::on_wakeup_event(std::uint64_t thread_id, std::int32_t) {
    // The thread may have ended since the event was scheduled, so it is looked up by id and woken
    // only while its exit is still pending.
    thread *thr = kern->get_by_uid<thread>(thread_id);
    if (thr && thr->exit_type == entity_exit_type::pending) {
        thr->wake_up(0);
    }
}

}  // namespace ulmaro::kernel
