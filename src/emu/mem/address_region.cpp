/*
 * Sizes a region's page bitmap from its address range and takes the bits beyond the last page out
 * of use.
 */
#include "mem/address_region.h"

namespace ulmaro::mem {

address_region::address_region(std::uint32_t begin, std::uint32_t end, std::uint64_t page_size)
    : begin(begin),
      end(end),
      page_size(page_size),
      allocator(exact_bitmap(static_cast<std::uint32_t>((std::uint64_t{end} - begin) / page_size))) {}

common::bitmap_allocator exact_bitmap(std::uint32_t units) {
    common::bitmap_allocator bitmap(units);
    const std::uint32_t padded = static_cast<std::uint32_t>(bitmap.words.size() * 32);
    if (padded > units) {
        // With 100 units in four words, units 100 to 127 are filled.
        bitmap.force_fill(units, static_cast<int>(padded - units), false);
    }
    return bitmap;
}

}  // namespace ulmaro::mem
