/*
 * Declares an abstract interface for exclusive accesses of 8, 16, 32 and 64 bits, with a read and
 * a write for each width and one call to clear. An implementation supplies these and goes through
 * the public callbacks of matching width.
 */
#pragma once

// Load-exclusive / store-exclusive reservations shared by every core of the
// system. The monitor reaches guest memory only through the eight callbacks
// the memory control installs. Header-only, like the core interface.

#include <cstdint>
#include <functional>

#include "cpu/arm_interface.h"

namespace ulmaro::arm {

class exclusive_monitor {
public:
    virtual ~exclusive_monitor() = default;

    virtual std::uint8_t exclusive_read_8(core *cpu, vaddress address) = 0;
    virtual std::uint16_t exclusive_read_16(core *cpu, vaddress address) = 0;
    virtual std::uint32_t exclusive_read_32(core *cpu, vaddress address) = 0;
    virtual std::uint64_t exclusive_read_64(core *cpu, vaddress address) = 0;
    virtual void clear_exclusive() = 0;
    // The bool tells the core whether the store took place, so it has to be checked.
    virtual bool exclusive_write_8(core *cpu, vaddress address, std::uint8_t value) = 0;
    virtual bool exclusive_write_16(core *cpu, vaddress address, std::uint16_t value) = 0;
    virtual bool exclusive_write_32(core *cpu, vaddress address, std::uint32_t value) = 0;
    virtual bool exclusive_write_64(core *cpu, vaddress address, std::uint64_t value) = 0;

    // These start empty, and calling an empty std::function throws, so they must be installed
    // before the first access.
    std::function<bool(core *, vaddress, std::uint8_t *)> read_8_callback;
    // Takes two values of the access width and returns an int, which an implementation has to turn
    // into the bool of exclusive_write_8.
    std::function<int(core *, vaddress, std::uint8_t, std::uint8_t)> exclusive_write_8_callback;
    std::function<bool(core *, vaddress, std::uint16_t *)> read_16_callback;
    std::function<int(core *, vaddress, std::uint16_t, std::uint16_t)> exclusive_write_16_callback;
    std::function<bool(core *, vaddress, std::uint32_t *)> read_32_callback;
    std::function<int(core *, vaddress, std::uint32_t, std::uint32_t)> exclusive_write_32_callback;
    std::function<bool(core *, vaddress, std::uint64_t *)> read_64_callback;
    std::function<int(core *, vaddress, std::uint64_t, std::uint64_t)> exclusive_write_64_callback;
};

}  // namespace ulmaro::arm
