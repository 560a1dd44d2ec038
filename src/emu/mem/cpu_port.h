#pragma once

// What the memory system needs of a CPU core. The CPU area implements this interface (its core
// can derive from it, or wrap itself in an adapter), so the memory system never links the CPU area.

#include <cstdint>
#include <functional>

#include "mem/flat_page_table.h"

namespace ulmaro::mem {

// The thirteen memory callbacks an MMU installs into its core, plus the flat-table lookup.
// Reads and writes take the guest address and a pointer to the destination (the value for
// writes) and answer false when the access faults. Compare-and-store answers 1 stored,
// 0 when memory did not hold `expected`, -1 when the address cannot be written.
struct memory_callbacks {
    std::function<bool(std::uint32_t, std::uint8_t *)> read_8_callback;
    std::function<bool(std::uint32_t, std::uint16_t *)> read_16_callback;
    std::function<bool(std::uint32_t, std::uint32_t *)> read_32_callback;
    std::function<bool(std::uint32_t, std::uint64_t *)> read_64_callback;
    std::function<bool(std::uint32_t, std::uint32_t *)> read_code_callback;
    std::function<bool(std::uint32_t, std::uint8_t *)> write_8_callback;
    std::function<bool(std::uint32_t, std::uint16_t *)> write_16_callback;
    std::function<bool(std::uint32_t, std::uint32_t *)> write_32_callback;
    std::function<bool(std::uint32_t, std::uint64_t *)> write_64_callback;
    std::function<int(std::uint32_t, std::uint8_t, std::uint8_t)> exclusive_write_8_callback;
    std::function<int(std::uint32_t, std::uint16_t, std::uint16_t)> exclusive_write_16_callback;
    std::function<int(std::uint32_t, std::uint32_t, std::uint32_t)> exclusive_write_32_callback;
    std::function<int(std::uint32_t, std::uint64_t, std::uint64_t)> exclusive_write_64_callback;
    // The writable flat table (see flat_page_table.h) of an address space id, or null; a
    // recompiler asks for it when the kernel sets the core's address-space id.
    std::function<host_page_table *(std::int32_t)> page_table_callback;
    // The 4 GiB host view of an address space id (see flat_page_table::view), or null.
    std::function<std::uint8_t *(std::int32_t)> host_view_callback;
};

class cpu_port {
public:
    virtual ~cpu_port() = default;

    // Replaces the core's memory callbacks.
    virtual void install_memory_callbacks(const memory_callbacks &callbacks) = 0;
    // Teaches the core's software TLB one page (page address, host pointer of its first byte,
    // permission bits).
    virtual void map_page(std::uint32_t page_address, std::uint8_t *host, std::uint32_t permission) = 0;
    // Forgets the TLB entry of the page holding the address, if the entry maps that page.
    virtual void unmap_page(std::uint32_t address) = 0;
    // Discards translated code of [start, start + size).
    virtual void clear_icache_range(std::uint32_t start, std::uint32_t size) = 0;
    // The address space `id` was released; the core drops what it translated there, since the
    // id (and with it the same flat table and view) goes to the next address space acquired.
    virtual void address_space_released(int /*id*/) {}
    // Whether local chunks must be unmapped from the core on an address-space switch.
    virtual bool reserved_query() = 0;
};

}  // namespace ulmaro::mem
