#pragma once

// Adapters through which the memory system reaches a CPU core and the
// exclusive monitor without linking the CPU area: the MMU installs its
// callbacks through a core's port and the control its accessors through the
// monitor's port.

#include <utility>
#include <vector>

#include "cpu/arm_interface.h"
#include "cpu/exclusive_monitor.h"
#include "mem/cpu_port.h"
#include "mem/exclusive_monitor_port.h"

namespace ulmaro::arm {

class core_memory_port final : public mem::cpu_port {
public:
    explicit core_memory_port(core *cpu) : cpu(cpu) {}

    void install_memory_callbacks(const mem::memory_callbacks &callbacks) override;
    void map_page(std::uint32_t page_address, std::uint8_t *host, std::uint32_t permission) override {
        cpu->map_page(page_address, host, permission);
    }
    void unmap_page(std::uint32_t address) override { cpu->unmap_page(address); }
    void clear_icache_range(std::uint32_t start, std::uint32_t size) override { cpu->clear_icache_range(start, size); }
    void address_space_released(int id) override { cpu->address_space_released(static_cast<std::uint32_t>(id)); }
    bool reserved_query() override { return cpu->reserved_query(); }

    core *cpu;
};

class monitor_memory_port final : public mem::exclusive_monitor_port {
public:
    explicit monitor_memory_port(exclusive_monitor *monitor) : monitor(monitor) {}

    // The monitor names the core that accesses memory; the accessors want its port.
    void attach(core *cpu, mem::cpu_port *port) { ports.emplace_back(cpu, port); }
    void install_memory_accessors(const mem::monitor_accessors &accessors) override;

    exclusive_monitor *monitor;

private:
    mem::cpu_port *port_of(core *cpu) const;

    std::vector<std::pair<core *, mem::cpu_port *>> ports;
};

}  // namespace ulmaro::arm
