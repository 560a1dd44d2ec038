/*
 * Sets up how a 32-bit address splits into table index, page index and offset, and fills or
 * empties the table positions that lookups read.
 */
#include "mem/page_directory.h"

#include <algorithm>

namespace ulmaro::mem {

// 20 page bits give 64 tables of 64 pages of 1 MiB, 12 give 4096 tables of 256 pages of 4 KiB;
// both cover 4 GiB.
page_directory::page_directory(std::uint64_t page_bits, std::uint32_t id)
    : tables(page_bits == 20 ? 64 : 4096, nullptr),
      page_bits(page_bits),
      page_mask(page_bits == 20 ? 0xFFFFF : 0xFFF),
      index_mask(page_bits == 20 ? 0x3F : 0xFF),
      page_shift(static_cast<std::uint32_t>(page_bits)),
      section_shift(page_bits == 20 ? 26 : 20),
      id(id) {
    if (page_bits == 12) {
        flat = std::make_unique<flat_page_table>();
    }
}

bool page_directory::set_page_table(std::uint32_t index, page_table *table) {
    if (index == 0xFFFFFFFF || index > page_mask) {
        return false;
    }
    // With 1 MiB pages, index 100 grows the 64 positions to 101; with 4 KiB pages the bound above
    // already keeps it below 4096.
    if (index >= tables.size()) {
        tables.resize(index + 1, nullptr);
    }
    tables[index] = table;
    return true;
}

void page_directory::clear() {
    std::fill(tables.begin(), tables.end(), nullptr);
    if (flat) {
        flat->reset();
    }
}

}  // namespace ulmaro::mem
