#pragma once

// Executive calls on time: the clock and the UTC offset, the tick,
// millisecond and fast counters, the inactivity time, the thread's own
// `after` request, and the guest's timer objects.

#include <cstdint>

#include "kernel/ptr.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Units of the counters, in microseconds of the time base (the tick is kernel::timer_tick_us).
inline constexpr std::uint64_t ntick_period_us = 1000;
inline constexpr std::uint64_t fast_counter_period_us = 30;

// Clock, counters and inactivity.
std::int32_t time_now(kernel_system *kern, ptr<std::uint64_t> time, ptr<std::int32_t> offset);
std::int32_t utc_offset(kernel_system *kern);
std::int32_t set_utc_time_and_offset(kernel_system *kern, ptr<std::uint64_t> time, std::int32_t offset,
    std::uint32_t mode, std::uint32_t unused);
std::uint32_t tick_count(kernel_system *kern);
std::uint32_t ntick_count(kernel_system *kern);
std::uint32_t fast_counter(kernel_system *kern);
std::uint32_t get_inactivity_time(kernel_system *kern);
void clear_inactivity_time(kernel_system *kern);
void after(kernel_system *kern, std::uint32_t interval_us, std::uint32_t request_status);

// Timers.
std::int32_t timer_create(kernel_system *kern);
void timer_after(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::int32_t interval_us);
void timer_after_high_res(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status,
    std::uint32_t interval_us);
void timer_after_eka1(kernel_system *kern, std::uint32_t request_status, std::int32_t interval_us, std::uint32_t handle);
void timer_after_ticks_eka1(kernel_system *kern, std::uint32_t request_status, std::uint32_t ticks, std::uint32_t handle);
void timer_lock(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::uint32_t lock_point);
void timer_lock_eka1(kernel_system *kern, std::uint32_t request_status, std::uint32_t lock_point, std::uint32_t handle);
void timer_at_utc(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, ptr<std::uint64_t> time);
void timer_at_eka1(kernel_system *kern, std::uint32_t request_status, ptr<std::uint64_t> time, std::uint32_t handle);
void timer_cancel(kernel_system *kern, std::uint32_t handle);

void register_time_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
