#pragma once

// Owner of every page table of a memory system; tables are recycled after they are freed.

#include <cstdint>
#include <memory>
#include <vector>

#include "mem/page_table.h"

namespace ulmaro::mem {

class page_table_allocator {
public:
    virtual ~page_table_allocator() = default;
    virtual page_table *create_page_table(std::uint64_t page_bits) = 0;
    // Null when the id is not below the table count.
    virtual page_table *get_page_table(std::uint32_t id) = 0;
    virtual void free_page_table(std::uint32_t id) = 0;
};

class basic_page_table_allocator : public page_table_allocator {
public:
    // Hands out the first unassigned table, emptied so that no stale page survives reuse,
    // or makes a new one whose id is the table count.
    page_table *create_page_table(std::uint64_t page_bits) override;
    page_table *get_page_table(std::uint32_t id) override;
    // Marks the table unassigned and empties its entries; ids beyond the count are ignored.
    void free_page_table(std::uint32_t id) override;

    std::size_t table_count() const { return tables_.size(); }

private:
    std::vector<std::unique_ptr<page_table>> tables_;
};

}  // namespace ulmaro::mem
