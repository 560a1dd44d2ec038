#pragma once

// An auto-reset event for host threads: each set releases one waiter; a set with no waiter
// stays pending for the next wait, and several sets before a wait release only one.

#include <cstdint>
#include <memory>

namespace ulmaro::common {

class event {
public:
    event();
    ~event();
    event(const event &) = delete;
    event &operator=(const event &) = delete;

    void set();
    // Blocks until set, then clears it.
    void wait();
    // Like wait, up to the timeout on the monotonic clock; false when it passed unset.
    bool wait_for(std::uint64_t timeout_us);
    void reset();

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace ulmaro::common
