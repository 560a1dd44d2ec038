/*
 * Sizes the entry array from the page size and later empties it in place, so its length and
 * pointers to entries stay valid.
 */
#include "mem/page_table.h"

#include <algorithm>

namespace ulmaro::mem {

page_table::page_table(std::uint32_t id, std::uint64_t page_bits)
    : entries(entries_per_table(page_bits)), id(id), page_bits(page_bits) {}

page_entry *page_table::get_entry(std::uint32_t index) {
    return index < entries.size() ? &entries[index] : nullptr;
}

void page_table::clear_entries() {
    std::fill(entries.begin(), entries.end(), page_entry{});
}

}  // namespace ulmaro::mem
