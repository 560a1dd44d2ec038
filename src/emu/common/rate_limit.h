#pragma once

// A budget of events over time, for what input from outside may make the host do (replies,
// log lines): up to `burst` events at once, and `per_second` more each second after that. And
// such budgets kept per sender, for a bounded number of senders.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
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

    // Whether the budget has refilled by the time: it is then the same as a new one.
    bool full(std::uint64_t now_us) const {
        const std::uint64_t elapsed = now_us > last_us ? now_us - last_us : 0;
        return tokens + std::min(elapsed, capacity) * per_second >= capacity;
    }

private:
    // One event's share of the tokens: a second's refill is per_second events.
    static constexpr std::uint64_t unit = 1'000'000;

    std::uint64_t capacity;
    std::uint64_t per_second;
    std::uint64_t tokens;
    std::uint64_t last_us = 0;
    std::uint64_t refused_count = 0;
};

// One budget per sender (any 64-bit name of it, such as its address and port), for at most
// `max_senders` senders at once. A sender whose budget has refilled gives its entry up when a new
// sender needs the room, since a new entry starts full too; senders that find no room share
// one more budget, so a flood from ever new senders costs at most that one.
class sender_rate_limits {
public:
    sender_rate_limits(std::size_t max_senders, std::uint32_t burst, std::uint32_t per_second);

    // Whether one more event of the sender fits at the time (microseconds of a steady clock).
    bool allow(std::uint64_t sender, std::uint64_t now_us);
    std::size_t senders() const { return budgets.size(); }

private:
    const std::size_t max_senders;
    const std::uint32_t burst;
    const std::uint32_t per_second;
    std::unordered_map<std::uint64_t, rate_limit> budgets;
    rate_limit without_room;
};

}  // namespace ulmaro::common
