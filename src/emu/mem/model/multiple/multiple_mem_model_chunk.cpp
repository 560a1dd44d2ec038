/*
 * Places a chunk in the address area its flags select, puts host memory behind it, and commits or
 * decommits that memory in 4 KB pages through page tables that each cover 1 MB. A successful
 * create must come before the other calls, since it sets the base address, table ids and host
 * pointer they work from. Page table entries, the committed byte count, the optional page bitmap
 * and the control's flat ranges are kept in step by both commit and decommit.
 */
#include "mem/model/multiple/multiple_mem_model_chunk.h"

#include <algorithm>

#include "common/log.h"
#include "common/virtual_memory.h"
#include "mem/mmu_base.h"
#include "mem/model/multiple/control_multiple.h"
#include "mem/model/multiple/multiple_mem_model_process.h"

namespace ulmaro::mem {

namespace {

constexpr std::uint32_t chunk_page_size = 0x1000;
constexpr std::uint32_t chunk_section_size = 0x100000;
constexpr std::uint32_t no_table = 0xFFFFFFFF;

}  // namespace

multiple_mem_model_chunk::multiple_mem_model_chunk(control_base *control, std::uint32_t owner_id)
    : mem_model_chunk(control, owner_id) {}

control_multiple *multiple_mem_model_chunk::multiple() const {
    return static_cast<control_multiple *>(control);
}

// The first matching flag decides, so a chunk flagged both code and global goes to the code area.
// Local and DLL data chunks live in sections of the owning process; without an owner they get
// null, and create returns -2. The destructor calls this again with the stored flags, so the owner
// must still be alive then.
address_region *multiple_mem_model_chunk::area_for(std::uint32_t chunk_flags) const {
    control_multiple *ctl = multiple();
    if (chunk_flags & chunk_flag_code) {
        return &ctl->code_region;
    }
    if (chunk_flags & chunk_flag_global) {
        return &ctl->global_region;
    }
    if (chunk_flags & chunk_flag_local) {
        return owner ? &owner->local_section : nullptr;
    }
    if (chunk_flags & chunk_flag_dll_data) {
        return owner ? &owner->dll_data_section : nullptr;
    }
    if (chunk_flags & chunk_flag_rom) {
        return &ctl->rom_region;
    }
    if (chunk_flags & chunk_flag_kernel) {
        return &ctl->kernel_region;
    }
    return nullptr;
}

int multiple_mem_model_chunk::create(const chunk_creation_info &info) {
    address_region *area = area_for(info.flags);
    if (!area) {
        return -2;
    }
    flags = info.flags;
    is_local = (flags & (chunk_flag_local | chunk_flag_dll_data)) != 0;
    is_code = (flags & chunk_flag_code) != 0;
    // Sizes round up to whole sections of 256 pages: 0x1800 bytes take one section. Code chunks
    // outside the EKA1 layout take just the 4 KB pages they need, here 2, so several can lie in
    // one section.
    const std::uint64_t sections = (info.size + 0xFFFFF) >> 20;
    std::uint64_t pages = sections * 256;
    if (is_code && !control->eka1_layout) {
        pages = (info.size + chunk_page_size - 1) / chunk_page_size;
    }
    if (info.address == 0) {
        auto count = static_cast<std::int32_t>(pages);
        // The count is checked again after the call, so a run shorter than asked is given back and
        // treated as no room. A chunk of zero pages also ends here with -3.
        const std::int32_t first = pages == 0 ? -1 : area->allocator.allocate_from(0, count, false);
        if (first < 0 || static_cast<std::uint64_t>(count) < pages) {
            if (first >= 0) {
                area->allocator.free(static_cast<std::uint32_t>(first), count);
            }
            reserved_size = 0;
            return -3;
        }
        base_address = area->begin + static_cast<std::uint32_t>(first) * chunk_page_size;
        reserved_size = pages * chunk_page_size;
        holds_area_pages = true;
    } else {
        // A fixed base is moved down to a section boundary: 0x50012345 becomes 0x50000000.
        base_address = info.address & ~(chunk_section_size - 1);
        const std::uint64_t size = sections * chunk_section_size;
        if (area->contains(base_address, size)) {
            const std::uint32_t first = (base_address - area->begin) / chunk_page_size;
            const auto count = static_cast<std::int32_t>(size / chunk_page_size);
            // Another chunk's pages there would be shadowed, and freed with this one.
            if (count > 0 && area->allocator.allocated_count(first, first + static_cast<std::uint32_t>(count) - 1) != 0) {
                LOG_ERROR(memory, "Can't place a chunk at 0x{:X}: its address range is in use", base_address);
                reserved_size = 0;
                return -3;
            }
            const std::int32_t marked = area->allocator.force_fill(first, count, false);
            reserved_size = static_cast<std::uint64_t>(marked) * chunk_page_size;
            holds_area_pages = true;
        } else {
            // A fixed range outside the area is accepted, but nothing is marked in the allocator.
            // holds_area_pages stays false, so the destructor won't free pages there.
            reserved_size = size;
        }
        flags |= chunk_flag_fixed;
    }
    committed_bytes = 0;
    // One id for each section the range touches, not for each megabyte of size. Two pages at
    // 0x700FF000 cross a boundary: 0xFF000 + 0x2000 + 0xFFFFF is 0x200FFF, which gives two ids.
    page_table_ids.assign(((base_address & 0xFFFFF) + reserved_size + 0xFFFFF) >> 20, no_table);
    if (info.host_memory) {
        host_start = info.host_memory;
        host_external = true;
    } else {
        host_start = control->allocate_host_memory(reserved_size);
        if (!host_start) {
            // The area pages must be given back here, because the destructor returns at once when
            // reserved_size is 0.
            if (holds_area_pages) {
                area->allocator.free((base_address - area->begin) / chunk_page_size,
                                     static_cast<std::int32_t>(reserved_size / chunk_page_size));
                holds_area_pages = false;
            }
            reserved_size = 0;
            return -3;
        }
    }
    perm = info.perm;
    // One bit per reserved page, numbered from the chunk's base. Other chunks have no bitmap, and
    // allocate_pages refuses them.
    if (flags & chunk_flag_disconnected) {
        page_bitmap = std::make_unique<common::bitmap_allocator>(
            exact_bitmap(static_cast<std::uint32_t>(reserved_size / chunk_page_size)));
    }
    return 0;
}

// Finds or creates the table for section k of the chunk. The caller stores its id, assigns it to
// directories and counts the chunk as a user.
page_table *multiple_mem_model_chunk::table_for_step(std::uint32_t k, std::uint32_t address) {
    if (page_table_ids[k] != no_table) {
        return control->page_tables->get_page_table(page_table_ids[k]);
    }
    if (is_code && !control->eka1_layout) {
        // Code chunks of one section share the table the global directory holds for it.
        if (page_table *shared = multiple()->global_directory.get_page_table(address)) {
            return shared;
        }
    }
    return control->create_page_table();
}

std::int64_t multiple_mem_model_chunk::commit_pages(std::uint32_t offset, std::uint32_t size, bool skip_committed) {
    // Whole pages: downward at the start, upward at the end.
    const std::uint64_t start = offset & ~std::uint64_t{chunk_page_size - 1};
    // The sum is done in 64 bits so it can't wrap, and the end is cut to the reservation. Offset
    // 0x1800 with size 0x1000 covers 0x1000 to 0x3000, two pages.
    const std::uint64_t end = std::min<std::uint64_t>(
        (std::uint64_t{offset} + size + chunk_page_size - 1) & ~std::uint64_t{chunk_page_size - 1}, reserved_size);
    if (start >= end) {
        return 0;
    }
    std::uint64_t cur = start;
    while (cur < end) {
        const std::uint32_t rel = (base_address & 0xFFFFF) + static_cast<std::uint32_t>(cur);
        // A step stops at the section boundary, as each table holds 256 entries. With a base
        // ending in 0xFF000 and two pages to commit, the first step takes entry 255 of table 0 and
        // the next takes entry 0 of table 1.
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((0x100000 - (rel & 0xFFFFF)) >> 12, (end - cur) >> 12));
        const std::uint32_t k = rel >> 20;
        const std::uint32_t address = base_address + static_cast<std::uint32_t>(cur);
        page_table *table = table_for_step(k, address);
        // Host pages are made accessible before any entry points at them. On failure the steps
        // already done stay committed, and the byte count returned covers only those.
        if (!host_external && !common::change_protection(host_start + cur, std::size_t{n} * chunk_page_size, perm)) {
            return static_cast<std::int64_t>(cur - start);
        }
        // The table is assigned before its entries are written, so entries entered before an
        // early -1 are reachable too.
        if (page_table_ids[k] == no_table) {
            if (is_local) {
                // A local chunk's table goes into its owner's directory alone; other chunks'
                // tables are assigned to all directories.
                const int ids[] = {static_cast<int>(owner ? owner->id : owner_id)};
                control->assign_page_table(table, address, 0, ids, 1);
            } else {
                control->assign_page_table(table, address, assign_all_directories, nullptr, 0);
            }
            page_table_ids[k] = table->id;
            // Counted once per chunk and section, since the stored id skips this block next time.
            // The destructor takes off the same single count.
            ++table->users;
        }
        const std::uint32_t first_entry = (rel >> 12) & 0xFF;
        for (std::uint32_t i = 0; i < n; ++i) {
            page_entry &entry = table->entries[first_entry + i];
            if (entry.host) {
                if (!skip_committed) {
                    LOG_TRACE(kernel, "Debug");
                    // The i pages entered before the clash stay committed, so the flat range and
                    // bitmap are brought up to date for them before returning.
                    control->update_flat_range(address, i * chunk_page_size);
                    if (page_bitmap && i > 0) {
                        page_bitmap->force_fill(static_cast<std::uint32_t>(cur >> 12), static_cast<std::int32_t>(i), false);
                    }
                    return -1;
                }
                continue;
            }
            entry.perm = perm;
            entry.host = host_start + cur + std::uint64_t{i} * chunk_page_size;
            committed_bytes += chunk_page_size;
        }
        control->update_flat_range(address, std::uint64_t{n} * chunk_page_size);
        if (page_bitmap) {
            // Marks pages committed at a chosen offset too, so allocate_pages won't hand them out
            // again.
            page_bitmap->force_fill(static_cast<std::uint32_t>(cur >> 12), static_cast<std::int32_t>(n), false);
        }
        cur += std::uint64_t{n} * chunk_page_size;
    }
    return static_cast<std::int64_t>(cur - start);
}

void multiple_mem_model_chunk::decommit_pages(std::uint32_t offset, std::uint32_t size) {
    const std::uint64_t start = offset & ~std::uint64_t{chunk_page_size - 1};
    const std::uint64_t end = std::min<std::uint64_t>(
        (std::uint64_t{offset} + size + chunk_page_size - 1) & ~std::uint64_t{chunk_page_size - 1}, reserved_size);
    std::uint64_t cur = start;
    while (cur < end) {
        const std::uint32_t rel = (base_address & 0xFFFFF) + static_cast<std::uint32_t>(cur);
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((0x100000 - (rel & 0xFFFFF)) >> 12, (end - cur) >> 12));
        const std::uint32_t k = rel >> 20;
        const std::uint32_t address = base_address + static_cast<std::uint32_t>(cur);
        // A section that never got a table has no committed pages, so the step is skipped.
        if (page_table_ids[k] != no_table) {
            page_table *table = control->page_tables->get_page_table(page_table_ids[k]);
            const std::uint32_t first_entry = (rel >> 12) & 0xFF;
            std::uint32_t run_start = 0;
            std::uint32_t run_length = 0;
            // Unmaps one run of neighbouring committed pages from each MMU in a single call. With
            // pages 0, 1 and 3 of a step committed, there are two calls: 0x2000 bytes at the start
            // and 0x1000 bytes at 0x3000.
            auto flush_run = [&] {
                if (run_length == 0) {
                    return;
                }
                for (const auto &mmu : control->mmus()) {
                    if (mmu) {
                        mmu->unmap_range_from_cpu(address + run_start * chunk_page_size, run_length * chunk_page_size);
                    }
                }
                run_length = 0;
            };
            for (std::uint32_t i = 0; i < n; ++i) {
                page_entry &entry = table->entries[first_entry + i];
                if (!entry.host) {
                    flush_run();
                    continue;
                }
                entry.host = nullptr;
                committed_bytes -= chunk_page_size;
                if (run_length == 0) {
                    run_start = i;
                }
                ++run_length;
            }
            // Covers a run that reaches the last page of the step, which no gap has flushed.
            flush_run();
            control->update_flat_range(address, std::uint64_t{n} * chunk_page_size);
            // Host memory goes last, once the entries are cleared and the CPU mappings are
            // removed, so neither still refers to it. Memory supplied by the creator is left
            // alone.
            if (!host_external && !common::decommit(host_start + cur, std::size_t{n} * chunk_page_size)) {
                LOG_ERROR(memory, "Can't decommit a page from host memory");
            }
            if (page_bitmap) {
                page_bitmap->free(static_cast<std::uint32_t>(cur >> 12), static_cast<std::int32_t>(n));
            }
        }
        cur += std::uint64_t{n} * chunk_page_size;
    }
}

// Returns an offset from the chunk's base, not an address. Size 0x1800 asks for 2 pages; if the
// run found starts at page 3, the result is 0x3000. The bits are already set when commit_pages
// runs.
std::int32_t multiple_mem_model_chunk::allocate_pages(std::uint32_t size) {
    if (!page_bitmap) {
        return -1;
    }
    auto pages = static_cast<std::int32_t>((std::uint64_t{size} + chunk_page_size - 1) / chunk_page_size);
    const std::int32_t first = page_bitmap->allocate_from(0, pages, true);
    if (first < 0) {
        return -1;
    }
    commit_pages(static_cast<std::uint32_t>(first) * chunk_page_size,
        static_cast<std::uint32_t>(pages) * chunk_page_size, true);
    return first * static_cast<std::int32_t>(chunk_page_size);
}

bool multiple_mem_model_chunk::is_page_committed(std::uint32_t page_index) {
    // The product is 64-bit, so page 0x100000 gives 0x100000000 and fails the range check instead
    // of wrapping to page 0. That check also keeps the table index within page_table_ids.
    const std::uint64_t offset = std::uint64_t{page_index} * chunk_page_size;
    if (offset >= reserved_size) {
        return false;
    }
    const std::uint64_t rel = (base_address & 0xFFFFF) + offset;
    const std::uint32_t id = page_table_ids[rel >> 20];
    page_table *table = id == no_table ? nullptr : control->page_tables->get_page_table(id);
    return table && table->entries[(rel >> 12) & 0xFF].host;
}

void multiple_mem_model_chunk::unmap_from_cpu(mem_model_process *process, mmu_base *mmu) {
    map_committed_to_cpu(page_bitmap.get(), process, mmu, false);
}

void multiple_mem_model_chunk::map_to_cpu(mem_model_process *process, mmu_base *mmu) {
    map_committed_to_cpu(page_bitmap.get(), process, mmu, true);
}

// Zero means that create failed or never ran, or that nothing was reserved, so there is nothing to
// give back.
multiple_mem_model_chunk::~multiple_mem_model_chunk() {
    if (reserved_size == 0) {
        return;
    }
    // Comes first, while the tables and the host memory are still there to work on.
    decommit(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(reserved_size, 0xFFFFFFFF)));
    if (holds_area_pages) {
        if (address_region *area = area_for(flags)) {
            area->allocator.free((base_address - area->begin) / chunk_page_size,
                                 static_cast<std::int32_t>(reserved_size / chunk_page_size));
        }
    }
    // The address range may be given to another chunk later, so cached instructions for it must
    // not survive.
    if (is_code) {
        for (const auto &mmu : control->mmus()) {
            if (mmu && mmu->core) {
                mmu->core->clear_icache_range(base_address, static_cast<std::uint32_t>(reserved_size));
            }
        }
    }
    for (const std::uint32_t id : page_table_ids) {
        page_table *table = id == no_table ? nullptr : control->page_tables->get_page_table(id);
        // A table shared by two code chunks has two users: the first chunk to go leaves 1 and the
        // table stays, the second brings it to 0 and releases it.
        if (table && table->users > 0 && --table->users == 0) {
            multiple()->release_page_table(table);
        }
    }
    if (!host_external && host_start) {
        control->release_host_memory(host_start, reserved_size);
    }
}

}  // namespace ulmaro::mem
