#pragma once

// Decides which guest thread the CPU core runs: one circular ready queue per
// real priority with a bitmap of the non-empty ones, round robin among equal
// priorities when a slice runs out, context and address-space switches, timed
// wake-ups, and the idle wait of the emulator thread.

#include <array>
#include <cstdint>

#include "common/event.h"
#include "cpu/arm_interface.h"
#include "kernel/kernel_obj.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::mem {
class mmu_base;
class ntimer;
}  // namespace ulmaro::mem

namespace ulmaro::kernel {

class process;
class thread;

inline constexpr std::uint32_t priority_count = 64;

class thread_scheduler {
public:
    thread_scheduler(kernel_system *kern, mem::ntimer *timing, arm::core *cpu);
    ~thread_scheduler();
    thread_scheduler(const thread_scheduler &) = delete;
    thread_scheduler &operator=(const thread_scheduler &) = delete;

    void reschedule();
    bool make_ready(thread *thr);
    bool resume(thread *thr);
    bool suspend(thread *thr);
    // Only for the current thread; with `block` it leaves the ready queues.
    bool sleep(thread *thr, std::uint32_t us, bool block);
    bool stop(thread *thr);
    void unqueue(thread *thr);

    void queue_thread_ready(thread *thr);
    void dequeue_thread_from_ready(thread *thr);
    thread *next_ready_thread() const;
    void switch_context(thread *old_thread, thread *new_thread);

    void wake_from_idle();
    void cancel_current_wakeup();
    void save_current_context();
    void reload_state();
    void do_state(state_archive &archive);
    void on_wakeup_event(std::uint64_t thread_id, std::int32_t late);

    // The highest priority whose bit is set in the two ready words, or -1.
    static int highest_ready_priority(std::uint32_t low_word, std::uint32_t high_word);

    thread *current_thread() const { return crr_thread; }
    process *current_process() const { return crr_process; }
    thread *queue_head(std::uint32_t priority) const { return readys[priority]; }
    std::uint32_t ready_mask(std::uint32_t word) const { return ready_bitmap[word]; }

private:
    static bool is_linked(const thread *thr);
    void define_wakeup_event();

    std::array<thread *, priority_count> readys{};
    std::uint32_t ready_bitmap[2] = {};
    thread *crr_thread = nullptr;
    process *crr_process = nullptr;
    mem::ntimer *timing;
    kernel_system *kern;
    arm::core *cpu;
    mem::mmu_base *mmu = nullptr;
    int wakeup_event = -1;
    common::event idle_event;
};

}  // namespace ulmaro::kernel
