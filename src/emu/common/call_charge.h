#pragma once

// What a guest call costs the thread that made it beyond its instructions, in emulated time.
// Host code that serves a call adds the work it does as it does it (the bytes it moves through
// guest memory, the commands it hands the graphics driver, the waits for the driver to run what
// came before); the kernel takes the sum when the call ends and charges it, with a fixed cost
// for the call itself, to the calling thread's time slice. A charge follows the work alone,
// never host time, so that scheduling replays the same from a restored state, and so that a
// thread busy in calls is preempted like one busy in its own code. The sum is kept per host
// thread: what other host threads do is never charged to a guest call.
//
// Invariant: a thread's time slice runs out by its instructions plus, for every call it makes,
// call_ns and what host code added on the emulator thread while serving that call, so that the
// same calls with the same arguments always cost the same.

#include <cstdint>
#include <utility>

namespace ulmaro::common::call_charge {

// Emulated nanoseconds: every executive and dispatcher call; every byte host code moves
// between the host and guest memory (about 1 GB/s); every command handed to the graphics
// driver; and every wait until the driver has run all that was handed to it before.
inline constexpr std::uint64_t call_ns = 1000;
inline constexpr std::uint64_t byte_ns = 1;
inline constexpr std::uint64_t command_ns = 5000;
inline constexpr std::uint64_t host_wait_ns = 500000;

inline thread_local std::uint64_t pending_ns = 0;

inline void add(std::uint64_t ns) {
    pending_ns += ns;
}

// What was added on this thread since the last take.
inline std::uint64_t take() {
    return std::exchange(pending_ns, 0);
}

}  // namespace ulmaro::common::call_charge
