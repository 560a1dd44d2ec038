#pragma once

// A run of host pages with the permission of every committed page, visible through any number
// of mappings; committing or decommitting updates every mapping at once.

#include <cstdint>
#include <vector>

#include "mem/model/flexible/page_permissions.h"

namespace ulmaro::mem::flexible {

class control_flexible;
class mapping;

class memory_object {
public:
    // Uses `host` when given (external), else reserves page_count pages of host memory; a failed
    // reservation leaves `host_base` null and every commit then fails.
    memory_object(control_flexible *control, std::uint64_t page_count, std::uint8_t *host);
    ~memory_object();
    memory_object(const memory_object &) = delete;
    memory_object &operator=(const memory_object &) = delete;

    bool commit(std::uint32_t first, std::uint64_t count, std::uint32_t permission);
    bool decommit(std::uint32_t first, std::uint64_t count);
    // Adds the mapping and replays the committed pages into it; false when already attached.
    bool attach_mapping(mapping *target);
    // Clears the mapping's entries and removes it; false when not attached.
    bool detach_mapping(mapping *target);

    std::uint8_t *host_base = nullptr;
    std::uint64_t page_count;
    control_flexible *control;
    bool external = false;
    std::vector<mapping *> mappings;
    page_permissions permissions;

private:
    void unmap_from_cores(const mapping &target, std::uint32_t first, std::uint64_t count);
};

}  // namespace ulmaro::mem::flexible
