/*
 * Changes which pages of a chunk are committed while keeping the device's RAM account in step with
 * them. Growth reserves room first, then runs the model's own hook, then settles by giving back
 * whatever the hook did not use, so a full account refuses before a page changes. Chunks that are
 * not charged take the same path and leave the account alone. Moving the bottom and top is built
 * from these commits and decommits, and a separate walk hands committed pages to a core in runs.
 */
#include "mem/mem_model_chunk.h"

#include <algorithm>

#include "common/log.h"
#include "mem/control_base.h"
#include "mem/mmu_base.h"

namespace ulmaro::mem {

mem_model_chunk::mem_model_chunk(control_base *control, std::uint32_t owner_id)
    : control(control), owner_id(owner_id) {}

mem_model_chunk::~mem_model_chunk() {
    // The stored figure is used because the derived model is already destroyed here, so
    // committed() can no longer be called.
    if (charged_bytes != 0) {
        control->ram.give(charged_bytes);
    }
}

bool mem_model_chunk::charge_to_ram() {
    if (charged) {
        return true;
    }
    // A refusal leaves the chunk uncharged, so it keeps working outside the account and the call
    // can be repeated.
    if (!control->ram.take(committed())) {
        return false;
    }
    charged = true;
    charged_bytes = committed();
    return true;
}

// Counts every page the range touches, even in part: with 4 KiB pages, offset 0x1800 and size
// 0x1000 cover pages 1 and 2. The end is cut at the reservation, so the model is not asked about
// pages past it.
std::uint64_t mem_model_chunk::uncommitted_bytes(std::uint64_t offset, std::uint64_t size) {
    const std::uint32_t bits = page_bits();
    const std::uint64_t reserved_pages = (max_size() + page_size() - 1) >> bits;
    const std::uint64_t first = offset >> bits;
    const std::uint64_t end = std::min<std::uint64_t>((offset + size + page_size() - 1) >> bits, reserved_pages);
    std::uint64_t pages = 0;
    for (std::uint64_t page = first; page < end; ++page) {
        pages += is_page_committed(static_cast<std::uint32_t>(page)) ? 0 : 1;
    }
    return pages << bits;
}

bool mem_model_chunk::reserve_ram(std::uint64_t bytes) {
    if (!charged || bytes == 0) {
        return true;
    }
    if (!control->ram.take(bytes)) {
        LOG_WARN(memory, "A commit of 0x{:X} bytes is refused: the device's RAM (0x{:X} bytes) holds 0x{:X}",
            bytes, control->ram.limit(), control->ram.used());
        return false;
    }
    // The charge runs ahead of committed() until settle_ram is called, so each successful
    // reservation must be followed by one.
    charged_bytes += bytes;
    return true;
}

void mem_model_chunk::settle_ram() {
    if (!charged) {
        return;
    }
    // If 0x3000 bytes were reserved and the hook committed 0x1000 of them, 0x2000 go back here.
    const std::uint64_t now = committed();
    if (now < charged_bytes) {
        control->ram.give(charged_bytes - now);
        charged_bytes = now;
    }
}

std::int64_t mem_model_chunk::commit(std::uint32_t offset, std::uint32_t size, bool skip_committed) {
    // The page scan is skipped for an uncharged chunk, which has nothing to reserve.
    if (!reserve_ram(charged ? uncommitted_bytes(offset, size) : 0)) {
        return 0;
    }
    const std::int64_t result = commit_pages(offset, size, skip_committed);
    settle_ram();
    return result;
}

void mem_model_chunk::decommit(std::uint32_t offset, std::uint32_t size) {
    decommit_pages(offset, size);
    settle_ram();
}

std::int32_t mem_model_chunk::allocate(std::uint32_t size) {
    // A free run is all new pages: its size is what it takes.
    const std::uint64_t bytes = (std::uint64_t{size} + page_size() - 1) & ~std::uint64_t{page_size() - 1};
    if (!reserve_ram(charged ? bytes : 0)) {
        return -1;
    }
    const std::int32_t result = allocate_pages(size);
    settle_ram();
    return result;
}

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

// Only the positions move, rounded down to whole pages; nothing is committed, decommitted or
// charged.
void mem_model_chunk::set_bottom_top(std::uint32_t bottom_offset, std::uint32_t top_offset) {
    bottom = bottom_offset >> page_bits();
    top = top_offset >> page_bits();
}

bool mem_model_chunk::adjust(std::uint32_t bottom_address, std::uint32_t top_address) {
    const std::uint32_t bits = page_bits();
    // The sum is done in 64 bits so that a top near 0xFFFFFFFF rounds up without wrapping to zero.
    const std::uint32_t new_top =
        static_cast<std::uint32_t>((std::uint64_t{top_address} + page_size() - 1) >> bits);
    // No page past the reserved size can be committed: such a top is refused, not recorded.
    const std::uint64_t reserved_pages = (max_size() + page_size() - 1) >> bits;
    if (new_top > reserved_pages) {
        return false;
    }
    const std::uint32_t new_bottom = bottom_address != 0xFFFFFFFF ? std::min(bottom_address >> bits, new_top) : bottom;
    // The pages of [bottom, top) outside the new range go, then those of the new range outside the
    // old one come; the ranges may overlap or not.
    struct run {
        std::uint32_t first;
        std::uint32_t end;
    };
    // Runs whose end is not above their first page are empty. Going from [2, 8) to [4, 10) gives
    // leaving {2, 4} and coming {8, 10}; the other two are empty.
    const run leaving[] = {{bottom, std::min(top, new_bottom)}, {std::max(bottom, new_top), top}};
    const run coming[] = {{new_bottom, std::min(new_top, bottom)}, {std::max(new_bottom, top), new_top}};
    if (charged) {
        std::uint64_t grows = 0;
        std::uint64_t freed = 0;
        for (const run &r : coming) {
            grows += r.end > r.first ? uncommitted_bytes(std::uint64_t{r.first} << bits, std::uint64_t{r.end - r.first} << bits) : 0;
        }
        for (const run &r : leaving) {
            freed += r.end > r.first ? (std::uint64_t{r.end - r.first} << bits) -
                    uncommitted_bytes(std::uint64_t{r.first} << bits, std::uint64_t{r.end - r.first} << bits)
                                     : 0;
        }
        // Only net growth needs room: gaining 0x2000 bytes while freeing 0x3000 passes even when
        // the account is full.
        if (grows > freed && !control->ram.has_room(grows - freed)) {
            LOG_WARN(memory, "A chunk's growth by 0x{:X} bytes is refused: the device's RAM (0x{:X} bytes) holds 0x{:X}",
                grows - freed, control->ram.limit(), control->ram.used());
            return false;
        }
    }
    // Decommitting comes first because the commits below may need the room it frees.
    for (const run &r : leaving) {
        if (r.end > r.first) {
            decommit(r.first << bits, (r.end - r.first) << bits);
        }
    }
    // A model may tell committed pages by the range: it moves once the pages have.
    for (const run &r : coming) {
        if (r.end > r.first && commit(r.first << bits, (r.end - r.first) << bits, true) <= 0) {
            return false;
        }
    }
    bottom = new_bottom;
    top = new_top;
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
    // Without a bitmap, the whole of [bottom, top) counts as committed.
    if (!bitmap) {
        if (top > bottom) {
            run(bottom, top - bottom);
        }
        return;
    }
    // Padding units past the chunk's pages are never committed pages.
    const auto units = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(max_size() >> bits, std::uint64_t{bitmap->words.size()} * 32));
    // A clear bit means in use, and units count from the highest bit: unit 33 is bit 30 of word 1.
    auto in_use = [&](std::uint32_t unit) { return ((bitmap->words[unit >> 5] >> (31 - (unit & 31))) & 1) == 0; };
    std::uint32_t unit = 0;
    while (unit < units) {
        // A zero word is 32 committed pages, mapped in one call without testing each bit.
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
        // A run that starts inside a word may cross into the next: units 5 to 69 go out as one
        // run, while units 0 to 69 go out as 32, 32 and 6.
        while (end < units && in_use(end)) {
            ++end;
        }
        run(unit, end - unit);
        unit = end;
    }
}

}  // namespace ulmaro::mem
