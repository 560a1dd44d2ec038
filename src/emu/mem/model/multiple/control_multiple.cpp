/*
 * Manages one global page directory plus a directory per address space, and decides which of them
 * holds a page table. Id 0 means the global directory and id n means `address_spaces[n - 1]`;
 * released directories stay in the vector for reuse, so ids never shift. Tables enter directories
 * through `assign_page_table` or through writes to the page directory window, and the flat range
 * of the affected section is refreshed afterwards. `release_page_table` has to undo both routes
 * before the table is freed.
 */
#include "mem/model/multiple/control_multiple.h"

#include "common/log.h"
#include "mem/guest_memory.h"
#include "mem/model/multiple/mmu_multiple.h"

namespace ulmaro::mem {

namespace {

// Only 20 page bits select 1 MB pages; any other value gives 4 KB.
std::uint64_t page_size_of(std::uint64_t page_bits) {
    return page_bits == 20 ? 0x100000 : 0x1000;
}

address_region region_of(const area_bounds &bounds, std::uint64_t page_bits) {
    return address_region(bounds.begin, bounds.end, page_size_of(page_bits));
}

}  // namespace

control_multiple::control_multiple(exclusive_monitor_port *monitor, page_table_allocator *page_tables,
                                   const memory_options *conf, std::uint64_t page_bits, bool eka1_layout)
    : control_base(monitor, page_tables, conf, page_bits, eka1_layout),
      global_directory(page_bits, 0),
      global_region(region_of(layout_of(eka1_layout).global, page_bits)),
      code_region(region_of(layout_of(eka1_layout).code, page_bits)),
      rom_region(region_of(layout_of(eka1_layout).rom, page_bits)),
      kernel_region(region_of(layout_of(eka1_layout).kernel, page_bits)) {
    global_directory.in_use = true;
}

control_multiple::~control_multiple() {
    // The MMUs were built with a pointer to this object, so they go while the directories and
    // regions, destroyed after this body, still exist.
    mmus_.clear();
}

mmu_base *control_multiple::create_mmu(cpu_port *core) {
    return find_or_make_mmu(core, [&] { return std::make_unique<mmu_multiple>(this, core, conf); });
}

page_directory *control_multiple::find_directory(int id) {
    if (id == 0) {
        return &global_directory;
    }
    // With three address spaces, id 3 is index 2 and id 4 is refused.
    if (id < 0 || static_cast<std::uint32_t>(id) > address_spaces.size()) {
        return nullptr;
    }
    page_directory *dir = address_spaces[id - 1].get();
    return dir->in_use ? dir : nullptr;
}

// Ids below 1 use the global directory for any address. For a real id, a global address also goes
// there, even if that space has been released, while a private address needs the space to be in
// use. Ids past the last space give null.
page_directory *control_multiple::directory_for(int id, std::uint32_t address) {
    if (id < 1 || is_global(address)) {
        return id < 1 || static_cast<std::uint32_t>(id) <= address_spaces.size() ? &global_directory : nullptr;
    }
    return find_directory(id);
}

void control_multiple::for_each_directory(const std::function<void(page_directory &)> &visit) {
    visit(global_directory);
    for (auto &dir : address_spaces) {
        if (dir->in_use) {
            visit(*dir);
        }
    }
}

// Inside the three windows the value is computed from the address alone and no table is consulted;
// elsewhere this is an ordinary guest read, empty when that fails.
std::optional<std::uint32_t> control_multiple::read_page_table_window(int id, int, std::uint32_t address) {
    const bool big_pages = page_bits == 20;
    if (address >= page_directory_window && address < page_table_info_window) {
        return (address << 10) | 1;
    }
    if (address >= page_table_info_window && address < page_tables_window) {
        // One word per index: word 3 reads as 0x30002 with small pages and 0xC001 with big ones.
        const std::uint32_t index = (address - page_table_info_window) >> 2;
        return big_pages ? ((index << 14) | 1) : ((index << 16) | 2);
    }
    if (address >= page_tables_window && address < page_tables_window_end) {
        // Each 1 KB of the window stands for one table and each word for one page. Offset 0x404 is
        // table 1, word 1: 0x101000 with small pages (1 MB per table), 0x4100000 with big pages
        // (64 MB per table).
        const std::uint32_t o = address - page_tables_window;
        return big_pages ? (((o >> 10) << 26) | (((o >> 2) & 0x3F) << 20))
                         : (((o >> 10) << 20) | (((o >> 2) & 0xFF) << 12));
    }
    std::uint32_t value = 0;
    if (!guest_memory(this, id).read_value(address, value)) {
        return std::nullopt;
    }
    return value;
}

bool control_multiple::write_page_table_window(int id, int id2, std::uint32_t address, std::uint32_t value) {
    const auto count = static_cast<int>(address_spaces.size());
    if (id < 0 || id2 < 0 || id > count || id2 > count) {
        return false;
    }
    if (address >= page_directory_window && address < page_table_info_window) {
        if (id != 0) {
            LOG_ERROR(memory,
                      "Permission denied on the emulator (at the moment): page table injection to non-global/kernel "
                      "process! {}",
                      id);
            return false;
        }
        // `value` is an address in the space `id2`: the table serving it there is also placed in
        // the global directory. The source must be a real space in use, not the global one.
        page_directory *source = id2 >= 1 ? find_directory(id2) : nullptr;
        if (!source) {
            LOG_WARN(memory, "Trying to assign page table with a physical address, but the page directory does not exist!");
            return false;
        }
        // One word per directory entry, so window offset 0x10 is entry 4.
        const std::uint32_t index = (address - page_directory_window) >> 2;
        // `assigned_index` is not updated on this route, so the flag tells `release_page_table` to
        // search the whole global directory.
        window_placed_tables = true;
        if (!global_directory.set_page_table(index, source->get_page_table(value))) {
            LOG_ERROR(memory, "Can't set page table responsible for address 0x{:X} to page directory entry 0x{:X}",
                      value, address);
            return false;
        }
        update_flat_range(index << directory_shift, section_size);
        return true;
    }
    if (address >= page_table_info_window && address < page_tables_window) {
        LOG_ERROR(memory, "Page table info writing is not supported on the emulator!");
        return false;
    }
    if (address >= page_tables_window && address < page_tables_window_end) {
        LOG_ERROR(memory, "Page table writing is not supported on the emulator!");
        return false;
    }
    return guest_memory(this, id).write_value(address, value);
}

int control_multiple::acquire_address_space() {
    // The first released directory is reused under its old id and emptied before use; a new one is
    // made only when none is free, and -1 means the limit is reached.
    for (auto &dir : address_spaces) {
        if (!dir->in_use) {
            dir->in_use = true;
            dir->clear();
            rebuild_flat(*dir);
            return static_cast<int>(dir->id);
        }
    }
    if (address_spaces.size() >= max_address_spaces) {
        return -1;
    }
    // The id is the new size, which keeps id - 1 equal to the index.
    auto dir = std::make_unique<page_directory>(page_bits, static_cast<std::uint32_t>(address_spaces.size() + 1));
    dir->in_use = true;
    address_spaces.push_back(std::move(dir));
    rebuild_flat(*address_spaces.back());
    return static_cast<int>(address_spaces.back()->id);
}

void control_multiple::release_address_space(int id) {
    if (id < 1 || static_cast<std::uint32_t>(id) > address_spaces.size()) {
        return;
    }
    page_directory &dir = *address_spaces[id - 1];
    // The directory object itself stays, because erasing it would shift the index of each later
    // id. Id 0 never gets here, so the global directory cannot be released.
    dir.in_use = false;
    dir.clear();
    notify_address_space_released(id);
}

void control_multiple::assign_in(page_directory &dir, page_table *table, std::uint32_t index, std::int32_t previous) {
    if (table) {
        // The old slot is cleared before the new one is filled. When a table is reassigned to the
        // slot it already has, the reverse order would remove it.
        dir.set_page_table(static_cast<std::uint32_t>(previous), nullptr);
        dir.set_page_table(index, table);
    } else {
        dir.set_page_table(index, nullptr);
    }
}

// Puts a table at the slot of `linear_address`, or empties that slot when `table` is null. A given
// id list takes precedence over the flags, and ids outside 1 to the number of spaces are skipped.
void control_multiple::assign_page_table(page_table *table, std::uint32_t linear_address, std::uint32_t flags,
                                         const int *ids, std::uint32_t count) {
    const std::uint32_t index = linear_address >> directory_shift;
    std::int32_t previous = -1;
    if (table) {
        // Read before it is overwritten, since the old slot must still be emptied and refreshed
        // below.
        previous = table->assigned_index;
        table->assigned_index = static_cast<std::int32_t>(index);
    }
    if (ids) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const int id = ids[i];
            if (id >= 1 && static_cast<std::uint32_t>(id) <= address_spaces.size()) {
                assign_in(*address_spaces[id - 1], table, index, previous);
            }
        }
    } else if (flags & assign_all_directories) {
        assign_in(global_directory, table, index, previous);
        for (auto &dir : address_spaces) {
            assign_in(*dir, table, index, previous);
        }
    } else if (flags & assign_global_directory) {
        assign_in(global_directory, table, index, previous);
    } else {
        LOG_TRACE(memory, "Unreachable!!!");
        return;
    }
    update_flat_range(index << directory_shift, section_size);
    // A move from slot 5 to slot 9 changes two sections, so both are refreshed; staying in place
    // or clearing a slot needs only the first refresh.
    if (previous >= 0 && static_cast<std::uint32_t>(previous) != index) {
        update_flat_range(static_cast<std::uint32_t>(previous) << directory_shift, section_size);
    }
}

void control_multiple::release_page_table(page_table *table) {
    if (!table) {
        return;
    }
    const std::int32_t index = table->assigned_index;
    if (index >= 0) {
        // Directories hold a table where it was assigned (a released directory holds none).
        for_each_directory([&](page_directory &dir) {
            // The slot may have been given to another table since, so it is emptied only if it
            // still holds this one.
            if (dir.get_page_table(static_cast<std::uint32_t>(index) << directory_shift) == table) {
                dir.set_page_table(static_cast<std::uint32_t>(index), nullptr);
            }
        });
        update_flat_range(static_cast<std::uint32_t>(index) << directory_shift, section_size);
    }
    // The page table window may have put it anywhere in the global directory.
    if (window_placed_tables) {
        for (std::uint32_t i = 0; i < global_directory.tables.size(); ++i) {
            if (global_directory.tables[i] == table) {
                global_directory.set_page_table(i, nullptr);
                update_flat_range(i << directory_shift, section_size);
            }
        }
    }
    // Comes last: freeing earlier would leave directory slots pointing at a table that is gone.
    page_tables->free_page_table(table->id);
}

}  // namespace ulmaro::mem
