#pragma once

// The exclusive monitor of the recompiler backend: the reservations live in
// dynarmic's own monitor object, which the JIT's generated exclusive
// instructions share, so host-side and generated accesses see one state.

#include <cstdint>

#include <dynarmic/interface/exclusive_monitor.h>

#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm {

class dynarmic_exclusive_monitor final : public exclusive_monitor {
public:
    explicit dynarmic_exclusive_monitor(std::uint64_t processor_count);

    std::uint8_t exclusive_read_8(core *cpu, vaddress address) override;
    std::uint16_t exclusive_read_16(core *cpu, vaddress address) override;
    std::uint32_t exclusive_read_32(core *cpu, vaddress address) override;
    std::uint64_t exclusive_read_64(core *cpu, vaddress address) override;
    void clear_exclusive() override;
    bool exclusive_write_8(core *cpu, vaddress address, std::uint8_t value) override;
    bool exclusive_write_16(core *cpu, vaddress address, std::uint16_t value) override;
    bool exclusive_write_32(core *cpu, vaddress address, std::uint32_t value) override;
    bool exclusive_write_64(core *cpu, vaddress address, std::uint64_t value) override;

    Dynarmic::ExclusiveMonitor monitor;
};

}  // namespace ulmaro::arm
