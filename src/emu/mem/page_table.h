#pragma once

// Page entries and the page tables that group them by 1 MiB section.

#include <cstdint>
#include <vector>

namespace ulmaro::mem {

// Permission bits of chunks, page entries, host protection and the cores' TLBs.
inline constexpr std::uint32_t permission_read = 1;
inline constexpr std::uint32_t permission_write = 2;
inline constexpr std::uint32_t permission_execute = 4;

struct page_entry {
    std::uint32_t perm = 0;          // handed to the core when the page is taught to its TLB
    std::uint8_t *host = nullptr;    // host address of the page's first byte; null when not committed
};

struct page_table {
    page_table(std::uint32_t id, std::uint64_t page_bits);

    // Null when the index is not below the entry count.
    page_entry *get_entry(std::uint32_t index);
    // Empties every entry (host and permission).
    void clear_entries();

    std::vector<page_entry> entries;
    std::uint32_t id;
    std::uint64_t page_bits;
    std::int32_t assigned_index = -1;   // directory index last assigned to; -1 when unassigned
    // The chunks that hold the table (code chunks of one section share one); the last to go
    // frees it.
    std::uint32_t users = 0;
};

// Entries per page table for a page size (256 for 4 KiB pages, 64 for 1 MiB pages).
inline constexpr std::uint32_t entries_per_table(std::uint64_t page_bits) {
    return page_bits == 20 ? 64u : 256u;
}

}  // namespace ulmaro::mem
