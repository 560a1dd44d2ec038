#pragma once

// One area of guest addresses from which chunks or mappings are placed, page by page.

#include <cstdint>

#include "common/allocator.h"

namespace ulmaro::mem {

// A bitmap of exactly `units` free units: the padding units of the last word start in use, so no
// run handed out reaches past the units counted.
common::bitmap_allocator exact_bitmap(std::uint32_t units);

struct address_region {
    address_region(std::uint32_t begin, std::uint32_t end, std::uint64_t page_size);

    // Whether [address, address + size) lies wholly inside the region.
    bool contains(std::uint32_t address, std::uint64_t size) const {
        return address >= begin && static_cast<std::uint64_t>(address) + size <= end;
    }
    std::uint32_t page_count() const { return static_cast<std::uint32_t>((std::uint64_t{end} - begin) / page_size); }

    std::uint32_t begin;
    std::uint32_t end;   // one past the last byte
    std::uint64_t page_size;
    common::bitmap_allocator allocator;
};

}  // namespace ulmaro::mem
