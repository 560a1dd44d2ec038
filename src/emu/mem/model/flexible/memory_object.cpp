/*
 * Keeps host pages, their recorded permissions and the mappings that show them in agreement. A
 * commit opens the host pages, writes the entries of each attached mapping and records the
 * permission; a decommit goes the other way and also removes the range from the CPU cores. The
 * recorded permissions let a mapping attached later catch up with earlier commits. Mappings are
 * held as raw pointers and must be detached before they are destroyed.
 */
#include "mem/model/flexible/memory_object.h"

#include <algorithm>

#include "common/log.h"
#include "common/virtual_memory.h"
#include "mem/mmu_base.h"
#include "mem/model/flexible/control_flexible.h"
#include "mem/model/flexible/mapping.h"

namespace ulmaro::mem::flexible {

memory_object::memory_object(control_flexible *control, std::uint64_t page_count, std::uint8_t *host)
    : page_count(page_count), control(control), permissions(static_cast<std::uint32_t>(page_count)) {
    if (host) {
        host_base = host;
        external = true;
        return;
    }
    host_base = control->allocate_host_memory(page_count * (control->page_mask + 1));
    if (!host_base) {
        LOG_ERROR(memory, "Unable to allocate virtual memory for this memory object (page count = {})", page_count);
    }
}

memory_object::~memory_object() {
    // Runs before the host memory is released, so that no mapping still attached and no core keeps
    // pointing into it.
    decommit(0, page_count);
    if (!external && host_base) {
        control->release_host_memory(host_base, page_count * (control->page_mask + 1));
    }
}

bool memory_object::commit(std::uint32_t first, std::uint64_t count, std::uint32_t permission) {
    if (first + count > page_count || !host_base) {
        return false;
    }
    const std::uint32_t page_size = control->page_mask + 1;
    // Host protection changes first, so a refusal returns before any entry or permission is
    // touched. External memory keeps the protection its provider gave it.
    if (!external && count != 0 &&
        !common::change_protection(host_base + std::uint64_t{first} * page_size, count * page_size, permission)) {
        return false;
    }
    for (mapping *target : mappings) {
        // A mapping that refuses the range is only logged; the others are still updated and the
        // commit counts as done.
        if (!target->map(this, first, count, permission)) {
            LOG_WARN(memory, "Unable to map committed memory to a mapping!");
        }
    }
    permissions.set_range(first, static_cast<std::uint32_t>(count), permission, false);
    return true;
}

void memory_object::unmap_from_cores(const mapping &target, std::uint32_t first, std::uint64_t count) {
    const std::uint32_t page_size = control->page_mask + 1;
    for (const auto &mmu : control->mmus()) {
        if (mmu) {
            mmu->unmap_range_from_cpu(target.base + first * page_size, static_cast<std::uint32_t>(count * page_size));
        }
    }
}

bool memory_object::decommit(std::uint32_t first, std::uint64_t count) {
    if (first + count > page_count) {
        return false;
    }
    for (mapping *target : mappings) {
        // Entries go first, then what the cores hold, and the host pages last, so the guest has
        // lost its route to them before they are given back.
        if (!target->unmap(first, count)) {
            LOG_WARN(memory, "Unable to unmap decommitted memory from a mapping!");
        }
        unmap_from_cores(*target, first, count);
    }
    permissions.set_range(first, static_cast<std::uint32_t>(count), 0, true);
    if (external || !host_base || count == 0) {
        return true;
    }
    const std::uint32_t page_size = control->page_mask + 1;
    return common::decommit(host_base + std::uint64_t{first} * page_size, count * page_size);
}

bool memory_object::attach_mapping(mapping *target) {
    if (std::find(mappings.begin(), mappings.end(), target) != mappings.end()) {
        return false;
    }
    mappings.push_back(target);
    // Replay: one map per run of pages with the same permission; uncommitted pages stay absent.
    const auto length = permissions.length();
    std::uint32_t page = 0;
    while (page < length) {
        const std::uint32_t perm = permissions.get(page);
        if (perm == 0) {
            ++page;
            continue;
        }
        // Permissions 3, 3, 0, 1 lead to map(0, 2, 3) and map(3, 1, 1), with page 2 skipped.
        std::uint32_t end = page + 1;
        while (end < length && permissions.get(end) == perm) {
            ++end;
        }
        target->map(this, page, end - page, perm);
        page = end;
    }
    return true;
}

bool memory_object::detach_mapping(mapping *target) {
    auto found = std::find(mappings.begin(), mappings.end(), target);
    if (found == mappings.end()) {
        return false;
    }
    // Covers the mapping's own page count, which may be smaller than the object's. The mapping
    // must still be alive here, as its base is needed for the cores too.
    if (!target->unmap(0, target->page_count)) {
        LOG_WARN(memory, "Unable to unmap detached memory mapping!");
    }
    unmap_from_cores(*target, 0, target->page_count);
    mappings.erase(found);
    return true;
}

}  // namespace ulmaro::mem::flexible
