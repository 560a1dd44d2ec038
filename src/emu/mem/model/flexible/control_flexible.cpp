/*
 * Manages the directory pool, the global address space and the chunk list of the flexible model.
 * An address space's id is the pool slot of its directory, so taking and releasing directories
 * also hands out and retires ids. Lookups go to the global directory for global addresses and to
 * the pool for the rest. Changes to page tables are followed by a refresh of the flat views that
 * the MMUs read.
 */
#include "mem/model/flexible/control_flexible.h"

#include <algorithm>

#include "mem/model/flexible/address_space.h"
#include "mem/model/flexible/flexible_mem_model_chunk.h"
#include "mem/model/flexible/mmu_flexible.h"

namespace ulmaro::mem::flexible {

control_flexible::control_flexible(exclusive_monitor_port *monitor, page_table_allocator *page_tables,
                                   const memory_options *conf, std::uint64_t page_bits, bool eka1_layout)
    : control_base(monitor, page_tables, conf, page_bits, eka1_layout),
      global_section(0x80000000, 0x90000000, std::uint64_t{page_mask} + 1),
      kernel_section(0xC9200000, 0xFFFF0000, std::uint64_t{page_mask} + 1) {
    // Made last, because it takes a directory from the pool through this control. As the first
    // taker it gets slot 0, which leaves ids from 1 up for other address spaces.
    global_space = std::make_unique<address_space>(this);
}

// Chunks first (their mappings free section pages and unmap from the MMUs' cores), then the global
// address space; the MMUs, sections and pool follow.
control_flexible::~control_flexible() {
    chunks.clear();
    global_space.reset();
    mmus_.clear();
}

mmu_base *control_flexible::create_mmu(cpu_port *core) {
    return find_or_make_mmu(core, [&] { return std::make_unique<mmu_flexible>(this, core, conf); });
}

// A directory that has been released is not found, even though its object stays in the pool, so a
// stale id gives null until the slot is taken again.
page_directory *control_flexible::find_pool_directory(int id) {
    for (auto &dir : dir_pool) {
        if (dir && dir->in_use && static_cast<int>(dir->id) == id) {
            return dir.get();
        }
    }
    return nullptr;
}

page_directory *control_flexible::find_directory(int id) {
    return find_pool_directory(id);
}

// Ids below 1 mean the global space. In the layout without eka1_layout, id 5 with address
// 0x80001000 gives the global directory, while id 5 with 0x00400000 gives slot 5's.
page_directory *control_flexible::directory_for(int id, std::uint32_t address) {
    if (id < 1 || is_global(address)) {
        return global_space ? global_space->dir : nullptr;
    }
    return find_pool_directory(id);
}

void control_flexible::for_each_directory(const std::function<void(page_directory &)> &visit) {
    for (auto &dir : dir_pool) {
        if (dir && dir->in_use) {
            visit(*dir);
        }
    }
}

// Directories are built on first use and then kept, so a reused slot has the same id as before.
// The flat view is rebuilt after the clear so that it matches the empty directory.
page_directory *control_flexible::take_directory() {
    for (std::size_t i = 0; i < dir_pool.size(); ++i) {
        auto &slot = dir_pool[i];
        if (!slot) {
            slot = std::make_unique<page_directory>(page_bits, static_cast<std::uint32_t>(i));
        } else if (slot->in_use) {
            continue;
        }
        slot->in_use = true;
        slot->clear();
        rebuild_flat(*slot);
        return slot.get();
    }
    return nullptr;
}

// Emptied at once (not only when taken again): an MMU still pointing at a released directory
// then faults instead of reaching page tables that have gone to other address spaces.
void control_flexible::release_directory(int id) {
    if (id >= 0 && static_cast<std::size_t>(id) < dir_pool.size() && dir_pool[id]) {
        dir_pool[id]->in_use = false;
        dir_pool[id]->clear();
        notify_address_space_released(id);
    }
}

// Reserves a bare directory with no address_space object behind it; -1 means the pool is full.
int control_flexible::acquire_address_space() {
    page_directory *dir = take_directory();
    return dir ? static_cast<int>(dir->id) : -1;
}

// Places a table at the directory slot for linear_address, or empties that slot when table is
// null. A non-null ids list takes precedence over flags, and ids not in use are skipped. With
// neither a list nor a known flag, no directory changes.
void control_flexible::assign_page_table(page_table *table, std::uint32_t linear_address, std::uint32_t flags,
                                         const int *ids, std::uint32_t count) {
    const std::uint32_t index = linear_address >> directory_shift;
    std::int32_t previous = -1;
    if (table) {
        // The old index is read before it is overwritten, since it is needed below to clear the
        // slot the table is leaving.
        previous = table->assigned_index;
        table->assigned_index = static_cast<std::int32_t>(index);
    }
    auto assign_in = [&](page_directory &dir) {
        if (table) {
            dir.set_page_table(static_cast<std::uint32_t>(previous), nullptr);
            dir.set_page_table(index, table);
        } else {
            dir.set_page_table(index, nullptr);
        }
    };
    if (ids) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (page_directory *dir = find_pool_directory(ids[i])) {
                assign_in(*dir);
            }
        }
    } else if (flags & assign_all_directories) {
        if (global_space && global_space->dir) {
            assign_in(*global_space->dir);
        }
        for (auto &dir : dir_pool) {
            // The global directory is itself a pool member and was handled above, so it is left
            // out here.
            if (dir && (!global_space || dir.get() != global_space->dir)) {
                assign_in(*dir);
            }
        }
    } else if (flags & assign_global_directory) {
        if (global_space && global_space->dir) {
            assign_in(*global_space->dir);
        }
    } else {
        return;
    }
    update_flat_range(index << directory_shift, section_size);
    // A moved table changes two ranges: going from index 5 to 7, the view must gain section 7 and
    // lose section 5. The value -1 means there was no earlier place to refresh.
    if (previous >= 0 && static_cast<std::uint32_t>(previous) != index) {
        update_flat_range(static_cast<std::uint32_t>(previous) << directory_shift, section_size);
    }
}

// The list owns the chunk through a unique_ptr, so the returned pointer stays good when the vector
// grows, until remove_chunk or the control's teardown.
flexible_mem_model_chunk *control_flexible::new_chunk(std::uint32_t owner_id) {
    auto made = std::make_unique<flexible_mem_model_chunk>(this, owner_id);
    flexible_mem_model_chunk *chunk = made.get();
    auto empty = std::find(chunks.begin(), chunks.end(), nullptr);
    if (empty != chunks.end()) {
        *empty = std::move(made);
    } else {
        chunks.push_back(std::move(made));
    }
    return chunk;
}

bool control_flexible::remove_chunk(flexible_mem_model_chunk *chunk) {
    // Compares addresses without following the pointer, so one that is not in the list just gives
    // false.
    auto found = std::find_if(chunks.begin(), chunks.end(), [&](const auto &c) { return c.get() == chunk; });
    if (found == chunks.end()) {
        return false;
    }
    // Destroy after erasing, so the chunk's own teardown never sees itself in the list.
    std::unique_ptr<flexible_mem_model_chunk> doomed = std::move(*found);
    chunks.erase(found);
    return true;
}

}  // namespace ulmaro::mem::flexible
