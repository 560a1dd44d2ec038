/*
 * Sets the calling thread's name and scheduling priority, ignoring the host's result codes.
 */
#include "common/thread.h"

#include <pthread.h>
#include <sched.h>

namespace ulmaro::common {

void set_thread_name(const char *name) {
    pthread_setname_np(pthread_self(), name);
}

void set_thread_priority(std::int32_t level) {
    const int max = sched_get_priority_max(SCHED_OTHER);
    const int min = sched_get_priority_min(SCHED_OTHER);
    sched_param param{};
    const auto steps = static_cast<std::uint32_t>(level + 1);
    // In a range of 0 to 40, level 1 gives 20 and level 3 gives 40. Linux reports 0 for both
    // limits, so there every level yields 0.
    if (max > min) {
        param.sched_priority = static_cast<int>(static_cast<std::uint32_t>(min) + (steps * static_cast<std::uint32_t>(max - min)) / 4);
    } else {
        param.sched_priority = static_cast<int>(static_cast<std::uint32_t>(min) - (steps * static_cast<std::uint32_t>(min - max)) / 4);
    }
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

} // namespace ulmaro::common
