/*
 * Builds the control of one memory model with its page table allocator, and forwards guest memory
 * requests to that control. The allocator is made first because the control is given a pointer to
 * it. Once the control is gone, lookups give null and copies give false.
 */
#include "mem/memory_system.h"

#include "mem/model_factory.h"

namespace ulmaro::mem {

memory_system::memory_system(exclusive_monitor_port *monitor, const memory_options *conf, int model, bool eka1_layout)
    : page_tables(std::make_unique<basic_page_table_allocator>()), conf(conf) {
    control = make_memory_control(monitor, page_tables.get(), conf, 12, eka1_layout, model);
}

memory_system::~memory_system() {
    shutdown();
}

void memory_system::shutdown() {
    // The control goes first, since tearing down its address spaces hands page tables back to the
    // allocator.
    control.reset();
    page_tables.reset();
}

mmu_base *memory_system::create_mmu(cpu_port *core) {
    return control ? control->create_mmu(core) : nullptr;
}

std::uint8_t *memory_system::get_host_pointer(std::uint32_t address, int id) {
    if (address == 0 || !control) {
        return nullptr;
    }
    return control->get_host_pointer(id, address);
}

bool memory_system::read(std::uint32_t address, void *dest, std::uint32_t size) {
    // Id -1 belongs to no process, so the copy goes through the global directory.
    return control && memory(-1).read(address, dest, size);
}

bool memory_system::write(std::uint32_t address, const void *src, std::uint32_t size) {
    return control && memory(-1).write(address, src, size);
}

std::uint32_t memory_system::page_size() const {
    return control && control->page_bits == 12 ? 4096 : 0x100000;
}

}  // namespace ulmaro::mem
