#pragma once

// The multiple model's MMU: knows which process directory is current.

#include "mem/mmu_base.h"

namespace ulmaro::mem {

class control_multiple;

class mmu_multiple : public mmu_base {
public:
    mmu_multiple(control_multiple *control, cpu_port *core, const memory_options *conf);

    std::uint8_t *get_host_pointer(std::uint32_t address) override;
    page_entry *get_page_entry(std::uint32_t address) override;
    // 0 the global directory, 1 up to the number of address spaces that directory; else false.
    bool set_current_address_space(int id) override;
    int current_address_space() override;
    page_table *get_page_table(std::uint32_t address);

    page_directory *current;
};

}  // namespace ulmaro::mem
