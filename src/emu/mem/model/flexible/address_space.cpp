/*
 * Ties a directory from the control's pool to the local sections of one address space, and picks
 * the section that serves a mapping's flags. Local sections belong to this object, while the
 * global and kernel sections are the control's and are shared by all address spaces.
 */
#include "mem/model/flexible/address_space.h"

#include "mem/model/flexible/control_flexible.h"

namespace ulmaro::mem::flexible {

address_space::address_space(control_flexible *control)
    : control(control),
      local_section(0x00400000, 0x78000000, std::uint64_t{control->page_mask} + 1),
      upper_local_section(0x78000000, 0x80000000, std::uint64_t{control->page_mask} + 1) {
    dir = control->take_directory();
}

address_space::~address_space() {
    // The directory is emptied before the tables are freed, so none of its entries is left
    // pointing at a freed table.
    if (dir) {
        control->release_directory(static_cast<int>(dir->id));
    }
    for (page_table *table : page_tables) {
        control->page_tables->free_page_table(table->id);
    }
}

// The tests run in order and the first match wins: flags 0x21 match 0x03 and give the local
// section, although 0x20 is set too.
address_region *address_space::section_for(std::uint32_t flags) {
    if (flags & 0x03) {
        return &local_section;
    }
    if (flags & 0x20) {
        return &upper_local_section;
    }
    if (flags & 0x0C) {
        return &control->global_section;
    }
    if (flags & 0x10) {
        return &control->kernel_section;
    }
    return nullptr;
}

}  // namespace ulmaro::mem::flexible
