#pragma once

// Tables of guest objects whose handles are 1-based indices (media, video players, cameras): an
// empty slot holds null, so 0 is never a handle.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ulmaro::dispatch {

// The entry of the handle, or null for 0 or one past the end; the table's mutex is held for the
// lookup only.
template <typename T>
std::shared_ptr<T> find_numbered(std::mutex &mutex, const std::vector<std::shared_ptr<T>> &table, std::uint32_t handle) {
    const std::lock_guard guard(mutex);
    if (handle == 0 || handle > table.size()) {
        return nullptr;
    }
    return table[handle - 1];
}

// Puts the object into the first empty slot, or a new one at the end while the table holds fewer
// than `limit` slots; its handle, or 0 when `limit` objects are live (the object is then left as
// it was). The caller holds the table's mutex. The limit keeps a guest that makes objects in a
// loop from growing the host without end, and the walk for a free slot short.
template <typename T, typename U>
std::uint32_t put_numbered(std::vector<std::shared_ptr<T>> &table, std::shared_ptr<U> &object, std::size_t limit) {
    for (std::size_t i = 0; i < table.size(); i++) {
        if (!table[i]) {
            table[i] = std::move(object);
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    if (table.size() >= limit) {
        return 0;
    }
    table.push_back(std::move(object));
    return static_cast<std::uint32_t>(table.size());
}

}  // namespace ulmaro::dispatch
