/*
 * Reserves a run of pages in the section that serves the given flags, then points the page entries
 * of that run at a memory object's host pages. `instantiate` must succeed before `map` can do
 * anything, since `page_count` is 0 until then and bounds every later range. The page directory,
 * the page tables and the list of mappings belong to the owning address space, which has to
 * outlive the mapping.
 */
#include "mem/model/flexible/mapping.h"

#include <algorithm>

#include "common/log.h"
#include "mem/model/flexible/address_space.h"
#include "mem/model/flexible/control_flexible.h"
#include "mem/model/flexible/memory_object.h"

namespace ulmaro::mem::flexible {

mapping::mapping(address_space *owner) : owner(owner) {}

mapping::~mapping() {
    // Still 0 when `instantiate` was never called or failed: no pages were taken and the owner's
    // list does not hold this mapping.
    if (page_count == 0) {
        return;
    }
    unmap(0, page_count);
    // `flags` are those stored by `instantiate`, so the pages go back to the section they came
    // from.
    if (address_region *section = owner->section_for(flags)) {
        section->allocator.free(page_offset, static_cast<int>(page_count));
    }
    auto &list = owner->mappings;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool mapping::instantiate(std::uint32_t count, std::uint32_t new_flags, std::uint32_t forced_base) {
    address_region *section = owner->section_for(new_flags);
    if (!section) {
        LOG_ERROR(memory, "Instantiate new mapping failed because section with this flags not found: 0x{:X}", new_flags);
        return false;
    }
    const std::uint64_t page_size = section->page_size;
    if (forced_base != 0) {
        if (forced_base < section->begin) {
            LOG_ERROR(memory, "Forced base 0x{:X} lies below the section starting at 0x{:X}", forced_base, section->begin);
            return false;
        }
        // With 0x1000-byte pages, a section at 0x400000 and a forced base of 0x403000, the offset
        // is 3; a count of 2 then claims pages 3 and 4. A count of 0 is refused first, because
        // `offset + count - 1` would name the page before the run.
        const auto offset = static_cast<std::uint32_t>((forced_base - section->begin) / page_size);
        // Pages outside the section or already in use would overlap another mapping.
        if (count == 0 || std::uint64_t{offset} + count > section->page_count() ||
            section->allocator.allocated_count(offset, offset + count - 1) != 0) {
            LOG_ERROR(memory, "Unable to instantiate new mapping on ASID 0x{:X}, out of virtual memory", owner->id());
            return false;
        }
        section->allocator.force_fill(offset, static_cast<int>(count), false);
        base = forced_base;
        page_offset = offset;
        page_count = count;
    } else {
        int got = static_cast<int>(count);
        const int first = count == 0 ? -1 : section->allocator.allocate_from(0, got, false);
        if (first < 0) {
            LOG_ERROR(memory, "Unable to instantiate new mapping on ASID 0x{:X}, out of virtual memory", owner->id());
            return false;
        }
        // A shorter run is accepted with a warning. `page_count` then records what was really
        // obtained, and `map` and `unmap` refuse ranges reaching past it.
        if (static_cast<std::uint32_t>(got) < count) {
            LOG_WARN(memory, "Unable to allocate all pages given in the mapping instantiate parameter");
        }
        page_offset = static_cast<std::uint32_t>(first);
        base = section->begin + static_cast<std::uint32_t>(page_offset * page_size);
        page_count = static_cast<std::uint64_t>(got);
    }
    flags = new_flags;
    owner->mappings.push_back(this);
    return true;
}

bool mapping::map(memory_object *object, std::uint32_t first, std::uint64_t count, std::uint32_t permission) {
    if (first + count > page_count || !owner->dir) {
        return false;
    }
    control_flexible *control = owner->control;
    page_directory *dir = owner->dir;
    const std::uint32_t page_size = control->page_mask + 1;
    const std::uint32_t start = base + first * page_size;
    // Page n of the object sits at page n of the mapping, so `first` shifts both sides equally:
    // with 4 KB pages, `first` = 2 gives base + 0x2000 and host_base + 0x2000.
    std::uint8_t *host = object->host_base + std::uint64_t{first} * page_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t address = start + static_cast<std::uint32_t>(i * page_size);
        const std::uint32_t region = address >> control->section_shift;
        // Tables are created on the first page that needs them and then shared by mappings in the
        // same region; the owner also records each one in `page_tables`.
        page_table *table = dir->tables[region];
        if (!table) {
            table = control->create_page_table();
            table->assigned_index = static_cast<std::int32_t>(region);
            dir->set_page_table(region, table);
            owner->page_tables.push_back(table);
        }
        page_entry &entry = table->entries[(address >> control->page_shift) & control->index_mask];
        entry.host = host;
        entry.perm = permission;
        host += page_size;
    }
    control->update_flat_range(start, count * page_size);
    return true;
}

bool mapping::unmap(std::uint32_t first, std::uint64_t count) {
    if (first + count > page_count || !owner->dir) {
        return false;
    }
    control_flexible *control = owner->control;
    const std::uint32_t page_size = control->page_mask + 1;
    const std::uint32_t start = base + first * page_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Addresses whose lookup yields no entry are passed over, so unmapping pages that were
        // never committed is harmless. Only the host pointer is cleared; the permission and the
        // table itself remain.
        if (page_entry *entry = owner->dir->get_page_entry(start + static_cast<std::uint32_t>(i * page_size))) {
            entry->host = nullptr;
        }
    }
    control->update_flat_range(start, count * page_size);
    return true;
}

}  // namespace ulmaro::mem::flexible
