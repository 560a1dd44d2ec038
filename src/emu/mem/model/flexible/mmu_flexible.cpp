/*
 * Resolves guest addresses through one current page directory, which is looked up by address space
 * id in the control object; without a directory, lookups return null and the current id reads as
 * 0.
 */
#include "mem/model/flexible/mmu_flexible.h"

#include "mem/model/flexible/address_space.h"
#include "mem/model/flexible/control_flexible.h"

namespace ulmaro::mem::flexible {

mmu_flexible::mmu_flexible(control_flexible *control, cpu_port *core, const memory_options *conf)
    : mmu_base(control, core, conf) {
    set_current_address_space(control->global_space ? control->global_space->id() : 0);
}

std::uint8_t *mmu_flexible::get_host_pointer(std::uint32_t address) {
    return current_dir ? current_dir->get_host_pointer(address) : nullptr;
}

page_entry *mmu_flexible::get_page_entry(std::uint32_t address) {
    return current_dir ? current_dir->get_page_entry(address) : nullptr;
}

bool mmu_flexible::set_current_address_space(int id) {
    // An unknown id leaves the previous directory in force. `current_changed` runs only after the
    // switch.
    page_directory *dir = static_cast<control_flexible *>(control)->find_pool_directory(id);
    if (!dir) {
        return false;
    }
    current_dir = dir;
    current_changed(id);
    return true;
}

int mmu_flexible::current_address_space() {
    return current_dir ? static_cast<int>(current_dir->id) : 0;
}

}  // namespace ulmaro::mem::flexible
