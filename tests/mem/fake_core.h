/*
 * Passive doubles for the two ports through which the memory system reaches a CPU core and an
 * exclusive monitor. Page and icache calls are appended to plain vectors in arrival order and do
 * nothing else, so a test can compare whole call sequences. The stored callbacks let a test issue
 * guest accesses itself.
 */
#pragma once

// A CPU core stand-in that records what the memory system asks of it.

#include <cstdint>
#include <vector>

#include "mem/cpu_port.h"
#include "mem/exclusive_monitor_port.h"

namespace ulmaro::mem::testing {

struct mapped_page {
    std::uint32_t address;
    std::uint8_t *host;
    std::uint32_t perm;
    bool operator==(const mapped_page &) const = default;
};

class fake_core : public cpu_port {
public:
    void install_memory_callbacks(const memory_callbacks &installed) override {
        callbacks = installed;
        ++installs;
    }
    void map_page(std::uint32_t page, std::uint8_t *host, std::uint32_t perm) override {
        mapped.push_back({page, host, perm});
    }
    void unmap_page(std::uint32_t address) override { unmapped.push_back(address); }
    void clear_icache_range(std::uint32_t start, std::uint32_t size) override {
        cleared.push_back({start, size});
    }
    bool reserved_query() override { return reserved; }

    // Holds the latest set installed; an earlier one is overwritten, and only installs tells how
    // often that happened.
    memory_callbacks callbacks;
    int installs = 0;
    std::vector<mapped_page> mapped;
    std::vector<std::uint32_t> unmapped;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cleared;
    bool reserved = false;
};

class fake_monitor : public exclusive_monitor_port {
public:
    void install_memory_accessors(const monitor_accessors &installed) override { accessors = installed; }
    monitor_accessors accessors;
};

}  // namespace ulmaro::mem::testing
