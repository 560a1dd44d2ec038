#pragma once

// How often an event that a guest or a peer can repeat at will (a refused request, a call nobody
// serves, a malformed message) is logged: the first few of a kind get a line, the last of those
// says that later ones are only counted, so that a loop on a refused call cannot flood the log.
// A log_limit watches one kind of event; a keyed_log_limit one per key (a call number, a client),
// with a bounded number of keys, since a guest may make up as many as it likes.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace ulmaro::common {

// One event as counted: whether it gets its line, and what that line ends with.
class log_turn {
public:
    constexpr log_turn(std::uint64_t count, std::uint64_t lines) : count_(count), lines_(lines) {}

    explicit operator bool() const { return count_ <= lines_; }
    // Empty, but on the last line logged, which tells that the ones after it go unlogged.
    const char *end() const { return count_ == lines_ ? " (further ones are counted, not logged)" : ""; }
    std::uint64_t count() const { return count_; }

private:
    std::uint64_t count_;
    std::uint64_t lines_;
};

class log_limit {
public:
    static constexpr std::uint64_t default_lines = 4;

    constexpr explicit log_limit(std::uint64_t lines = default_lines) : lines(lines) {}

    // Counts one event.
    log_turn note() { return {++seen, lines}; }
    std::uint64_t count() const { return seen; }
    // Starts counting again, as for a new client or a new object.
    void reset() { seen = 0; }

private:
    std::uint64_t lines;
    std::uint64_t seen = 0;
};

template <typename Key>
class keyed_log_limit {
public:
    // Keys counted one by one; events of later keys go into the total only and are not logged.
    static constexpr std::size_t keys_kept = 4096;

    constexpr explicit keyed_log_limit(std::uint64_t lines = log_limit::default_lines) : lines(lines) {}

    // Counts one event of the key.
    log_turn note(const Key &key) {
        all++;
        const auto found = counts.find(key);
        if (found != counts.end()) {
            return {++found->second, lines};
        }
        if (counts.size() >= keys_kept) {
            return {lines + 1, lines};
        }
        counts.emplace(key, 1);
        return {1, lines};
    }

    std::uint64_t total() const { return all; }
    std::uint64_t count_of(const Key &key) const {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }
    // Forgets one key (a client that has gone), or all of them.
    void forget(const Key &key) { counts.erase(key); }
    void clear() {
        counts.clear();
        all = 0;
    }

private:
    std::uint64_t lines;
    std::unordered_map<Key, std::uint64_t> counts;
    std::uint64_t all = 0;
};

}  // namespace ulmaro::common
