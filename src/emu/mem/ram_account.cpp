/*
 * Counts committed bytes against a limit with atomic updates instead of a lock.
 */
#include "mem/ram_account.h"

namespace ulmaro::mem {

bool ram_account::take(std::uint64_t bytes) {
    std::uint64_t now = used_.load(std::memory_order_relaxed);
    do {
        // Comparing with the room left avoids overflow in now + bytes: with limit 100 and 90 used,
        // 20 is refused. A failed exchange reloads now, and the test runs again.
        if (limit_ != 0 && bytes > limit_ - now) {
            return false;
        }
    } while (!used_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

void ram_account::give(std::uint64_t bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

// Reserves nothing, so a later take() can still refuse.
bool ram_account::has_room(std::uint64_t bytes) const {
    return limit_ == 0 || bytes <= limit_ - used();
}

}  // namespace ulmaro::mem
