#pragma once

// The window server's table of captured keys: for each key code a max-heap of the captures
// that window groups registered for it, highest priority on top. Key delivery and the
// simulate-key command walk a key's heap from its last entry towards its first. Used under the
// kernel lock; the capture ids come from an atomic counter.

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kernel/cp_queue.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class window;

// What a capture delivers: the character events of the key, or its key-down and key-up events.
inline constexpr std::uint32_t capture_kind_key = 0;
inline constexpr std::uint32_t capture_kind_up_and_down = 1;

struct event_capture_key_notifier {
    // The capturing window group; not owned: its destruction removes its captures.
    window *group = nullptr;
    std::uint32_t kind = capture_kind_key;
    std::uint32_t key_code = 0;
    std::uint32_t modifier_mask = 0;
    std::uint32_t modifier_value = 0;
    std::uint32_t priority = 0;
    std::uint32_t capture_id = 0;

    bool operator==(const event_capture_key_notifier &) const = default;
};

class key_capture_table {
public:
    struct lower_priority {
        bool operator()(const event_capture_key_notifier &a, const event_capture_key_notifier &b) const {
            return a.priority < b.priority;
        }
    };
    using capture_queue = kernel::cp_queue<event_capture_key_notifier, lower_priority>;

    // Stores the record under its key code with the next capture id (the first is 1), which it
    // returns. A priority of 0 in a queue that already has entries becomes one above its top.
    std::uint32_t add(event_capture_key_notifier record);
    // The captures of the key code in heap order, or null when it has none.
    const std::vector<event_capture_key_notifier> *find(std::uint32_t key_code) const;
    // Drops every capture of the group, so that no event reaches it once it is gone.
    void remove_group(const window *group);
    bool empty() const { return queues.empty(); }
    // The queues as one value; the id counter goes on from where it is (snapshot.cpp).
    void do_state(kernel::state_archive &archive);

private:
    std::unordered_map<std::uint32_t, capture_queue> queues;
    std::atomic<std::uint32_t> id_counter{0};
};

}  // namespace ulmaro::epoc
