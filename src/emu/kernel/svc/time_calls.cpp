/*
 * Answers the guest's time calls by turning them into work on the kernel clock, the calling thread
 * or a timer object. The three counters divide the kernel's running time by their own period and
 * pass through the thread's poll throttle, which may put a spinning guest to sleep. The timer
 * calls look up a handle and pass the current thread and a guest request status address to the
 * timer, so that the end of the wait can be reported there. The EKA1 forms differ mainly in
 * argument order and forward to shared code. Registration at the end binds the functions to the
 * call registry.
 */
#include "kernel/svc/time_calls.h"

#include <algorithm>

#include "common/log.h"
#include "common/random.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/request_status.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"
#include "kernel/timer.h"
#include "mem/ntimer.h"

namespace ulmaro::epoc {

namespace {

// Bits of set_utc_time_and_offset's mode.
constexpr std::uint32_t time_set_time = 1;
constexpr std::uint32_t time_set_offset = 2;

// The kinds of counter the poll throttle tells apart.
constexpr std::uint32_t counter_fast = 1;
constexpr std::uint32_t counter_ntick = 2;
constexpr std::uint32_t counter_tick = 3;

// Upper bound for the lock point handed to a timer; timer_lock brings larger values down to it.
constexpr std::uint32_t max_lock_point = 11;

// Yields whole periods since the time base began: at 100 microseconds with a period of 30 the
// answer is 3. With a current thread the throttle may sleep the caller and answer the next step
// instead. The kind has to differ between counters, because the throttle counts a run of repeats
// for one kind at a time.
std::uint64_t read_counter(kernel_system *kern, std::uint32_t kind, std::uint64_t period) {
    const std::uint64_t now = kern->get_ntimer()->now();
    kernel::thread *thr = kern->current_thread();
    return thr ? thr->throttle_repeated_poll(kind, now, period) : now / period;
}

kernel::timer *timer_of(kernel_system *kern, std::uint32_t handle) {
    return kern->get<kernel::timer>(handle);
}

// Shared by the UTC and the EKA1 absolute timers; the flag says that the given time is local. With
// a bad timer handle or an address that cannot be read, nothing is armed and the request is left
// untouched.
void at_universal(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, ptr<std::uint64_t> time,
    bool local) {
    kernel::timer *t = timer_of(kern, handle);
    kernel::process *pr = kern->current_process();
    std::uint64_t due = 0;
    std::int32_t status = 0;
    if (!t || !pr || !pr->has_address_space() || !pr->get_memory().read_value(time.address, due) ||
        !pr->get_memory().read_value(request_status, status)) {
        return;
    }
    if (local) {
        // The offset is in seconds and the clock in microseconds. With an offset of 7200, a local
        // time of 10,000,000,000 becomes 2,800,000,000. A negative offset wraps in unsigned
        // arithmetic, and subtracting it then adds the amount, as intended.
        due -= static_cast<std::uint64_t>(static_cast<std::int64_t>(kern->utc_offset()) * 1000000);
    }
    const std::uint64_t now = kern->universal_time();
    // A time equal to now still goes through the timer, with a wait of zero. Testing before
    // subtracting keeps the unsigned difference from wrapping into an enormous wait.
    if (due >= now) {
        t->at(kern->current_thread(), request_status, due - now);
        return;
    }
    // The time has passed: the request ends at once, without the timer.
    write_request_status(pr, request_status, error_underflow, kern->is_eka2());
    // The status is written before the signal, so that a thread woken by it finds the request
    // already finished.
    if (kernel::thread *thr = kern->current_thread()) {
        thr->signal_request(1);
    }
}

}  // namespace

// The guest gets the time at which it called, not the one at which it wakes: both values are
// written before the optional EKA1 delay.
std::int32_t time_now(kernel_system *kern, ptr<std::uint64_t> time, ptr<std::int32_t> offset) {
    kernel::process *pr = kern->current_process();
    if (pr && pr->has_address_space()) {
        pr->get_memory().write_value(time.address, kern->universal_time());
        pr->get_memory().write_value(offset.address, kern->utc_offset());
    }
    if (kern->is_eka1() && pr) {
        // A per-application delay slows down games that poll the clock.
        if (const std::uint32_t delay = pr->time_query_delay()) {
            if (kernel::thread *thr = kern->current_thread()) {
                thr->sleep(delay);
            }
        }
    }
    return error_none;
}

std::int32_t utc_offset(kernel_system *kern) {
    return kern->utc_offset();
}

std::int32_t set_utc_time_and_offset(kernel_system *kern, ptr<std::uint64_t> time, std::int32_t offset,
    std::uint32_t mode, std::uint32_t) {
    // Time and offset are independent bits, so a mode of 3 sets both and a mode of 0 changes
    // nothing and still succeeds.
    if (mode & time_set_time) {
        kernel::process *pr = kern->current_process();
        std::uint64_t given = 0;
        // A time that cannot be read sets nothing.
        if (pr && pr->has_address_space() && pr->get_memory().read_value(time.address, given)) {
            // The base is kept relative to the running time: a wanted time of 5,000,000 while the
            // timer stands at 2,000,000 stores 3,000,000. A wanted time below the running time
            // wraps, and adding the running time wraps it back.
            kern->set_base_time(given - kern->get_ntimer()->now());
        }
    }
    if (mode & time_set_offset) {
        kern->set_utc_offset(offset);
    }
    return error_none;
}

// Narrows the count to 32 bits, then applies the process's mask: a count of 0x12345 under a mask
// of 0xFFFF reads as 0x2345. Without a process the full 32 bits are returned.
std::uint32_t tick_count(kernel_system *kern) {
    auto value = static_cast<std::uint32_t>(read_counter(kern, counter_tick, kernel::timer_tick_us));
    if (kernel::process *pr = kern->current_process()) {
        value &= pr->get_tick_count_mask();
    }
    return value;
}

// One step is a millisecond, so the 32-bit result starts again from 0 after 4,294,967,296 ms, a
// little under 50 days.
std::uint32_t ntick_count(kernel_system *kern) {
    return static_cast<std::uint32_t>(read_counter(kern, counter_ntick, ntick_period_us));
}

std::uint32_t fast_counter(kernel_system *kern) {
    return static_cast<std::uint32_t>(read_counter(kern, counter_fast, fast_counter_period_us));
}

std::uint32_t get_inactivity_time(kernel_system *kern) {
    return kern->inactivity_time();
}

void clear_inactivity_time(kernel_system *kern) {
    kern->reset_inactivity_time();
}

void after(kernel_system *kern, std::uint32_t interval_us, std::uint32_t request_status) {
    kernel::thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    // A thread has one such request; a second one while it runs would leave the
    // first waiting for ever, and the guest kernel panics the caller for it.
    if (thr->has_sleep_request()) {
        LOG_ERROR(kernel, "Thread {} asked for a second timed wait while one is outstanding", thr->name());
        thr->kill(kernel::entity_exit_type::panic, u"KERN-EXEC", kernel::timer_already_pending_panic);
        return;
    }
    // The thread keeps running here; the scheduler is told to complete the request at the end of
    // the interval rather than to block the caller.
    thr->sleep_with_request(request_status, interval_us);
}

std::int32_t timer_create(kernel_system *kern) {
    // The random suffix makes a clash between timer names unlikely. The handle belongs to the
    // process, so its other threads can use the timer too.
    auto *t = kern->create<kernel::timer>(kern->get_ntimer(), "timer" + std::to_string(common::random()),
        kernel::local_access);
    return static_cast<std::int32_t>(kern->add_handle_current_thread(t, kernel::owner_process));
}

void timer_after(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::int32_t interval_us) {
    if (kernel::timer *t = timer_of(kern, handle)) {
        t->after(kern->current_thread(), request_status, interval_us);
    }
}

void timer_after_high_res(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status,
    std::uint32_t interval_us) {
    if (kernel::timer *t = timer_of(kern, handle)) {
        t->after_high_res(kern->current_thread(), request_status, interval_us);
    }
}

// Only the argument order differs: the handle comes last here and has to be moved to the front.
void timer_after_eka1(kernel_system *kern, std::uint32_t request_status, std::int32_t interval_us, std::uint32_t handle) {
    timer_after(kern, handle, request_status, interval_us);
}

void timer_after_ticks_eka1(kernel_system *kern, std::uint32_t request_status, std::uint32_t ticks, std::uint32_t handle) {
    if (kernel::timer *t = timer_of(kern, handle)) {
        t->after_ticks(kern->current_thread(), request_status, ticks);
    }
}

// The comparison is unsigned, so a negative number from the guest arrives as a huge one and also
// ends up as 11. A value such as 4 passes unchanged.
void timer_lock(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::uint32_t lock_point) {
    if (kernel::timer *t = timer_of(kern, handle)) {
        t->lock(kern->current_thread(), request_status, std::min(lock_point, max_lock_point));
    }
}

void timer_lock_eka1(kernel_system *kern, std::uint32_t request_status, std::uint32_t lock_point, std::uint32_t handle) {
    timer_lock(kern, handle, request_status, lock_point);
}

void timer_at_utc(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, ptr<std::uint64_t> time) {
    at_universal(kern, handle, request_status, time, false);
}

// Unlike timer_at_utc, the time is taken as local, so the UTC offset is removed before it is
// compared with the clock.
void timer_at_eka1(kernel_system *kern, std::uint32_t request_status, ptr<std::uint64_t> time, std::uint32_t handle) {
    at_universal(kern, handle, request_status, time, true);
}

void timer_cancel(kernel_system *kern, std::uint32_t handle) {
    if (kernel::timer *t = timer_of(kern, handle)) {
        t->cancel_request();
    }
}

void register_time_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, time_now);
    ULMARO_REGISTER_SVC(registry, utc_offset);
    ULMARO_REGISTER_SVC(registry, set_utc_time_and_offset);
    ULMARO_REGISTER_SVC(registry, tick_count);
    ULMARO_REGISTER_SVC(registry, ntick_count);
    ULMARO_REGISTER_SVC(registry, fast_counter);
    ULMARO_REGISTER_SVC(registry, get_inactivity_time);
    ULMARO_REGISTER_SVC(registry, clear_inactivity_time);
    ULMARO_REGISTER_SVC(registry, after);
    ULMARO_REGISTER_SVC(registry, timer_create);
    ULMARO_REGISTER_SVC(registry, timer_after);
    ULMARO_REGISTER_SVC(registry, timer_after_high_res);
    ULMARO_REGISTER_SVC(registry, timer_after_eka1);
    ULMARO_REGISTER_SVC(registry, timer_after_ticks_eka1);
    ULMARO_REGISTER_SVC(registry, timer_lock);
    ULMARO_REGISTER_SVC(registry, timer_lock_eka1);
    ULMARO_REGISTER_SVC(registry, timer_at_utc);
    ULMARO_REGISTER_SVC(registry, timer_at_eka1);
    ULMARO_REGISTER_SVC(registry, timer_cancel);
}

}  // namespace ulmaro::epoc
