#pragma once

// The flexible model's MMU: switches address spaces by switching its current directory.

#include "mem/mmu_base.h"

namespace ulmaro::mem::flexible {

class control_flexible;

class mmu_flexible : public mmu_base {
public:
    mmu_flexible(control_flexible *control, cpu_port *core, const memory_options *conf);

    // Through the current directory only.
    std::uint8_t *get_host_pointer(std::uint32_t address) override;
    page_entry *get_page_entry(std::uint32_t address) override;
    bool set_current_address_space(int id) override;
    int current_address_space() override;

    page_directory *current_dir = nullptr;
};

}  // namespace ulmaro::mem::flexible
