#pragma once

// An address space of the flexible model: a page directory from the control's pool and the
// two local sections from which its mappings take guest addresses.

#include <cstdint>
#include <vector>

#include "mem/address_region.h"
#include "mem/page_directory.h"

namespace ulmaro::mem::flexible {

class control_flexible;
class mapping;

class address_space {
public:
    // Takes a free directory from the control's pool (none when the pool is exhausted).
    explicit address_space(control_flexible *control);
    // Gives the directory back and returns its page tables to the allocator.
    ~address_space();
    address_space(const address_space &) = delete;
    address_space &operator=(const address_space &) = delete;

    // The directory's id, or -1 without a directory.
    int id() const { return dir ? static_cast<int>(dir->id) : -1; }
    // The section serving the creation flags: 0x03 the local section, 0x20 the upper local section,
    // 0x0C the control's global section, 0x10 its kernel section; null for none.
    address_region *section_for(std::uint32_t flags);

    page_directory *dir = nullptr;
    std::vector<mapping *> mappings;
    std::vector<page_table *> page_tables;
    control_flexible *control;
    address_region local_section;
    address_region upper_local_section;
};

}  // namespace ulmaro::mem::flexible
