#pragma once

// A session's table from the objects its client opened to the 32-bit handles
// the client sees: bits 0-15 the slot index plus 1, bits 16-30 the low 15 bits
// of the table's counter when the handle was made. Bit 31 stays clear, as in
// the platform's own handles: a client reads a negative value where a handle
// may stand as an error. Each entry holds one reference to its object.

#include <atomic>
#include <utility>
#include <cstdint>
#include <vector>

#include "utils/ref_count_object.h"

namespace ulmaro::epoc {

class object_table {
public:
    object_table() = default;
    ~object_table();
    object_table(const object_table &) = delete;
    object_table &operator=(const object_table &) = delete;

    // Retains the object and returns its new handle; 0 (nothing retained) when
    // all 65,535 slots are taken.
    std::uint32_t add(ref_count_object *obj);
    // The object a handle names, or null. A handle whose slot was freed, or
    // freed and given to another object since, names nothing.
    ref_count_object *get(std::uint32_t handle) const;
    // Clears the handle's slot and releases its object; false when the handle
    // names nothing.
    bool remove(std::uint32_t handle);

    struct entry {
        ref_count_object *object = nullptr;
        std::uint16_t tag = 0;  // the handle's upper half, below 0x8000
    };

    // For snapshots: the counter and the entries as they stand, and their
    // replacement on restore (which takes or drops no reference: the objects
    // are the container's, restored with their counts).
    std::uint32_t instance_counter() const { return counter.load(); }
    void exchange_instance_counter(std::uint32_t value) { counter.exchange(value); }
    const std::vector<entry> &get_entries() const { return entries; }
    void replace_entries(std::vector<entry> restored) { entries = std::move(restored); }

private:

    const entry *find(std::uint32_t handle) const;

    std::atomic<std::uint32_t> counter{1};
    std::vector<entry> entries;
};

} // namespace ulmaro::epoc
