#pragma once

// A log dump of a guest active scheduler's queue, written when a guest thread
// dies of one of the scheduler's panics so that the user can see which
// request went wrong. Guest memory is only read.

#include <cstddef>
#include <cstdint>

#include "utils/process_memory.h"

namespace ulmaro::utils {

// The guest's scheduler as far as the walk needs it.
struct active_scheduler {
    std::uint32_t leading[2];   // not read here
    std::uint32_t stop_link;    // the queue head's forward link: the walk ends there
    std::uint32_t start_link;   // the queue head's backward link: the walk starts there
    std::uint32_t link_offset;  // where the link lies inside an active object
};
static_assert(sizeof(active_scheduler) == 20);
static_assert(offsetof(active_scheduler, stop_link) == 8);
static_assert(offsetof(active_scheduler, link_offset) == 16);

inline constexpr std::uint32_t active_flag_active = 1;
inline constexpr std::uint32_t active_flag_pending = 2;
inline constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001);

struct active_object {
    std::uint32_t leading;   // not read here
    std::int32_t status;     // request_pending while the request is outstanding
    std::uint32_t flags;     // active_flag_active, active_flag_pending
};
static_assert(sizeof(active_object) == 12);
static_assert(offsetof(active_object, status) == 4);

// Logs every object of the queue in the order of the backward links, under
// "Utils" at info level (the object addresses at trace level).
void dump_active_scheduler(const active_scheduler *scheduler, epoc::process_memory *pr);
void dump_active_object(const active_object *object, epoc::process_memory *pr);
// False at the first object that is active without an outstanding request;
// every other object met is dumped.
bool all_active_objects_pending(const active_scheduler *scheduler, epoc::process_memory *pr);

} // namespace ulmaro::utils
