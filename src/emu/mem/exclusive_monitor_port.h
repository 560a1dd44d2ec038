#pragma once

// What the memory system needs of the exclusive monitor: a place to install its eight
// accessors. Each accessor takes the core that performs the access first.

#include <cstdint>
#include <functional>

#include "mem/cpu_port.h"

namespace ulmaro::mem {

struct monitor_accessors {
    std::function<bool(cpu_port *, std::uint32_t, std::uint8_t *)> read_8_callback;
    std::function<bool(cpu_port *, std::uint32_t, std::uint16_t *)> read_16_callback;
    std::function<bool(cpu_port *, std::uint32_t, std::uint32_t *)> read_32_callback;
    std::function<bool(cpu_port *, std::uint32_t, std::uint64_t *)> read_64_callback;
    std::function<int(cpu_port *, std::uint32_t, std::uint8_t, std::uint8_t)> exclusive_write_8_callback;
    std::function<int(cpu_port *, std::uint32_t, std::uint16_t, std::uint16_t)> exclusive_write_16_callback;
    std::function<int(cpu_port *, std::uint32_t, std::uint32_t, std::uint32_t)> exclusive_write_32_callback;
    std::function<int(cpu_port *, std::uint32_t, std::uint64_t, std::uint64_t)> exclusive_write_64_callback;
};

class exclusive_monitor_port {
public:
    virtual ~exclusive_monitor_port() = default;
    virtual void install_memory_accessors(const monitor_accessors &accessors) = 0;
};

}  // namespace ulmaro::mem
