/*
 * Charges each event to its sender's budget, creating that on first sight. At the sender limit,
 * refilled budgets are erased to make room, and a newcomer still without a place is charged to the
 * shared one.
 */
#include "common/rate_limit.h"

#include <iterator>

namespace ulmaro::common {

sender_rate_limits::sender_rate_limits(std::size_t max_senders, std::uint32_t burst, std::uint32_t per_second)
    : max_senders(max_senders)
    , burst(burst)
    , per_second(per_second)
    , without_room(burst, per_second) {
    budgets.reserve(max_senders);
}

bool sender_rate_limits::allow(std::uint64_t sender, std::uint64_t now_us) {
    auto found = budgets.find(sender);
    if (found == budgets.end() && budgets.size() >= max_senders) {
        // Runs only for a sender without an entry, so the sweep cannot erase the budget about to
        // be used.
        for (auto it = budgets.begin(); it != budgets.end();) {
            it = it->second.full(now_us) ? budgets.erase(it) : std::next(it);
        }
    }
    if (found == budgets.end()) {
        if (budgets.size() >= max_senders) {
            return without_room.allow(now_us);
        }
        found = budgets.emplace(sender, rate_limit(burst, per_second)).first;
    }
    return found->second.allow(now_us);
}

}  // namespace ulmaro::common
