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

    // Copies the range out of or into guest memory page piece by page piece, at any alignment;
    // false, with nothing moved, unless every page of it is mapped readable (writable for a
    // write). An empty range always succeeds, moving nothing; otherwise address 0 never does.
    virtual bool read_memory(std::uint32_t address, void *dest, std::uint32_t size) = 0;
    virtual bool write_memory(std::uint32_t address, const void *src, std::uint32_t size) = 0;
    // Whether the range could be read (and written with `writable`), by the same rules.
    virtual bool memory_accessible(std::uint32_t address, std::uint32_t size, bool writable) = 0;

protected:
    ~process_memory() = default;
};

} // namespace ulmaro::epoc
