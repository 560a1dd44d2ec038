#pragma once

// The memory of the emulated phone for one OS version: a memory model's control and the page
// tables it uses.

#include <cstdint>
#include <memory>

#include "mem/control_base.h"
#include "mem/guest_memory.h"
#include "mem/page_table_allocator.h"

namespace ulmaro::mem {

class mmu_base;

class memory_system {
public:
    // Model 1 (multiple) or 2 (flexible); any other model leaves the system without a control.
    memory_system(exclusive_monitor_port *monitor, const memory_options *conf, int model, bool eka1_layout);
    ~memory_system();
    memory_system(const memory_system &) = delete;
    memory_system &operator=(const memory_system &) = delete;

    // Destroys the control, then the page tables it referenced.
    void shutdown();
    mmu_base *create_mmu(cpu_port *core);
    // Null for address 0 and for unmapped addresses.
    std::uint8_t *get_host_pointer(std::uint32_t address, int id);
    // Copy through the global directory, page by page; false (nothing copied) when any page of
    // the range is absent or forbidden.
    bool read(std::uint32_t address, void *dest, std::uint32_t size);
    bool write(std::uint32_t address, const void *src, std::uint32_t size);
    // The checked range accessor for address space `id`.
    guest_memory memory(int id) { return guest_memory(control.get(), id); }
    std::uint32_t page_size() const;

    std::unique_ptr<page_table_allocator> page_tables;
    std::unique_ptr<control_base> control;
    const memory_options *conf;
};

}  // namespace ulmaro::mem
