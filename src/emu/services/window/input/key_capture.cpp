/*
 * Files captures in one heap per key code and takes them out by owning group. Removal erases a
 * queue it empties, so a lookup then answers null rather than an empty list.
 */
#include "services/window/input/key_capture.h"

#include <algorithm>

namespace ulmaro::epoc {

std::uint32_t key_capture_table::add(event_capture_key_notifier record) {
    record.capture_id = ++id_counter;
    capture_queue &queue = queues[record.key_code];
    if (!queue.empty() && record.priority == 0) {
        // With a top priority of 5, a request of 0 is stored as 6.
        record.priority = queue.top().priority + 1;
    }
    queue.push(record);
    return record.capture_id;
}

const std::vector<event_capture_key_notifier> *key_capture_table::find(std::uint32_t key_code) const {
    const auto found = queues.find(key_code);
    // The pointer reaches into the queue's own storage, so a later add or remove_group can
    // invalidate it.
    return found == queues.end() ? nullptr : &found->second.data();
}

void key_capture_table::remove_group(const window *group) {
    for (auto it = queues.begin(); it != queues.end();) {
        std::vector<event_capture_key_notifier> &entries = it->second.data();
        const auto removed = std::erase_if(entries, [group](const auto &entry) { return entry.group == group; });
        if (entries.empty()) {
            it = queues.erase(it);
            continue;
        }
        // Erasing keeps the order of the rest, and the walk's order is the heap's: re-sort only
        // a heap the removal broke.
        if (removed && !std::is_heap(entries.begin(), entries.end(), lower_priority{})) {
            it->second.resort();
        }
        ++it;
    }
}

}  // namespace ulmaro::epoc
