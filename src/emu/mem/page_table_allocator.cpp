/*
 * Hands out page tables whose id is their position in tables_; freed tables stay there for reuse,
 * so ids and pointers remain valid.
 */
#include "mem/page_table_allocator.h"

namespace ulmaro::mem {

page_table *basic_page_table_allocator::create_page_table(std::uint64_t page_bits) {
    for (auto &table : tables_) {
        // assigned_index stays -1 until the caller assigns the table, so a second call for the
        // same page size before that returns the same table.
        if (table->assigned_index == -1 && table->page_bits == page_bits) {
            table->clear_entries();
            return table.get();
        }
    }
    tables_.push_back(std::make_unique<page_table>(static_cast<std::uint32_t>(tables_.size()), page_bits));
    return tables_.back().get();
}

page_table *basic_page_table_allocator::get_page_table(std::uint32_t id) {
    return id < tables_.size() ? tables_[id].get() : nullptr;
}

void basic_page_table_allocator::free_page_table(std::uint32_t id) {
    if (id < tables_.size()) {
        tables_[id]->assigned_index = -1;
        tables_[id]->users = 0;
        tables_[id]->clear_entries();
    }
}

}  // namespace ulmaro::mem
