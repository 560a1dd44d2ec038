#pragma once

// One guest address space's page directory: a page table per section, plus its flat view.

#include <cstdint>
#include <memory>
#include <vector>

#include "mem/flat_page_table.h"
#include "mem/page_table.h"

namespace ulmaro::mem {

struct page_directory {
    page_directory(std::uint64_t page_bits, std::uint32_t id);

    // The table covering the address (no bound check needed: the shift keeps the index in range).
    page_table *get_page_table(std::uint32_t address) const {
        return tables[address >> section_shift];
    }
    page_entry *get_page_entry(std::uint32_t address) const {
        page_table *table = get_page_table(address);
        return table ? &table->entries[(address >> page_shift) & index_mask] : nullptr;
    }
    std::uint8_t *get_host_pointer(std::uint32_t address) const {
        page_entry *entry = get_page_entry(address);
        return entry && entry->host ? entry->host + (address & page_mask) : nullptr;
    }
    // False for an index of 0xFFFFFFFF or above `page_mask`; a null table clears the index.
    bool set_page_table(std::uint32_t index, page_table *table);
    // Empties every table position and the flat view.
    void clear();

    std::vector<page_table *> tables;
    std::uint64_t page_bits;
    std::uint32_t page_mask;
    std::uint32_t index_mask;
    std::uint32_t page_shift;
    std::uint32_t section_shift;
    std::uint32_t id;
    bool in_use = false;
    // Absent with 1 MiB pages.
    std::unique_ptr<flat_page_table> flat;
};

}  // namespace ulmaro::mem
