#include "mem/mem_model_chunk.h"

#include <algorithm>

#include "common/log.h"
#include "mem/control_base.h"
#include "mem/mmu_base.h"

namespace ulmaro::mem {

mem_model_chunk::mem_model_chunk(control_base *control, std::uint32_t owner_id)
    : control(control), owner_id(owner_id) {}

std::uint32_t mem_model_chunk::page_bits() const {
    return control->page_bits == 12 ? 12 : 20;
}

std::uint32_t mem_model_chunk::page_size() const {
    return control->page_bits == 12 ? 4096 : 0x100000;
}

std::uint32_t mem_model_chunk::bottom_offset() const {
    return bottom << page_bits();
}

std::uint32_t mem_model_chunk::top_offset() const {
    return top << page_bits();
}

void mem_model_chunk::set_bottom_top(std::uint32_t bottom_offset, std::uint32_t top_offset) {
    bottom = bottom_offset >> page_bits();
    top = top_offset >> page_bits();
}

bool mem_model_chunk::adjust(std::uint32_t bottom_address, std::uint32_t top_address) {
    const std::uint32_t bits = page_bits();
    const std::uint32_t new_top =
        static_cast<std::uint32_t>((std::uint64_t{top_address} + page_size() - 1) >> bits);
    // No page past the reserved size can be committed: such a top is refused, not recorded.
    const std::uint64_t reserved_pages = (max_size() + page_size() - 1) >> bits;
    if (new_top > reserved_pages) {
        return false;
    }
    if (top > new_top) {
        decommit(new_top << bits, (top - new_top) << bits);
    } else if (top < new_top) {
        commit(top << bits, (new_top - top) << bits, true);
    }
    top = new_top;
    if (bottom_address != 0xFFFFFFFF) {
        const std::uint32_t new_bottom = bottom_address >> bits;
        if (new_bottom > bottom) {
            decommit(bottom << bits, (new_bottom - bottom) << bits);
        } else if (new_bottom < bottom) {
            commit(new_bottom << bits, (bottom - new_bottom) << bits, true);
        }
        bottom = new_bottom;
    }
    return true;
}

void mem_model_chunk::map_committed_to_cpu(const common::bitmap_allocator *bitmap, mem_model_process *process, mmu_base *mmu,
                                           bool map) {
    const std::uint32_t address = base(process);
    if (address == 0) {
        LOG_ERROR(memory, "Unable to get base address of this chunk!");
        return;
    }
    const std::uint32_t bits = page_bits();
    auto run = [&](std::uint32_t first_page, std::uint32_t count) {
        const std::uint32_t start = address + (first_page << bits);
        if (map) {
            mmu->map_range_to_cpu(start, count << bits, host_base() + (std::uint64_t{first_page} << bits), perm);
        } else {
            mmu->unmap_range_from_cpu(start, count << bits);
        }
    };
    if (!bitmap) {
        if (top > bottom) {
            run(bottom, top - bottom);
        }
        return;
    }
    // Padding units past the chunk's pages are never committed pages.
    const auto units = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(max_size() >> bits, std::uint64_t{bitmap->words.size()} * 32));
    auto in_use = [&](std::uint32_t unit) { return ((bitmap->words[unit >> 5] >> (31 - (unit & 31))) & 1) == 0; };
    std::uint32_t unit = 0;
    while (unit < units) {
        if ((unit & 31) == 0 && unit + 32 <= units && bitmap->words[unit >> 5] == 0) {
            run(unit, 32);
            unit += 32;
            continue;
        }
        if (!in_use(unit)) {
            ++unit;
            continue;
        }
        std::uint32_t end = unit;
        while (end < units && in_use(end)) {
            ++end;
        }
        run(unit, end - unit);
        unit = end;
    }
}

}  // namespace ulmaro::mem
