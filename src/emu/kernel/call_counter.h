#pragma once

// Counts the guest's calls that no handler serves, by number, so that a guest looping on one
// cannot flood the log: the first few calls of each number are logged, the rest only counted.
// The counts also tell a test runner that a program was built for another call table.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace ulmaro::kernel {

class call_counter {
public:
    // Lines logged for each number before it is only counted.
    static constexpr std::uint64_t logged_per_number = 4;
    // Numbers counted one by one; a guest may try them all, so later ones go into the total only
    // (and are not logged).
    static constexpr std::size_t numbers_kept = 4096;

    // Counts one call of the number; its count so far, this call included.
    std::uint64_t note(std::uint32_t number) {
        last_number = number;
        all++;
        const auto found = counts.find(number);
        if (found != counts.end()) {
            return ++found->second;
        }
        if (counts.size() >= numbers_kept) {
            return logged_per_number + 1;
        }
        counts.emplace(number, 1);
        return 1;
    }
    // Whether a call with this count gets its log line, and what that line ends with: the last
    // one says that the calls after it go unlogged.
    static bool logged(std::uint64_t count) { return count <= logged_per_number; }
    static const char *line_end(std::uint64_t count) {
        return count == logged_per_number ? " (further calls of it are counted, not logged)" : "";
    }

    std::uint64_t total() const { return all; }
    // The number of the latest call counted; meaningless while total() is 0.
    std::uint32_t last() const { return last_number; }
    std::uint64_t count_of(std::uint32_t number) const {
        const auto found = counts.find(number);
        return found == counts.end() ? 0 : found->second;
    }
    void clear() {
        counts.clear();
        all = 0;
        last_number = 0;
    }

private:
    std::unordered_map<std::uint32_t, std::uint64_t> counts;
    std::uint64_t all = 0;
    std::uint32_t last_number = 0;
};

}  // namespace ulmaro::kernel
