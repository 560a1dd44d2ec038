#pragma once

// Naming and prioritising the calling host thread.

#include <cstdint>

namespace ulmaro::common {

// Names the calling thread; the host refuses names longer than 15 bytes and keeps the old one.
void set_thread_name(const char *name);
// Level 0..3 (3 highest) takes the quarter points of the host's time-sharing priority range.
void set_thread_priority(std::int32_t level);

} // namespace ulmaro::common
