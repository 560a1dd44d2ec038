#pragma once

// A budget of events over time, for what input from outside may make the host do (replies,
// log lines): up to `burst` events at once, and `per_second` more each second after that.

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ulmaro::common {

class rate_limit {
public:
    constexpr rate_limit(std::uint32_t burst, std::uint32_t per_second)
        : capacity(std::uint64_t{burst} * unit)
        , per_second(per_second)
        , tokens(capacity) {}

    // Whether one more event fits at the time (microseconds of a steady clock); one that fits is
    // counted against the budget, one that does not among the refused.
    bool allow(std::uint64_t now_us) {
        if (now_us > last_us) {
            // Past a full refill, more time adds nothing (and cannot overflow).
            const std::uint64_t full = per_second ? capacity / per_second + 1 : 0;
            tokens = std::min(capacity, tokens + std::min(now_us - last_us, full) * per_second);
        }
        last_us = std::max(last_us, now_us);
        if (tokens < unit) {
            refused_count++;
            return false;
        }
        tokens -= unit;
        return true;
    }

    // The events refused since the last call, which then starts counting again.
    std::uint64_t take_refused() { return std::exchange(refused_count, 0); }

private:
    // One event's share of the tokens: a second's refill is per_second events.
    static constexpr std::uint64_t unit = 1'000'000;

    std::uint64_t capacity;
    std::uint64_t per_second;
    std::uint64_t tokens;
    std::uint64_t last_us = 0;
    std::uint64_t refused_count = 0;
};

}  // namespace ulmaro::common
