#pragma once

// Counts the guest's calls that no handler serves, by number, so that a guest looping on one
// cannot flood the log: the first few calls of each number are logged, the rest only counted.
// The counts also tell a test runner that a program was built for another call table.

#include <cstdint>

#include "common/log_limit.h"

namespace ulmaro::kernel {

class call_counter {
public:
    // Counts one call of the number: whether it gets its log line, and that line's end.
    common::log_turn note(std::uint32_t number) {
        last_number = number;
        return calls.note(number);
    }

    std::uint64_t total() const { return calls.total(); }
    // The number of the latest call counted; meaningless while total() is 0.
    std::uint32_t last() const { return last_number; }
    std::uint64_t count_of(std::uint32_t number) const { return calls.count_of(number); }
    void clear() {
        calls.clear();
        last_number = 0;
    }

private:
    common::keyed_log_limit<std::uint32_t> calls;
    std::uint32_t last_number = 0;
};

}  // namespace ulmaro::kernel
