#pragma once

// A guest timer: at most one outstanding request, completed at a time of the
// emulated clock that each request kind computes (after an interval, at a
// time, after ticks, or on a boundary within the second for locks).

#include <cstdint>

#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"

namespace ulmaro::mem {
class ntimer;
}

namespace ulmaro::kernel {

class thread;

// 1/64 s: the guest timers count in these on both kernel generations.
inline constexpr std::uint64_t timer_tick_us = 15625;
// The panic reason (category KERN-EXEC) of a thread that asks for a timed
// request while its earlier one is outstanding, as the guest's kernel gives it.
inline constexpr std::int32_t timer_already_pending_panic = 15;

class timer : public kernel_obj {
public:
    static constexpr object_type kind = object_type::timer;

    timer(kernel_system *kern, mem::ntimer *timing, const std::string &name, access_type access);

    // Schedules the request at the absolute time of the time base. A request
    // made while one is outstanding panics the requester with KERN-EXEC 15,
    // as the guest's kernel does, and returns false.
    bool request_finish_at(thread *thr, std::uint32_t status, std::uint64_t due, bool is_lock);
    // After at least 30 microseconds.
    bool at(thread *thr, std::uint32_t status, std::uint64_t delay_us);
    // On the first tick boundary after the interval; a negative interval counts ticks.
    bool after(thread *thr, std::uint32_t status, std::int32_t interval_us);
    // On a millisecond boundary after the interval.
    bool after_high_res(thread *thr, std::uint32_t status, std::uint32_t interval_us);
    bool after_ticks(thread *thr, std::uint32_t status, std::uint32_t ticks);
    // On the requested twelfth of the second (0 to 11): with 0 while in step with
    // the last lock, else at the next whole second with -2.
    bool lock(thread *thr, std::uint32_t status, std::uint32_t spec);
    // Ends the outstanding request with -3; false when none.
    bool cancel_request();
    // The request is due; under the kernel lock.
    void fire();

    // An outstanding request ends with -3, so that its requester does not wait for ever.
    int destroy() override;
    void do_state(state_archive &archive) override;

    bool is_outstanding() const { return outstanding; }
    bool is_lock_in_step() const { return lock_in_step; }

private:
    mem::ntimer *timing;
    std::int32_t event_type = -1;
    epoc::notify_info request;
    bool outstanding = false;
    std::int32_t retry_count = 0;
    std::uint64_t last_lock_tick = 0;
    bool lock_in_step = false;
    bool request_is_lock = false;
    bool lock_out_of_step = false;
};

}  // namespace ulmaro::kernel
