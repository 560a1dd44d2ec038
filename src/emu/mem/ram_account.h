#pragma once

// The device's RAM as the guest's own memory draws on it: what the chunks charged to it (the
// guest processes' chunks, heaps, stacks and code loaded into RAM) hold committed, against the
// size the device reports. Memory the emulator's host side places in guest memory is not charged.

#include <atomic>
#include <cstdint>

namespace ulmaro::mem {

class ram_account {
public:
    // A limit of 0 charges without bound (machines with no device behind them).
    explicit ram_account(std::uint64_t limit = 0)
        : limit_(limit) {}

    // Invariant: used() is the sum of what every live charged chunk holds committed, and never
    // exceeds limit(); a commit that would pass it takes nothing and is refused.
    bool take(std::uint64_t bytes);
    void give(std::uint64_t bytes);
    bool has_room(std::uint64_t bytes) const;

    std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    std::uint64_t limit() const { return limit_; }
    void set_limit(std::uint64_t limit) { limit_ = limit; }

private:
    std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};
};

}  // namespace ulmaro::mem
