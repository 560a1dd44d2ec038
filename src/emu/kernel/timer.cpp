/*
 * Turns each kind of guest timer request into an absolute due time and holds that request until
 * the timing event for it arrives. The request methods compute the time and meet in
 * request_finish_at(), which schedules an event under the timer's unique id; fire() then completes
 * the request or puts it off briefly. cancel_request() and destroy() end it early. Lock requests
 * also depend on the one before them, through flags that other requests and cancels reset.
 */
#include "kernel/timer.h"

#include <algorithm>
#include <mutex>

#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"

namespace ulmaro::kernel {

namespace {

constexpr const char *timer_event_name = "TimerCallback";
constexpr std::uint64_t tick_clamp = 2147483647;
constexpr std::uint32_t max_retries = 8;
constexpr std::uint64_t retry_delay_us = 100;
constexpr std::uint64_t ticks_per_second = 64;

// n ticks on from the tick boundary at or before now; a time between
// boundaries counts one more.
std::uint64_t ticks_from_now(std::uint64_t now, std::uint64_t ticks) {
    // With now at 20000 and 2 ticks, the boundary is 15625 and one extra tick is added, giving
    // 15625 + 3 * 15625 = 62500. Without the extra tick, less than two full ticks would pass.
    const std::uint64_t extra = now % timer_tick_us != 0 ? 1 : 0;
    return now / timer_tick_us * timer_tick_us + std::min(ticks + extra, tick_clamp) * timer_tick_us;
}

}  // namespace

timer::timer(kernel_system *kern, mem::ntimer *timing, const std::string &name, access_type access)
    : kernel_obj(kern, name, nullptr, access)
    , timing(timing) {
    obj_type = kind;
    event_type = timing->find_event_type(timer_event_name);
    if (event_type < 0) {
        // Shared by every timer of the kernel, which drops it when it goes.
        event_type = timing->define_event_type(timer_event_name, [kern](std::uint64_t timer_id, std::int32_t) {
            // The event carries an id and not a pointer, so one that outlives its timer finds
            // nothing to fire.
            std::lock_guard guard(kern->lock());
            if (timer *t = kern->get_by_uid<timer>(timer_id)) {
                t->fire();
            }
        }, true);
    }
}

bool timer::request_finish_at(thread *thr, std::uint32_t status, std::uint64_t due, bool is_lock) {
    // The earlier request stays untouched and will still complete; without a requester the refusal
    // is silent.
    if (outstanding) {
        if (thr) {
            thr->kill(entity_exit_type::panic, u"KERN-EXEC", timer_already_pending_panic);
        }
        return false;
    }
    request_is_lock = is_lock;
    // A request of another kind between two locks breaks their sequence, so the next lock starts
    // out of step.
    if (!is_lock) {
        lock_in_step = false;
    }
    request = epoc::notify_info(status, thr);
    // This hold is matched by complete_held() or drop_held() on whichever path ends the request.
    request.hold();
    outstanding = true;
    retry_count = 0;
    timing->add_event_at(due, event_type, unique_id());
    return true;
}

bool timer::at(thread *thr, std::uint32_t status, std::uint64_t delay_us) {
    return request_finish_at(thr, status, timing->now() + std::max<std::uint64_t>(delay_us, 30), false);
}

bool timer::after(thread *thr, std::uint32_t status, std::int32_t interval_us) {
    const std::uint64_t now = timing->now();
    if (interval_us < 0) {
        // Negating in 64 bits keeps the lowest int32 value from overflowing; it becomes 2147483648
        // ticks, which ticks_from_now() then clamps.
        const std::uint64_t ticks = static_cast<std::uint32_t>(-static_cast<std::int64_t>(interval_us));
        return request_finish_at(thr, status, ticks_from_now(now, ticks), false);
    }
    const std::uint64_t interval = std::max<std::int32_t>(interval_us, 1);
    // Rounds the end of the interval up to a tick: now 20000 plus 10000 gives 31250. An end that
    // falls exactly on a boundary stays there.
    return request_finish_at(thr, status, (now + interval + timer_tick_us - 1) / timer_tick_us * timer_tick_us, false);
}

bool timer::after_high_res(thread *thr, std::uint32_t status, std::uint32_t interval_us) {
    const std::uint64_t now = timing->now();
    // Both parts are in milliseconds: with now 2500 and an interval of 1500 the sum is 2 + 2 + 1,
    // so the request is due at 5000.
    const std::uint64_t due = ((std::uint64_t{interval_us} + 999) / 1000 + now / 1000 + 1) * 1000;
    return request_finish_at(thr, status, due, false);
}

bool timer::after_ticks(thread *thr, std::uint32_t status, std::uint32_t ticks) {
    const std::uint64_t now = timing->now();
    // Zero ticks means the next boundary strictly after now, even if now lies on one: 31250 gives
    // 46875.
    if (ticks == 0) {
        return request_finish_at(thr, status, (now / timer_tick_us + 1) * timer_tick_us, false);
    }
    return request_finish_at(thr, status, ticks_from_now(now, ticks), false);
}

bool timer::lock(thread *thr, std::uint32_t status, std::uint32_t spec) {
    const std::uint64_t universal = kern->universal_time();
    const std::uint64_t tick = universal / timer_tick_us;
    const std::uint64_t second_start = tick & ~(ticks_per_second - 1);
    // Maps the twelfth to a tick counted from the start of the second: 0 gives 5, 5 gives 32, and
    // 11 gives 64, the first tick of the next second.
    std::uint64_t target = second_start + (ticks_per_second * spec + 70) / 12;
    if (target <= tick) {
        target += ticks_per_second;
    }
    // In step means that the last lock ran to its end, nothing broke the sequence since, and the
    // target is at most 64 ticks after it.
    const bool in_step = lock_in_step && last_lock_tick + ticks_per_second >= target;
    const std::uint64_t due_universal = in_step ? target * timer_tick_us : second_start * timer_tick_us + 1000000;
    // The target lies on the universal clock, so its distance from now is carried over to the
    // timing clock. Both choices lie ahead of now, so the unsigned difference cannot wrap.
    if (!request_finish_at(thr, status, timing->now() + (due_universal - universal), true)) {
        return false;
    }
    lock_out_of_step = !in_step;
    return true;
}

bool timer::cancel_request() {
    lock_in_step = false;
    if (!outstanding) {
        return false;
    }
    request.complete_held(epoc::error_cancel);
    timing->cancel_event(event_type, unique_id());
    outstanding = false;
    return true;
}

void timer::fire() {
    if (!outstanding) {
        return;
    }
    // On EKA2 a guest may have issued the request without yet marking it
    // active (flags & 3 == 2): completing now would be lost on it, so the
    // completion is put off a little while the thread is not waiting for it.
    thread *thr = request.requester;
    // Each delay is 100 microseconds and at most 8 are made, so completion is put off by about 800
    // microseconds before it goes ahead regardless.
    if (thr && kern->is_eka2() && retry_count < static_cast<std::int32_t>(max_retries) &&
        thr->current_state() != thread_state::stopped) {
        process *pr = thr->owning_process();
        epoc::request_status words{};
        if (pr && pr->has_address_space() && pr->get_memory().read_value(request.sts, words) &&
            (words.flags & 3) == 2 && thr->request_count() >= 0) {
            retry_count++;
            timing->add_event(retry_delay_us, event_type, unique_id());
            return;
        }
    }
    retry_count = 0;
    outstanding = false;
    std::int32_t code = 0;
    if (request_is_lock) {
        // A lock that ends with the out-of-step error still counts as the reference for the next
        // one, which can then be in step.
        lock_in_step = true;
        last_lock_tick = kern->universal_time() / timer_tick_us;
        code = lock_out_of_step ? epoc::error_general : 0;
    }
    request.complete_held(code);
}

int timer::destroy() {
    timing->cancel_event(event_type, unique_id());
    if (outstanding) {
        outstanding = false;
        if (kern->is_shutting_down()) {
            request.drop_held();
        } else {
            request.complete_held(epoc::error_cancel);
        }
    }
    return kernel_obj::destroy();
}

void timer::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(request);
    archive.raw(outstanding);
    archive.raw(retry_count);
    archive.raw(last_lock_tick);
    archive.raw(lock_in_step);
    archive.raw(request_is_lock);
    archive.raw(lock_out_of_step);
}

}  // namespace ulmaro::kernel
