#pragma once

// The memory of a guest process as the guest data utilities reach it. The
// kernel's process implements it over its address space and the checked range
// accessor, so that descriptors and the other guest records can be read
// without this area linking the kernel.

#include <cstdint>

namespace ulmaro::epoc {

class process_memory {
public:
    // The host address of the `size` bytes at `address` when every page of the
    // range is mapped readable (and writable when `writable` is set) and the
    // range is one block of host memory; null otherwise, also for address 0.
    // A size of 0 is checked as 1 byte.
    virtual std::uint8_t *resolve_range(std::uint32_t address, std::uint32_t size, bool writable) = 0;

protected:
    ~process_memory() = default;
};

} // namespace ulmaro::epoc
