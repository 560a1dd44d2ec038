/*
 * Translates guest addresses through one current page directory, the global one until a process
 * directory is chosen. Lookups go straight to that directory and give null when there is none.
 */
#include "mem/model/multiple/mmu_multiple.h"

#include "mem/model/multiple/control_multiple.h"

namespace ulmaro::mem {

mmu_multiple::mmu_multiple(control_multiple *control, cpu_port *core, const memory_options *conf)
    : mmu_base(control, core, conf), current(&control->global_directory) {
    current_changed(0);
}

std::uint8_t *mmu_multiple::get_host_pointer(std::uint32_t address) {
    return current ? current->get_host_pointer(address) : nullptr;
}

page_entry *mmu_multiple::get_page_entry(std::uint32_t address) {
    return current ? current->get_page_entry(address) : nullptr;
}

page_table *mmu_multiple::get_page_table(std::uint32_t address) {
    return current ? current->get_page_table(address) : nullptr;
}

// The lookup comes before any change, so an unknown id leaves the old directory current. The base
// class is notified only after the pointer has moved.
bool mmu_multiple::set_current_address_space(int id) {
    auto *ctl = static_cast<control_multiple *>(control);
    page_directory *dir = ctl->find_directory(id);
    if (!dir) {
        return false;
    }
    current = dir;
    current_changed(id);
    return true;
}

int mmu_multiple::current_address_space() {
    return current ? static_cast<int>(current->id) : 0;
}

}  // namespace ulmaro::mem
