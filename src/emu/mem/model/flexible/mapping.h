#pragma once

// A mapping gives a memory object guest addresses in one address space and writes the page
// entries for it.

#include <cstdint>

namespace ulmaro::mem::flexible {

class address_space;
class memory_object;

class mapping {
public:
    explicit mapping(address_space *owner);
    // Unmaps all its pages and frees its run of pages in its section.
    ~mapping();
    mapping(const mapping &) = delete;
    mapping &operator=(const mapping &) = delete;

    // Takes `count` pages of the section serving `flags`, at `forced_base` when it is not 0 (refused
    // when those pages lie outside the section or are in use), else first fit.
    bool instantiate(std::uint32_t count, std::uint32_t flags, std::uint32_t forced_base);
    // Writes the entries of pages [first, first + count) to the object's host pages.
    bool map(memory_object *object, std::uint32_t first, std::uint64_t count, std::uint32_t permission);
    // Clears the host pointers of those entries.
    bool unmap(std::uint32_t first, std::uint64_t count);

    std::uint32_t base = 0;
    address_space *owner;
    std::uint64_t page_count = 0;
    std::uint32_t flags = 0;
    std::uint32_t page_offset = 0;
};

}  // namespace ulmaro::mem::flexible
