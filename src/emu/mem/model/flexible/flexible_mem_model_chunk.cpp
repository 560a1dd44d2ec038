/*
 * Implements a chunk whose pages live in a memory_object and appear to the guest through mappings.
 * Code, ROM and kernel chunks get one mapping of their own in the global address space; others are
 * seen through the mapping of each process they are attached to. Committed pages are tracked in a
 * bitmap, or by bottom and top for normal chunks, and commit and decommit keep that record and
 * committed_bytes in step with the memory object.
 */
#include "mem/model/flexible/flexible_mem_model_chunk.h"

#include "common/log.h"
#include "mem/address_region.h"
#include "mem/mmu_base.h"
#include "mem/model/flexible/address_space.h"
#include "mem/model/flexible/control_flexible.h"
#include "mem/model/flexible/flexible_mem_model_process.h"
#include "mem/model/flexible/mapping.h"
#include "mem/model/flexible/memory_object.h"

namespace ulmaro::mem::flexible {

flexible_mem_model_chunk::flexible_mem_model_chunk(control_base *control, std::uint32_t owner_id)
    : mem_model_chunk(control, owner_id) {}

control_flexible *flexible_mem_model_chunk::flexible() const {
    return static_cast<control_flexible *>(control);
}

// Sizes are rounded up to whole pages: 0x1001 bytes with 4 KB pages gives two pages and a maximum
// of 0x2000. On -3 the chunk is left partly set up and is meant to be destroyed.
int flexible_mem_model_chunk::create(const chunk_creation_info &info) {
    const std::uint32_t p = page_size();
    const auto pages = static_cast<std::uint32_t>((info.size + p - 1) / p);
    max_size_bytes = pages * p;
    fixed_address = info.address;
    bottom = 0;
    top = 0;
    flags = info.flags;
    memory = std::make_unique<memory_object>(flexible(), pages, info.host_memory);
    if (!memory->host_base) {
        return -3;
    }
    if (!(flags & chunk_flag_normal)) {
        page_bitmap = std::make_unique<common::bitmap_allocator>(exact_bitmap(pages));
    }
    perm = info.perm;
    has_own_mapping = (flags & (chunk_flag_code | chunk_flag_rom | chunk_flag_kernel)) != 0;
    if (has_own_mapping) {
        own_mapping = std::make_unique<mapping>(flexible()->global_space.get());
        if (!own_mapping->instantiate(pages, flags, fixed_address)) {
            // Dropped before returning because it was never attached to the memory object, and the
            // destructor detaches any own mapping it finds.
            own_mapping.reset();
            return -3;
        }
        memory->attach_mapping(own_mapping.get());
    }
    return 0;
}

// Covers every page the byte range touches. With 4 KB pages, offset 0x1800 and size 0x1000 give
// first 1 and end 3, so two pages. The sum is done in 64 bits so that a range near the top of 32
// bits does not wrap.
void flexible_mem_model_chunk::range_pages(std::uint32_t offset, std::uint32_t size, std::uint32_t &first,
                                           std::uint32_t &count) const {
    const std::uint32_t p = page_size();
    first = offset / p;
    const auto end = static_cast<std::uint32_t>((std::uint64_t{offset} + size + p - 1) / p);
    count = end > first ? end - first : 0;
}

// Finds free pages through the bitmap, commits them and returns their byte offset in the chunk:
// page 3 of 4 KB gives 0x3000. Normal chunks have no bitmap and get -2, as does a size of zero.
std::int32_t flexible_mem_model_chunk::allocate_pages(std::uint32_t size) {
    if (!page_bitmap || !memory) {
        return -2;
    }
    const std::uint32_t p = page_size();
    const auto n = static_cast<int>((std::uint64_t{size} + p - 1) / p);
    int got = n;
    const int first = n == 0 ? -1 : page_bitmap->allocate_from(0, got, false);
    if (first < 0 || got < n) {
        LOG_ERROR(memory, "Unable to allocate requested size!");
        if (first >= 0) {
            // A run shorter than asked for is given back whole, so a failed call leaves no pages
            // marked.
            page_bitmap->free(static_cast<std::uint32_t>(first), got);
        }
        return -2;
    }
    if (!memory->commit(static_cast<std::uint32_t>(first), static_cast<std::uint64_t>(n), perm)) {
        LOG_ERROR(memory, "Unable to commit chunk memory to host!");
        page_bitmap->free(static_cast<std::uint32_t>(first), n);
        return -2;
    }
    committed_bytes += static_cast<std::uint32_t>(n) * p;
    return first * static_cast<std::int32_t>(p);
}

// Returns the number of pages in the range, -1 when some are already committed and skip_committed
// is false, or 0 when the commit fails.
std::int64_t flexible_mem_model_chunk::commit_pages(std::uint32_t offset, std::uint32_t size, bool skip_committed) {
    if (!memory) {
        return 0;
    }
    std::uint32_t first = 0;
    std::uint32_t n = 0;
    range_pages(offset, size, first, n);
    int already = 0;
    if (page_bitmap && n > 0) {
        already = std::max(page_bitmap->allocated_count(first, first + n - 1), 0);
        if (already > 0 && !skip_committed) {
            return -1;
        }
    }
    if (!memory->commit(first, n, perm)) {
        LOG_ERROR(memory, "Unable to commit chunk memory to host!");
        return 0;
    }
    // Pages that were already committed are not counted twice: 4 pages with 1 committed before add
    // 3 pages. The bitmap is filled after the commit, so a failure leaves it unchanged.
    committed_bytes += (n - static_cast<std::uint32_t>(already)) * page_size();
    if (page_bitmap && n > 0) {
        page_bitmap->force_fill(first, static_cast<int>(n), false);
    }
    return n;
}

void flexible_mem_model_chunk::decommit_pages(std::uint32_t offset, std::uint32_t size) {
    if (!memory) {
        return;
    }
    std::uint32_t first = 0;
    std::uint32_t n = 0;
    range_pages(offset, size, first, n);
    // Committed pages are counted before their bits are freed, because decommitting 4 pages of
    // which 2 were in use must subtract 2. Without a bitmap the whole range is counted.
    std::uint32_t used = n;
    if (page_bitmap && n > 0) {
        used = static_cast<std::uint32_t>(std::max(page_bitmap->allocated_count(first, first + n - 1), 0));
    }
    if (!memory->decommit(first, n)) {
        LOG_ERROR(memory, "Unable to decommit chunk memory from host!");
        return;
    }
    if (page_bitmap && n > 0) {
        page_bitmap->free(first, static_cast<int>(n));
    }
    // The subtraction is capped so that the unsigned total cannot wrap below zero.
    committed_bytes -= std::min(committed_bytes, used * page_size());
}

// Without a process, a fixed address wins over the chunk's own mapping. With one, an own mapping
// gives the same base to every process, and otherwise the base is that of the process's view.
std::uint32_t flexible_mem_model_chunk::base(mem_model_process *process) {
    if (!process) {
        if (fixed_address != 0) {
            return fixed_address;
        }
        return own_mapping ? own_mapping->base : no_base;
    }
    if (own_mapping) {
        return own_mapping->base;
    }
    if (mapping *view = static_cast<flexible_mem_model_process *>(process)->mapping_of(this)) {
        return view->base;
    }
    return no_base;
}

std::uint8_t *flexible_mem_model_chunk::host_base() {
    return memory ? memory->host_base : nullptr;
}

bool flexible_mem_model_chunk::is_host_memory_external() const {
    return memory && memory->external;
}

bool flexible_mem_model_chunk::is_page_committed(std::uint32_t page_index) {
    if (page_bitmap) {
        return page_bitmap->allocated_count(page_index, page_index) == 1;
    }
    // The range is half open: bottom 2 and top 5 mean that pages 2, 3 and 4 are committed.
    return bottom <= page_index && page_index < top;
}

void flexible_mem_model_chunk::unmap_from_cpu(mem_model_process *process, mmu_base *mmu) {
    // The bitmap pointer is null for normal chunks; the last argument selects unmapping here and
    // mapping in map_to_cpu.
    map_committed_to_cpu(page_bitmap.get(), process, mmu, false);
}

void flexible_mem_model_chunk::map_to_cpu(mem_model_process *process, mmu_base *mmu) {
    map_committed_to_cpu(page_bitmap.get(), process, mmu, true);
}

flexible_mem_model_chunk::~flexible_mem_model_chunk() {
    while (!attached.empty()) {
        flexible_mem_model_process *process = attached.back();
        // A process that refuses the detach is dropped from the list here, otherwise the loop
        // would keep meeting the same entry.
        if (!process->detach_chunk(this)) {
            attached.pop_back();
        }
    }
    if (own_mapping) {
        if (flags & chunk_flag_code) {
            // Cores may hold cached instructions from this range, so they are cleared while the
            // mapping still exists to give its base.
            for (const auto &mmu : control->mmus()) {
                if (mmu && mmu->core) {
                    mmu->core->clear_icache_range(own_mapping->base, max_size_bytes);
                }
            }
        }
        // The memory object must forget the mapping before the mapping is destroyed, and is itself
        // released last.
        memory->detach_mapping(own_mapping.get());
        own_mapping.reset();
    }
    page_bitmap.reset();
    memory.reset();
}

}  // namespace ulmaro::mem::flexible
